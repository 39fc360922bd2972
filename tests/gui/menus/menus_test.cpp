// The menu-bar item, the app menu and system notifications of the real shell, read and driven over
// the private session bus: a notification daemon double and a status-notifier watcher double.
#include "../desktop_doubles.hpp"
#include "../shell_process.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using guitest::bus;
using guitest::bus_name_owned;
using guitest::Double;
using guitest::eventually;
using guitest::python;
using guitest::ShellProcess;
using guitest::Watcher;
using nlohmann::json;

namespace {

struct NotificationDaemon {
  std::unique_ptr<Double> process;
  NotificationDaemon() {
    process = std::make_unique<Double>(
        std::vector<std::string>{python, "-m", "dbusmock", "--template", "notification_daemon", "-p",
                                 R"({"capabilities": "body actions"})", "-l", "/dev/null"});
    if (!eventually([] { return bus_name_owned("org.freedesktop.Notifications"); }))
      throw std::runtime_error("the notification daemon double did not start");
  }
  ~NotificationDaemon() {
    process->stop();
    eventually([] { return !bus_name_owned("org.freedesktop.Notifications"); });
  }
  static json calls() { return bus({"notify-calls"}); }
};

json layout(const Watcher& watcher) {
  auto item = watcher.item();
  if (!item) return nullptr;
  return bus({"layout", item->first, item->second});
}

std::vector<std::string> labels(const json& layout) {
  std::vector<std::string> out;
  if (!layout.is_object()) return out;
  for (const auto& line : layout["lines"])
    out.push_back(line.value("separator", false)
                      ? "---"
                      : line.value("label", "") + (line.value("enabled", true) ? "" : " (off)"));
  return out;
}

void tray_click(const Watcher& watcher, const std::string& label) {
  auto item = watcher.item();
  ASSERT_TRUE(item);
  ASSERT_FALSE(bus({"tray-click", item->first, item->second, label})["clicked"].is_null()) << label;
}

bool main_visible(ShellProcess& shell) { return shell.state()["windows"]["main"].value("visible", false); }

json requests_for(const ShellProcess& shell, const std::string& method) {
  json found = json::array();
  for (const auto& entry : shell.engine_requests())
    if (entry.value("method", "") == method) found.push_back(entry);
  return found;
}

json posted(int id, const std::string& title, json body = nullptr, json open = nullptr, json action = nullptr) {
  return {{"id", id},     {"module", "mail"}, {"key", "k" + std::to_string(id)}, {"title", title}, {"body", body},
          {"open", open}, {"action", action}};
}

json update(const std::string& epoch, int up_to, json show, json withdraw = json::array(), int badge = 0,
            json menu_bar = json::array(), json recent = json::array()) {
  return {{"epoch", epoch},
          {"badge", badge},
          {"menuBar", std::move(menu_bar)},
          {"recent", std::move(recent)},
          {"show", std::move(show)},
          {"withdraw", std::move(withdraw)},
          {"upTo", up_to}};
}

void wait_for_feed(ShellProcess& shell) {
  ASSERT_TRUE(eventually([&] {
    return shell.engine_control({{"subscribers", {{"method", "notifications.subscribe"}}}}).value("count", 0) > 0;
  }));
}

void push(ShellProcess& shell, const json& value) {
  auto reply = shell.engine_control({{"push", {{"method", "notifications.subscribe"}, {"params", value}}}});
  ASSERT_GE(reply.value("sent", 0), 1) << reply.dump();
}

// The daemon's calls as "Notify {summary}" and "Close {id}", with the server ids of the posts.
struct Calls {
  std::vector<std::string> lines;
  std::map<std::string, std::uint32_t> ids;  // by summary, the last post
  std::vector<json> notify_args;
};

Calls read_calls() {
  Calls out;
  std::uint32_t next = 1;  // the daemon double numbers its posts from 1
  for (const auto& call : NotificationDaemon::calls()) {
    const auto& args = call["args"];
    if (call["method"] == "Notify") {
      out.lines.push_back("Notify " + args[3].get<std::string>());
      out.ids[args[3]] = next++;
      out.notify_args.push_back(args);
    } else {
      out.lines.push_back("Close " + std::to_string(args[0].get<std::int64_t>()));
    }
  }
  return out;
}

// The stalling notification server's record: its calls and its answers.
struct StallingServer {
  fs::path record;
  std::unique_ptr<Double> process;

