// Sign-in windows on the real shell, driven by "system" role requests from the stand-in engine.
#include "desktop_doubles.hpp"
#include "loopback_http.hpp"
#include "shell_process.hpp"

#include <gtest/gtest.h>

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
        {.standin = {
             {"rules", {{"webPages.subscribe", {{"result", {{"version", 1}, {"allowed", {server.origin()}}}}}}}}}});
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
};

}  // namespace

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
