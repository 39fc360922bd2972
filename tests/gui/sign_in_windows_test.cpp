// Sign-in windows on the real shell, driven by "system" role requests from the stand-in engine.
#include "desktop_doubles.hpp"
#include "loopback_http.hpp"
#include "shell_process.hpp"

#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros (None, Bool) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using guitest::eventually;
using guitest::LoopbackHttp;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

class SignInWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("/login", {200, "<!doctype html><p>sign in</p>", {}, {"Set-Cookie: sid=abc; Path=/"}});
    server.route("/echo", {200, "<!doctype html><p>echo</p>", {}, {}});
    server.route("/check", {200, "<!doctype html><p>check</p>", {}, {}});
    auto started = ShellProcess::start(
        {.standin = {{"rules",
                      {{"webPages.subscribe", {{"result", {{"version", 1}, {"allowed", {server.origin()}}}}}}}}},
         .env = env});
    if (!started) throw std::runtime_error(started.error());
    shell = std::move(*started);
    ASSERT_TRUE(eventually([&] {
      return shell->engine_control({{"subscribers", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}}}})
                 .value("count", 0) == 1;
    }));
  }

  // Pushes one request and gives the params of its "shell.answer".
  json ask(json request) {
    const auto id = request["id"];
    shell->engine_control(
        {{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", request}}}});
    json answer;
    const bool answered = eventually([&] {
      for (const auto& entry : shell->engine_requests())
        if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", json()) == id)
          return answer = entry["params"], true;
      return false;
    });
    if (!answered) throw std::runtime_error("no answer to " + request.dump());
    return answer;
  }

  json open(int id) {
    return ask(
        {{"id", id}, {"kind", "signIn.open"}, {"title", "Sign in to Mail"}, {"url", server.origin() + "/login"}});
  }
  json wait(int id, const std::string& window, int within_ms) {
    return ask({{"id", id},
                {"kind", "signIn.wait"},
                {"cookies", {"sid"}},
                {"window", window},
                {"url", server.origin() + "/"},
                {"withinMs", within_ms}});
  }
  bool has_window(const std::string& label) { return shell->state()["windows"].contains(label); }

  LoopbackHttp server;
  std::unique_ptr<ShellProcess> shell;
  std::vector<std::pair<std::string, std::string>> env;  // the shell's own variables
};

// A display of its own: a 1280 x 800 screen whose window manager leaves the work area below a
// 27 px top panel (_NET_WORKAREA, as a panel's window manager tells it), as on a small laptop.
class SmallScreen {
 public:
  static constexpr long panel = 27, width = 1280, height = 800;

  SmallScreen() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) server_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // It writes its display's number once it takes connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (server_ > 0 && ::poll(&wait, 1, 60'000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    const auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
    const auto set = [&](Window on, const char* name, Atom type, const long* values, int count) {
      XChangeProperty(display_, on, atom(name), type, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(values), count);
    };
    const Window check = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    const long check_id = static_cast<long>(check);
    set(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check_id, 1);
    set(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check_id, 1);
    const long supported[] = {static_cast<long>(atom("_NET_SUPPORTING_WM_CHECK")),
                              static_cast<long>(atom("_NET_WORKAREA")),
                              static_cast<long>(atom("_NET_CURRENT_DESKTOP"))};
    set(root, "_NET_SUPPORTED", XA_ATOM, supported, 3);
    const long desktop = 0, area[] = {0, panel, width, height - panel};
    set(root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, &desktop, 1);
    set(root, "_NET_WORKAREA", XA_CARDINAL, area, 4);
    XSync(display_, False);
  }
  ~SmallScreen() {
    if (display_) XCloseDisplay(display_);
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }
  // The DISPLAY value, or nothing when it did not start.
  std::string name() const { return display_ ? name_ : ""; }

 private:
  pid_t server_ = -1;
  std::string name_;
  ::Display* display_ = nullptr;
};

class SignInWindowsOnASmallScreen : public SignInWindows {
 protected:
  void SetUp() override {
    ASSERT_FALSE(screen.name().empty()) << "no display of 1280 x 800";
    env = {{"DISPLAY", screen.name()}, {"WAYLAND_DISPLAY", ""}};
    SignInWindows::SetUp();
  }
  SmallScreen screen;
};

}  // namespace

// The sign-in window takes the size a sign-in page needs where the screen has room for it, and is
// made smaller, as the main window is, where it would not fit under the panel: all of it on screen.
TEST_F(SignInWindowsOnASmallScreen, FitTheWorkAreaUnderATopPanel) {
  EXPECT_EQ(open(1), json({{"id", 1}, {"result", {{"window", "sign-in-1"}}}}));
  json bounds;
  ASSERT_TRUE(eventually([&] {
    bounds = shell->control({{"op", "bounds"}, {"label", "sign-in-1"}});
    return bounds.value("height", 0) > 0;
  }));
  EXPECT_EQ(bounds.value("width", 0), 520) << bounds;
  // 90 % of the 773 px under the panel, as the main window leaves room for bars it is not told of.
  EXPECT_EQ(bounds.value("height", 0), 695) << bounds;
  EXPECT_GE(bounds.value("y", 0), SmallScreen::panel) << bounds;
  EXPECT_LE(bounds.value("y", 0) + bounds.value("height", 0), SmallScreen::height) << bounds;
}