  explicit StallingServer(const fs::path& folder) : record(folder / "stalling.jsonl") {
    process = std::make_unique<Double>(
        std::vector<std::string>{python, guitest::bus_tool(), "stalling-notifications", record.string()});
    if (!eventually([] { return bus_name_owned("org.freedesktop.Notifications"); }))
      throw std::runtime_error("the stalling notification server did not start");
  }
  ~StallingServer() {
    process->stop();
    eventually([] { return !bus_name_owned("org.freedesktop.Notifications"); });
  }
  std::vector<json> entries(const char* key) const {
    std::vector<json> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
      if (auto entry = json::parse(line, nullptr, false); entry.is_object() && entry.contains(key))
        out.push_back(entry);
    return out;
  }
  std::vector<json> notifies() const {
    auto calls = entries("method");
    std::erase_if(calls, [](const json& call) { return call["method"] != "Notify"; });
    return calls;
  }
  void release() const { std::ofstream(record.string() + ".release") << "go"; }
};

// Whether a line of the exported app menu activates `action`.
bool has_action(const json& menu, const std::string& action) {
  if (menu.is_array())
    return std::any_of(menu.begin(), menu.end(), [&](const json& m) { return has_action(m, action); });
  if (!menu.is_object()) return false;
  if (menu.value("action", "") == action) return true;
  return (menu.contains("section") && has_action(menu["section"], action)) ||
         (menu.contains("submenu") && has_action(menu["submenu"], action));
}

json app_menus() { return bus({"gtk-menus", "se.quellmark.tovraapp", "/se/quellmark/tovraapp/menus/menubar"}); }

const json feed_two_modules = json::array(
    {{{"module", "mail"},
      {"items", json::array({{{"title", "Write"}, {"action", {{"ref", "mail/write"}}}},
                             {{"title", "Inbox"}, {"open", "mail:inbox"}}})}},
     {{"module", "notes"}, {"items", json::array({{{"title", "New note"}, {"action", {{"ref", "broken"}}}}})}}});
const json two_recents = json::array({posted(7, "Lunch?"), posted(-3, "Build done")});

}  // namespace

namespace {

// The app's accessible tree as a screen reader reads it (AT-SPI), once the main window is in it.
json accessible_app() {
  json app;
  guitest::eventually([&] {
    app = bus({"atspi", "tovra-desktop"});
    return app.is_object();
  });
  return app;
}

// The first node of `role` and `name` below `node` (the page's own document left out).
const json* find_node(const json& node, const std::string& role, const std::string& name) {
  if (!node.is_object()) return nullptr;
  if (node.value("role", "") == role && node.value("name", "") == name) return &node;
  if (node.value("role", "") == "document web" || !node.contains("children")) return nullptr;
  for (const auto& child : node["children"])
    if (const json* found = find_node(child, role, name)) return found;
  return nullptr;
}

std::vector<std::string> roles_below(const json& node) {
  if (!node.is_object()) return {};
  std::vector<std::string> out{node.value("role", "")};
  if (node.value("role", "") == "document web" || !node.contains("children")) return out;
  for (const auto& child : node["children"])
    for (auto& role : roles_below(child)) out.push_back(std::move(role));
  return out;
}

bool showing(const json& app, const std::string& role, const std::string& name) {
  const json* found = find_node(app, role, name);
  return found && found->value("showing", false);
}

}  // namespace

TEST(MenuBarItem, ShowsTheFeedRebuildsOnlyOnChangeAndQuitsThroughTheExitSteps) {
  auto shell = ShellProcess::started();
  Watcher watcher(shell->folder());
  ASSERT_TRUE(eventually([&] {
    return labels(layout(watcher)) == std::vector<std::string>{"Show", "Quit Tovra"};
  })) << "the item registers with a watcher that appears after the start";
  const json first = layout(watcher);
  EXPECT_EQ(first["id"], "se.quellmark.tovraapp");  // the desktop sees the app, not "main"
  EXPECT_EQ(first["title"], "The Tovra App");
  // A symbolic icon, which the tray host recolours for its panel (tests/unit/menus: tray_icon_test).
  EXPECT_TRUE(first["icon"].get<std::string>().ends_with("-symbolic")) << first["icon"];
  EXPECT_TRUE(
      fs::exists(fs::path(first["icon_path"].get<std::string>()) / (first["icon"].get<std::string>() + ".svg")));

  wait_for_feed(*shell);
  push(*shell, update("e1", 1, json::array(), json::array(), 12, feed_two_modules, two_recents));
  const std::vector<std::string> expected{"Write",  "Inbox",      "---", "New note (off)", "---",
                                          "Lunch?", "Build done", "---", "Show",           "Quit Tovra"};
  ASSERT_TRUE(eventually([&] { return labels(layout(watcher)) == expected; })) << layout(watcher).dump();
  ASSERT_TRUE(eventually([&] { return layout(watcher)["label"] == "12"; }));
  const int revision = layout(watcher)["revision"];

  // The same feed again with another badge: only the label changes.
  push(*shell, update("e1", 2, json::array(), json::array(), 0, feed_two_modules, two_recents));
  ASSERT_TRUE(eventually([&] { return layout(watcher)["label"] == ""; }));
  EXPECT_EQ(layout(watcher)["revision"], revision);

  // A line of a module's item runs its action; a recent opens and reports the click.
  tray_click(watcher, "Write");
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "modules.runAction").empty(); }));
  EXPECT_EQ(requests_for(*shell, "modules.runAction")[0]["params"],
            (json{{"module", "mail"}, {"action", "write"}, {"args", nullptr}}));
  // A recent without an open value only reports the click (and shows the window).
  tray_click(watcher, "Build done");
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "notifications.clicked").empty(); }));
  EXPECT_EQ(requests_for(*shell, "notifications.clicked").at(0)["params"], (json{{"module", "mail"}, {"key", "k-3"}}));
  EXPECT_TRUE(requests_for(*shell, "shell.do").empty());

  tray_click(watcher, "Quit Tovra");
  ASSERT_TRUE(eventually([&] { return !shell->running(); }));
  EXPECT_EQ(shell->terminate(), 0);
  EXPECT_FALSE(fs::exists(shell->home() / "showing")) << "the exit steps ran";
}

TEST(MenuBarItem, AStartInTheMenuBarLeavesAWayBackToTheWindow) {
  auto folder = fs::path(::testing::TempDir()) / "menubar-start";
  fs::remove_all(folder);
  fs::create_directories(folder);
  Watcher watcher(folder);
  auto shell = ShellProcess::started({.args = {"--kept-running"}, .home_files = {{"showing", "menu-bar"}}});
  ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); }));
  EXPECT_FALSE(main_visible(*shell));
  tray_click(watcher, "Show");
  EXPECT_TRUE(eventually([&] { return main_visible(*shell); }));
}

TEST(Notifications, AnUpdatePostsWithdrawsAndBadgesInOrderAndABadOneChangesNothing) {
  NotificationDaemon daemon;
  auto shell = ShellProcess::started();
  Watcher watcher(shell->folder());
  const fs::path badges = shell->folder() / "badges.jsonl";
  Double listener({python, guitest::bus_tool(), "badge-listener", badges.string()});
  ASSERT_TRUE(eventually([] { return bus_name_owned("se.quellmark.test.BadgeListener"); }));
  auto last_badge = [&]() -> json {
    std::ifstream in(badges);
    json last;
    for (std::string line; std::getline(in, line);) last = json::parse(line, nullptr, false);
    return last;
  };
  wait_for_feed(*shell);
  push(*shell, update("e1", 1, json::array({posted(1, "A", "alpha"), posted(2, "B")}), json::array(), 2));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 2; }));
  EXPECT_EQ(read_calls().lines, (std::vector<std::string>{"Notify A", "Notify B"}));
  for (const auto& args : read_calls().notify_args) EXPECT_EQ(args[1], 0) << "the server assigns the ids";
  ASSERT_TRUE(eventually([&] { return layout(watcher)["label"] == "2"; }));
  ASSERT_TRUE(eventually([&] { return last_badge().is_object(); }));
  EXPECT_EQ(last_badge()["uri"], "application://se.quellmark.tovraapp.desktop");
  EXPECT_EQ(last_badge()["properties"], (json{{"count", 2}, {"count-visible", true}}));

  // One unreadable entry: nothing is posted or taken back, the badge stays; the next good update
  // goes on from the kept resume point.
  json bad = update("e1", 5, json::array({posted(3, "C"), {{"id", "x"}}}), json::array({posted(0, "A", "alpha")}), 9);
  push(*shell, bad);
  push(*shell,
       update("e1", 2, json::array({posted(4, "D")}), json::array({posted(0, "A", "alpha"), posted(0, "B", "x")}), 1));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 4; }));
  EXPECT_EQ(read_calls().lines, (std::vector<std::string>{"Notify A", "Notify B", "Close 1", "Notify D"}));
  ASSERT_TRUE(eventually([&] { return layout(watcher)["label"] == "1"; }));

  // Another epoch closes everything still open before it posts; a badge of 0 hides the count.
  push(*shell, update("e2", 1, json::array({posted(5, "E")})));
  ASSERT_TRUE(eventually([&] { return last_badge()["properties"] == json{{"count", 0}, {"count-visible", false}}; }));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 7; }));
  const auto lines = read_calls().lines;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"Close 2", "Close 3", "Notify E"}));

  // A new subscription carries the last resume point.
  shell->engine_control({{"end", {{"method", "notifications.subscribe"}}}});
  ASSERT_TRUE(eventually([&] { return requests_for(*shell, "notifications.subscribe").size() >= 2; }));
  const auto subscriptions = requests_for(*shell, "notifications.subscribe");
  EXPECT_FALSE(subscriptions[0].contains("params"));
  EXPECT_EQ(subscriptions[1]["params"], (json{{"epoch", "e2"}, {"after", 1}}));
  EXPECT_EQ(shell->terminate(), 0) << "the shell ends cleanly after a resumed subscription";
}