TEST_F(SignInWindows, HandOverTheirOwnCookiesAndKeepNoneOfThem) {
  EXPECT_EQ(open(1), json({{"id", 1}, {"result", {{"window", "sign-in-1"}}}}));
  EXPECT_EQ(open(2), json({{"id", 2}, {"result", {{"window", "sign-in-2"}}}}));
  const json bounds = shell->control({{"op", "bounds"}, {"label", "sign-in-1"}});
  EXPECT_EQ(bounds.value("width", 0), 520);
  EXPECT_EQ(bounds.value("height", 0), 760);
  ASSERT_TRUE(eventually([&] { return server.was_asked("/login"); }));
  // Not one of the app's bridged web views: nothing in it can reach the page commands.
  EXPECT_EQ(shell->control({{"op", "eval"}, {"label", "sign-in-1"}, {"body", "return 1;"}}),
            json({{"ok", false}, {"error", "no web view sign-in-1"}}));
  EXPECT_EQ(shell->state()["windows"]["sign-in-1"]["uri"], server.origin() + "/login");

  EXPECT_EQ(wait(3, "sign-in-1", 60000), json({{"id", 3}, {"result", {{"cookies", {{"sid", "abc"}}}}}}));
  EXPECT_FALSE(has_window("sign-in-1"));

  // The main window's store never had the cookie.
  shell->eval("const f = document.createElement('iframe'); f.src = " + json(server.origin() + "/echo").dump() +
              "; document.body.appendChild(f); return true;");
  ASSERT_TRUE(eventually([&] { return server.was_asked("/echo"); }));
  EXPECT_EQ(server.head_of("/echo").find("sid="), std::string::npos) << server.head_of("/echo");

  EXPECT_EQ(wait(4, "sign-in-2", 0), json({{"id", 4}, {"result", {{"timedOut", true}}}}));
  EXPECT_FALSE(has_window("sign-in-2"));

  // A new window starts with no cookies: the first one's went with it.
  ask({{"id", 5}, {"kind", "signIn.open"}, {"title", "Again"}, {"url", server.origin() + "/check"}});
  ASSERT_TRUE(eventually([&] { return server.was_asked("/check"); }));
  EXPECT_EQ(server.head_of("/check").find("sid="), std::string::npos) << server.head_of("/check");

  // The person closing the window ends a wait.
  shell->control({{"op", "close"}, {"label", "sign-in-3"}});
  EXPECT_EQ(wait(6, "sign-in-3", 60000), json({{"id", 6}, {"result", {{"closed", true}}}}));
  EXPECT_EQ(ask({{"id", 7}, {"kind", "signIn.close"}, {"window", "sign-in-3"}}),
            json({{"id", 7}, {"result", nullptr}}));
  EXPECT_EQ(ask({{"id", 8}, {"kind", "signIn.show"}, {"window", "main"}}),
            json({{"id", 8}, {"problem", "The window could not read the request: window must be a sign-in window."}}));
}

namespace {

// The roles of the app's widgets as a screen reader finds them (AT-SPI), the web documents left out.
void roles_of(const json& node, std::vector<std::string>& out) {
  if (!node.is_object()) return;
  out.push_back(node.value("role", "") + " " + node.value("name", ""));
  if (node.value("role", "") == "document web" || !node.contains("children")) return;
  for (const auto& child : node["children"]) roles_of(child, out);
}

}  // namespace

// The app menu lives in the main window's header bar (and on the bus for desktops that show it):
// no window draws it as a row of its own, a sign-in window and another of the app's windows as
// little as the main one.
TEST_F(SignInWindows, NoWindowDrawsTheAppMenuAsARow) {
  EXPECT_EQ(open(1), json({{"id", 1}, {"result", {{"window", "sign-in-1"}}}}));
  ASSERT_EQ(shell->control({{"op", "open_window"}, {"label", "other"}})["ok"], true);
  std::vector<std::string> roles;
  ASSERT_TRUE(eventually([&] {
    roles.clear();
    roles_of(guitest::bus({"atspi", "tovra-desktop"}), roles);
    return std::count(roles.begin(), roles.end(), "frame Sign in to Mail") == 1 &&
           std::count(roles.begin(), roles.end(), "frame The Tovra App") == 2;
  })) << json(roles).dump();
  for (const auto& role : roles) EXPECT_FALSE(role.starts_with("menu bar")) << role;
}