TEST(Notifications, ClicksMakeTheRightEngineCallsAndAFailedActionIsTold) {
  NotificationDaemon daemon;
  auto shell =
      ShellProcess::started({.standin = {{"rules",
                                          {{"modules.runAction", {{"error", {{"message", "the action broke"}}}}},
                                           {"shell.do", {{"error", {{"message", "nothing to open"}}}}}}}}});
  wait_for_feed(*shell);
  const json action = {{"label", "default"}, {"ref", "mail/reply/all"}};
  push(*shell, update("e1", 1, json::array({posted(1, "Mail", "hello", {{"thread", 4}}, action)})));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 1; }));
  const json actions = read_calls().notify_args[0][5];
  EXPECT_EQ(actions, (json{"default", "Mail", "run", "default"})) << "a label spelled default stays a button";
  const auto id = read_calls().ids["Mail"];

  // The body opens the notification's value, where it is shown.
  bus({"notify-click", std::to_string(id), "default"});
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "shell.do").empty(); }));
  EXPECT_EQ(requests_for(*shell, "notifications.clicked")[0]["params"], (json{{"module", "mail"}, {"key", "k1"}}));
  EXPECT_EQ(requests_for(*shell, "shell.do")[0]["params"],
            (json{{"command", "link.open"}, {"args", {{"thread", 4}, {"whereShown", true}}}}));
  EXPECT_TRUE(requests_for(*shell, "modules.runAction").empty());
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 2; }));
  EXPECT_EQ(read_calls().notify_args[1][3], "Could not open Mail");
  EXPECT_EQ(read_calls().notify_args[1][4], "nothing to open");

  // The button runs the module action; its failure comes back as a notice.
  bus({"notify-click", std::to_string(id), "run"});
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "modules.runAction").empty(); }));
  EXPECT_EQ(requests_for(*shell, "modules.runAction")[0]["params"],
            (json{{"module", "mail"}, {"action", "reply/all"}, {"args", nullptr}}));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 3; }));
  const json notice = read_calls().notify_args[2];
  EXPECT_EQ(notice[3], "default did not work");
  EXPECT_EQ(notice[4], "the action broke");
  EXPECT_EQ(shell->terminate(), 0);
}

TEST(Notifications, WithoutANotificationServerTheShellKeepsRunningAndSaysWhy) {
  auto shell = ShellProcess::started({.capture_stderr = true});
  Watcher watcher(shell->folder());
  wait_for_feed(*shell);
  push(*shell, update("e1", 1, json::array({posted(1, "A")}), json::array(), 3));
  ASSERT_TRUE(eventually([&] { return layout(watcher)["label"] == "3"; })) << "the rest of the update still applies";
  const auto errors = shell->shell_stderr();
  EXPECT_NE(errors.find("failed to post a notification: "), std::string::npos) << errors;
  EXPECT_TRUE(shell->running());
  EXPECT_TRUE(shell->state().value("ok", false));
  EXPECT_EQ(shell->terminate(), 0);
}

TEST(AppMenu, ItsLinesAreOnTheBusAndRecoverSendsItsCommand) {
  const fs::path folder = fs::path(::testing::TempDir()) / "app-menu";
  fs::remove_all(folder);
  fs::create_directories(folder);
  Watcher watcher(folder);  // there from the start: closing hides
  auto shell = ShellProcess::started();
  const std::string name = "se.quellmark.tovraapp";
  json menus;
  ASSERT_TRUE(eventually([&] {
    menus = bus({"gtk-menus", name, "/se/quellmark/tovraapp/menus/menubar"});
    return menus.is_array() && !menus.empty();
  }));
  const json& app = menus[0]["submenu"];
  EXPECT_EQ(app[0]["section"][0]["label"], "Settings\u2026");
  EXPECT_EQ(app[0]["section"][1]["label"], "Builder");
  EXPECT_EQ(app[0]["section"][2]["label"], "Troubleshoot");
  const json& troubleshoot = app[0]["section"][2]["submenu"][0]["section"];
  ASSERT_EQ(troubleshoot.size(), 3u);
  EXPECT_EQ(troubleshoot[2]["action"], "app.recover");
  EXPECT_EQ(app[1]["section"][0]["label"], "Close Window");
  EXPECT_EQ(app[1]["section"][0]["accel"], "<Primary>q");

  bus({"gtk-activate", name, "/se/quellmark/tovraapp", "recover"});
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "shell.do").empty(); }));
  EXPECT_EQ(requests_for(*shell, "shell.do")[0]["params"], (json{{"command", "app.recover"}}));

  // Close Window hides the window and the app keeps running.
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  bus({"gtk-activate", name, "/se/quellmark/tovraapp", "close-window"});
  ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));
  EXPECT_TRUE(shell->running());
}

TEST(ShellWords, NewWordsRebuildTheMenusAndNamesAFailedCommandInThem) {
  NotificationDaemon daemon;
  auto shell =
      ShellProcess::started({.standin = {{"rules", {{"shell.do", {{"error", {{"message", "no settings here"}}}}}}}}});
  Watcher watcher(shell->folder());
  ASSERT_TRUE(eventually([&] { return labels(layout(watcher)) == std::vector<std::string>{"Show", "Quit Tovra"}; }));
  const json swedish = {{"show", "Visa"},
                        {"quit", "Avsluta Tovra"},
                        {"closeWindow", "Stäng fönstret"},
                        {"didNotWork", "{label} fungerade inte"},
                        {"couldNotOpen", "Kunde inte öppna {label}"},
                        {"settings", "Inställningar\u2026"},
                        {"builder", "Byggaren"},
                        {"troubleshoot", "Felsökning"},
                        {"bundledSettings", "Öppna inställningarna utan mina ändringar"},
                        {"bundledBuilder", "Öppna byggaren utan mina ändringar"},
                        {"recover", "Ta tillbaka appens kortkommandon och layout"}};
  // The page subscribes to the language too and may be first: push until the shell has heard it.
  ASSERT_TRUE(eventually([&] {
    if (labels(layout(watcher)) == std::vector<std::string>{"Visa", "Avsluta Tovra"}) return true;
    shell->engine_control({{"push", {{"method", "language.subscribe"}, {"params", {{"window", swedish}}}}}});
    return false;
  }));
  json menus;
  ASSERT_TRUE(eventually([&] {
    menus = bus({"gtk-menus", "se.quellmark.tovraapp", "/se/quellmark/tovraapp/menus/menubar"});
    return menus.is_array() && !menus.empty() && menus[0]["submenu"][0]["section"][0]["label"] == "Inställningar\u2026";
  })) << menus.dump();

  // The header bar's menu shows the new words too.
  EXPECT_TRUE(eventually([&] { return find_node(accessible_app(), "menu item", "Inställningar\u2026") != nullptr; }));
  EXPECT_FALSE(find_node(accessible_app(), "menu item", "Settings\u2026"));

  bus({"gtk-activate", "se.quellmark.tovraapp", "/se/quellmark/tovraapp", "settings"});
  ASSERT_TRUE(eventually([&] { return !read_calls().notify_args.empty(); }));
  EXPECT_EQ(requests_for(*shell, "shell.do").at(0)["params"],
            (json{{"command", "settings.open"}, {"args", json::object()}}));
  EXPECT_EQ(read_calls().notify_args[0][3], "Inställningar fungerade inte");
  EXPECT_EQ(read_calls().notify_args[0][4], "no settings here");
}

TEST(Notifications, AStalledServerNeverHoldsTheWindowAndItsLateAnswerStillCounts) {
  auto shell = ShellProcess::started({.capture_stderr = true});
  StallingServer server(shell->folder());
  wait_for_feed(*shell);
  push(*shell, update("e1", 1, json::array({posted(1, "A", "first")})));
  ASSERT_TRUE(eventually([&] { return server.notifies().size() == 1; }));
  // The main loop answers while the post waits for the server.
  EXPECT_TRUE(shell->state().value("ok", false));
  EXPECT_TRUE(server.entries("answered").empty());

  server.release();
  ASSERT_TRUE(eventually([&] { return server.entries("answered").size() == 1; }));
  // The same engine id again replaces the one shown, by the id of that late answer.
  ASSERT_TRUE(eventually([&] {
    push(*shell, update("e1", 2, json::array({posted(1, "A", "second")})));
    return server.notifies().size() >= 2;
  }));
  EXPECT_EQ(server.notifies()[1]["replaces"], 41);
  const auto errors = shell->shell_stderr();
  EXPECT_EQ(errors.find("failed to post a notification"), std::string::npos) << errors;
  EXPECT_EQ(shell->terminate(), 0);
}

// Files the shell holds, less the kernel's own tables (/proc, /sys), which WebKit's memory
// monitor opens once whenever it first looks, not as the app does more.
std::size_t open_files(pid_t pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code read_ec;
    const std::string target = fs::read_symlink(it->path(), read_ec).string();
    if (target.starts_with("/proc/") || target.starts_with("/sys/")) continue;
    ++count;
  }
  return count;
}

std::size_t threads(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

// Counts the writes of one file of a folder from now on.
struct WritesOf {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::string name;
  std::size_t seen = 0;
  WritesOf(const fs::path& folder, std::string file) : name(std::move(file)) {
    ::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~WritesOf() { ::close(fd); }
  std::size_t count() {
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len && name == event->name) ++seen;
        at += sizeof(inotify_event) + event->len;
      }
    return seen;
  }
};

// A server repeating clicks by the thousand on ten notices, and an engine that holds its answers:
// the window shows once, `showing` is written once, each notice's click reaches the engine once,
// open files and threads stay where they were, and the "system" role answers meanwhile.
TEST(Notifications, AStormOfClicksIsOneShowAndOneClickPerNotice) {
  NotificationDaemon daemon;
  const fs::path folder = fs::path(::testing::TempDir()) / "click-storm";
  fs::remove_all(folder);
  fs::create_directories(folder);
  Watcher watcher(folder);  // a tray host: closing the window hides it
  // Held long enough that no click is done before the storm is over.
  auto shell =
      ShellProcess::started({.standin = {{"rules",
                                          {{"notifications.clicked", {{"delay_ms", 25'000}, {"result", nullptr}}},
                                           {"shell.do", {{"delay_ms", 25'000}, {"result", nullptr}}}}}},
                             .capture_stderr = true});
  ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); }));
  wait_for_feed(*shell);
  constexpr int notices = 10;
  json show = json::array();
  for (int id = 1; id <= notices + 1; ++id) show.push_back(posted(id, "N" + std::to_string(id), nullptr, {{"n", id}}));
  push(*shell, update("e1", 1, show));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == notices + 1; }));

  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "<Control>q"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));
  auto last_showing = [&]() -> json {
    auto told = requests_for(*shell, "updates.windowShowing");
    return told.empty() ? json() : told.back()["params"];
  };
  ASSERT_TRUE(eventually([&] { return last_showing() == json{{"shown", false}}; }));
  const std::size_t hidden_reports = requests_for(*shell, "updates.windowShowing").size();

  WritesOf showing_writes(shell->home(), "showing");
  const std::size_t files_before = open_files(shell->pid());
  const std::size_t threads_before = threads(shell->pid());
  std::vector<std::string> storm{"notify-storm", "300"};
  for (int id = 1; id <= notices; ++id) storm.push_back(std::to_string(read_calls().ids["N" + std::to_string(id)]));
  json sent;
  std::thread clicking([&] { sent = bus(storm); });
  // The computer's requests are answered during the storm.
  auto asked = shell->engine_control({{"push",
                                       {{"method", "shell.attach"},
                                        {"match", {{"role", "system"}}},
                                        {"params", {{"id", 5}, {"kind", "system.access"}, {"service", "files"}}}}}});
  EXPECT_EQ(asked.value("sent", 0), 1) << asked.dump();
  EXPECT_TRUE(eventually([&] {
    for (const auto& answer : requests_for(*shell, "shell.answer"))
      if (answer["params"].value("id", 0) == 5) return true;
    return false;
  }));
  clicking.join();
  ASSERT_EQ(sent.value("sent", 0), 300 * notices);

  // The server's signals come in order: once the last notice's click is heard, the storm was.
  bus({"notify-click", std::to_string(read_calls().ids["N11"]), "default"});
  ASSERT_TRUE(eventually([&] {
    for (const auto& click : requests_for(*shell, "notifications.clicked"))
      if (click["params"]["key"] == "k11") return true;
    return false;
  }));
  std::set<std::string> keys;
  for (const auto& click : requests_for(*shell, "notifications.clicked")) keys.insert(click["params"]["key"]);
  EXPECT_EQ(requests_for(*shell, "notifications.clicked").size(), static_cast<std::size_t>(notices + 1));
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(notices + 1));

  EXPECT_TRUE(main_visible(*shell));
  ASSERT_TRUE(eventually([&] { return last_showing() == json{{"shown", true}}; }));
  EXPECT_EQ(requests_for(*shell, "updates.windowShowing").size(), hidden_reports + 1) << "one show told";
  EXPECT_EQ(showing_writes.count(), 1u) << "the marker changed once";
  std::ifstream marker(shell->home() / "showing");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "window");
  // Ten clicks and the last one wait for the engine, a connection each; the window shown again
  // opens some files of its own (its drawing buffers). A file per click would be thousands.
  EXPECT_LE(open_files(shell->pid()), files_before + 2 * (notices + 1) + 16) << files_before;
  EXPECT_LE(threads(shell->pid()), threads_before + 8) << threads_before;
  EXPECT_TRUE(shell->running());
}

// What the X display's clients tell the desktop of their startups and activations: each window
// handed an activation token says "remove: ID=<token>" to the root window.
struct StartupMessages {
  fs::path record;
  std::unique_ptr<Double> process;

  explicit StartupMessages(const fs::path& folder) : record(folder / "startup.jsonl") {
    process = std::make_unique<Double>(
        std::vector<std::string>{python, guitest::bus_tool(), "startup-listener", record.string()});
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
      if (auto entry = json::parse(line, nullptr, false); entry.is_object()) out.push_back(entry["message"]);
    return out;
  }
};

// GNOME's server sends an activation token before each click. A storm of them while the app is
// busy is one show of the window, handed the newest token: handed each token at once, the window
// told the desktop a thousand activations and held the main thread for seconds.
TEST(Notifications, ClicksWithActivationTokensAreOneShowWithTheNewestToken) {
  NotificationDaemon daemon;
  const fs::path folder = fs::path(::testing::TempDir()) / "token-storm";
  fs::remove_all(folder);
  fs::create_directories(folder);
  StartupMessages told(folder);
  auto shell = ShellProcess::started(
      {.standin = {
           {"rules", {{"notifications.clicked", {{"result", nullptr}}}, {"shell.do", {{"result", nullptr}}}}}}});
  wait_for_feed(*shell);
  constexpr int notices = 10;
  json show = json::array();
  for (int id = 1; id <= notices; ++id) show.push_back(posted(id, "T" + std::to_string(id), nullptr, {{"n", id}}));
  push(*shell, update("e1", 1, show));
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == notices; }));
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));

  std::vector<std::string> storm{"notify-storm-tokens", "100"};
  for (int id = 1; id <= notices; ++id) storm.push_back(std::to_string(read_calls().ids["T" + std::to_string(id)]));
  json sent;
  shell->held_while([&] { sent = bus(storm); });
  ASSERT_EQ(sent.value("sent", 0), 100 * notices);
  const std::string newest = "remove: ID=\"" + sent["last"].get<std::string>() + "\"";
  ASSERT_TRUE(eventually([&] {
    const auto said = told.messages();
    return std::find(said.begin(), said.end(), newest) != said.end();
  })) << json(told.messages()).dump();
  // Each notice's click still reaches the engine; by then every token was long handled.
  ASSERT_TRUE(eventually([&] {
    std::set<std::string> keys;
    for (const auto& click : requests_for(*shell, "notifications.clicked")) keys.insert(click["params"]["key"]);
    return keys.size() == static_cast<std::size_t>(notices);
  }));
  const auto said = told.messages();
  const std::set<std::string> activations(said.begin(), said.end());
  EXPECT_EQ(activations, std::set<std::string>{newest}) << said.size() << " messages";
  EXPECT_TRUE(main_visible(*shell));
  EXPECT_EQ(shell->terminate(), 0);
}

// A tray host that comes and goes over and over (a panel restarting): the app keeps its one item,
// which the host that stays is shown with its menu and badge. A new item made at each return met
// the old one still on the bus, which refuses it with a warning each time; what the app holds
// stays flat.
TEST(MenuBarItem, AHostThatComesAndGoesIsShownTheSameItem) {
  const fs::path folder = fs::path(::testing::TempDir()) / "tray-host-flapping";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto shell = ShellProcess::started({.capture_stderr = true});
  wait_for_feed(*shell);
  push(*shell, update("e1", 1, json::array(), json::array(), 3, feed_two_modules));
  const std::vector<std::string> expected{"Write", "Inbox", "---", "New note (off)", "---", "Show", "Quit Tovra"};
  // Once, to have the item made and what the app holds with it.
  {
    Watcher first(folder);
    ASSERT_TRUE(eventually([&] { return labels(layout(first)) == expected; }))
        << layout(first).dump() << "\nthe watcher heard: " << testsupport::file_text(first.record)
        << "\nthe shell said: " << shell->shell_stderr().substr(0, 4000);
  }
  const std::size_t files_before = open_files(shell->pid());
  const std::size_t threads_before = threads(shell->pid());

  const fs::path record = folder / "flapping.jsonl";
  Double flapping({python, guitest::bus_tool(), "watcher-flap", record.string(), "300"});
  ASSERT_TRUE(eventually([&] { return fs::exists(record.string() + ".done"); }, std::chrono::minutes(5)));
  auto shown = [&]() -> json {
    auto item = Watcher::item_in(record);
    return item ? bus({"layout", item->first, item->second}) : json();
  };
  ASSERT_TRUE(eventually([&] { return labels(shown()) == expected; }))
      << shown().dump() << "\nthe watcher heard: " << testsupport::file_text(record)
      << "\nthe shell said: " << shell->shell_stderr().substr(0, 4000);
  EXPECT_EQ(shown()["label"], "3");

  // What the last turns opened is let go of once the bus has told the app they ended.
  EXPECT_TRUE(eventually([&] { return open_files(shell->pid()) <= files_before + 4; }))
      << open_files(shell->pid()) << " against " << files_before;
  EXPECT_TRUE(eventually([&] { return threads(shell->pid()) <= threads_before + 4; }))
      << threads(shell->pid()) << " against " << threads_before;
  const std::string said = shell->shell_stderr();
  EXPECT_EQ(said.find("already exported"), std::string::npos) << said.substr(0, 2000);
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said.substr(0, 2000);
  EXPECT_TRUE(shell->running());
  EXPECT_EQ(shell->terminate(), 0);
  fs::remove_all(folder);
}

TEST(Notifications, WhatARunLeftOnTheDesktopIsTakenBackAtTheNextStart) {
  NotificationDaemon daemon;
  std::string name = "/tmp/tgui-XXXXXX";
  ASSERT_TRUE(::mkdtemp(name.data()));
  const fs::path folder = name;
  {
    auto first = ShellProcess::started({.folder = folder});
    wait_for_feed(*first);
    push(*first, update("e1", 1, json::array({posted(1, "A")})));
    ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 1; }));
    ASSERT_TRUE(eventually([&] {
      std::ifstream in(first->home() / "notifications");
      std::string line;
      return std::getline(in, line) && line.ends_with(" 1");
    }));
    EXPECT_EQ(first->terminate(), 0);
  }
  EXPECT_EQ(read_calls().lines, (std::vector<std::string>{"Notify A"}));
  auto second = ShellProcess::started({.folder = folder});
  ASSERT_TRUE(eventually([&] { return read_calls().lines.size() == 2; }));
  EXPECT_EQ(read_calls().lines[1], "Close 1");
  EXPECT_EQ(second->terminate(), 0);
  fs::remove_all(folder);
}

TEST(NoTrayHost, AMenuBarStartShowsTheWindowAndClosingItQuitsThroughTheExitSteps) {
  auto shell = ShellProcess::started({.args = {"--kept-running"}, .home_files = {{"showing", "menu-bar"}}});
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  ASSERT_TRUE(eventually([&] { return has_action(app_menus(), "app.quit"); })) << app_menus().dump();
  ASSERT_EQ(shell->control({{"op", "close"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !shell->running(); }));
  EXPECT_EQ(shell->terminate(), 0);
  EXPECT_FALSE(fs::exists(shell->home() / "showing")) << "the exit steps ran";
}

TEST(NoTrayHost, AWatcherBringsBackHidingAndTheDesktopsQuitEndsTheApp) {
  auto shell = ShellProcess::started();
  ASSERT_TRUE(eventually([&] { return main_visible(*shell) && has_action(app_menus(), "app.quit"); }));
  {
    Watcher watcher(shell->folder());
    ASSERT_TRUE(eventually([&] {
      const json menus = app_menus();
      return menus.is_array() && !menus.empty() && !has_action(menus, "app.quit");
    }));
    ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "<Control>q"}})["ok"], true);
    ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));
    EXPECT_TRUE(shell->running());
  }
  // The tray host went away while the window was hidden: the window comes back.
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  EXPECT_EQ(std::system("gapplication action se.quellmark.tovraapp quit"), 0);
  ASSERT_TRUE(eventually([&] { return !shell->running(); }));
  EXPECT_EQ(shell->terminate(), 0);
  EXPECT_FALSE(fs::exists(shell->home() / "showing"));
}

// GNOME's apps keep their menu in the header bar's primary menu: no menu bar row under the title
// bar, the same lines and words, F10 and the arrow keys to reach them, a name for assistive
// technology on the button. Words and accelerators are the app menu's own (the exported menu
// above, and Ctrl+Q in ShellWindow).
TEST(AppMenu, IsTheHeaderBarsPrimaryMenuReachedByKeysAndNamedForAssistiveTechnology) {
  const fs::path folder = fs::path(::testing::TempDir()) / "primary-menu";
  fs::remove_all(folder);
  fs::create_directories(folder);
  Watcher watcher(folder);
  auto shell = ShellProcess::started();
  json app;
  ASSERT_TRUE(eventually([&] {
    app = accessible_app();
    return find_node(app, "toggle button", "Tovra") != nullptr;
  })) << app.dump();
  const json* frame = find_node(app, "frame", "The Tovra App");
  ASSERT_TRUE(frame);
  EXPECT_TRUE(find_node(*frame, "label", "The Tovra App")) << "the title stays in the title bar";
  const auto roles = roles_below(*frame);
  EXPECT_EQ(std::count(roles.begin(), roles.end(), "menu bar"), 0) << "no menu bar row";

  std::vector<std::string> lines;
  for (const auto& line : find_node(*frame, "toggle button", "Tovra")->value("children", json::array()))
    lines.push_back(line.value("role", "") + " " + line.value("name", ""));
  EXPECT_EQ(lines, (std::vector<std::string>{"menu item Settings\u2026", "menu item Builder", "menu Troubleshoot",
                                             "separator ", "menu item Close Window"}));
  const json* troubleshoot = find_node(*frame, "menu", "Troubleshoot");
  ASSERT_TRUE(troubleshoot);
  EXPECT_EQ(troubleshoot->value("children", json::array()).size(), 3u);
  EXPECT_FALSE(showing(app, "menu item", "Settings\u2026"));

  // Shift+F10 stays the page's (its lists open their move menus with it).
  shell->eval(R"(
    window.keysSeen = [];
    addEventListener('keydown', (e) => {
      keysSeen.push((e.shiftKey ? 'Shift+' : '') + e.key);
      if (e.shiftKey && e.key === 'F10') e.preventDefault();  // as the page's move menus do
    }, true);
    return true;)");
  ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "<Shift>F10"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return shell->eval("return keysSeen.includes('Shift+F10');") == true; }));
  EXPECT_FALSE(showing(accessible_app(), "menu item", "Builder"));

  // F10 opens it with the first line selected; Down and Return choose Builder.
  ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "F10"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return showing(accessible_app(), "menu item", "Builder"); }));
  ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "Down"}})["ok"], true);
  ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "Return"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "shell.do").empty(); }));
  EXPECT_EQ(requests_for(*shell, "shell.do")[0]["params"],
            (json{{"command", "builder.show"}, {"args", json::object()}}));
  EXPECT_TRUE(eventually([&] { return !showing(accessible_app(), "menu item", "Builder"); }));
  EXPECT_EQ(shell->state()["focus"], "WebKitWebView") << "the page keeps the keys";
}

// Without a tray host the status-notifier library would show a fallback icon of its own (which
// Wayland cannot draw); the item is made when a host first appears, and kept, waiting unregistered,
// when it leaves.
TEST(MenuBarItem, IsMadeOnlyOnceATrayHostIsThere) {
  auto shell = ShellProcess::started();
  const std::string path = "/org/ayatana/NotificationItem/se_quellmark_tovraapp";
  auto served = [&] { return bus({"has-item", "se.quellmark.tovraapp", path}).value("item", false); };
  // The set-up step has made everything it makes at once.
  ASSERT_TRUE(eventually([&] { return shell->state().value("set_up_done_ms", 0.0) > 0; }));
  ASSERT_TRUE(eventually([&] { return has_action(app_menus(), "app.quit"); })) << "the bus told of no host";
  EXPECT_FALSE(served());
  {
    Watcher watcher(shell->folder());
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); }));
    EXPECT_EQ(watcher.item()->second, path);
    EXPECT_TRUE(served());
    ASSERT_TRUE(eventually([&] { return labels(layout(watcher)) == std::vector<std::string>{"Show", "Quit Tovra"}; }));
  }
  EXPECT_TRUE(served()) << "kept for the next host";
  EXPECT_TRUE(shell->running());
}
