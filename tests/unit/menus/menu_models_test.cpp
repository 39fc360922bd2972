// The menu-bar menu's lines and lookups, the app menu's lines and commands, and an update's
// notifications applied to a notification server double.
#include "app_menu/app_menu.hpp"
#include "menu_bar/feed.hpp"
#include "notify/notify.hpp"
#include "platform/app_menu_bar.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

std::vector<menu_bar::ModuleItems> feed(const json& value) { return *menu_bar::parse_module_items(value); }

notify::Posted posted(int id, std::string title, std::optional<std::string> body = std::nullopt) {
  notify::Posted p;
  p.id = id;
  p.module = "m";
  p.key = "k";
  p.title = std::move(title);
  p.body = std::move(body);
  return p;
}

std::string describe(const std::vector<menu_bar::Entry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (std::holds_alternative<menu_bar::Separator>(entry)) {
      out += "---\n";
      continue;
    }
    const auto& line = std::get<menu_bar::Line>(entry);
    out += line.id + "|" + line.text + (line.enabled ? "" : "|off") + "\n";
  }
  return out;
}

// Records what the shell asks of the notification server.
class FakeNotifier : public platform::Notifier {
 public:
  std::vector<std::string> calls;
  std::uint32_t next = 1;
  std::string refuse_title;

  std::expected<std::uint32_t, std::string> post(const platform::Notice& notice) override {
    if (notice.title == refuse_title) return std::unexpected("refused");
    calls.push_back("post " + notice.title + (notice.button ? " [" + *notice.button + "]" : ""));
    return next++;
  }
  std::expected<void, std::string> close(std::uint32_t id) override {
    calls.push_back("close " + std::to_string(id));
    return {};
  }
};

}  // namespace

TEST(MenuBarLines, GroupsRecentsThenShowAndQuit) {
  const auto items = feed(json::array({
      {{"module", "A"},
       {"items", json::array({{{"title", "Run"}, {"action", {{"ref", "A/run"}}}},
                              {{"title", "Broken"}, {"action", {{"ref", "norun"}}}, {"open", "x"}}})}},
      {{"module", "B"}, {"items", json::array()}},
      {{"module", "C"}, {"items", json::array({{{"title", "Nothing"}}, {{"title", "Open"}, {"open", {{"p", 1}}}}})}},
  }));
  const menu_bar::Kept kept{items, {posted(4, "Four"), posted(-2, "Minus")}};
  EXPECT_EQ(describe(menu_bar::menu(kept, "Show", "Quit Tovra")),
            "item:A:0:Run|Run\n"
            "item:A:1:Broken|Broken|off\n"
            "---\n"
            "item:C:0:Nothing|Nothing|off\n"
            "item:C:1:Open|Open\n"
            "---\n"
            "recent:4|Four\n"
            "recent:-2|Minus\n"
            "---\n"
            "show|Show\n"
            "quit|Quit Tovra\n");
  EXPECT_EQ(describe(menu_bar::menu({}, "Show", "Quit Tovra")), "show|Show\nquit|Quit Tovra\n");
}

TEST(MenuBarLines, RecentIdsAndItemLookups) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> ids{
      {"recent:12", 12},          {"recent:-7", -7},  {"recent:+3", 3},           {"recent:", std::nullopt},
      {"recent:-", std::nullopt}, {"recent:1a", std::nullopt}, {"recent: 1", std::nullopt},
      {"recent:2147483647", 2147483647}, {"recent:-2147483648", INT32_MIN}, {"recent:2147483648", std::nullopt},
      {"show", std::nullopt},     {"Recent:1", std::nullopt}};
  for (const auto& [id, number] : ids) EXPECT_EQ(menu_bar::recent_id(id), number) << id;

  // Two groups of one name whose items share index and title: the first wins.
  const auto items = feed(json::array({{{"module", "M"}, {"items", json::array({{{"title", "T"}, {"open", 1}}})}},
                                       {{"module", "M"}, {"items", json::array({{{"title", "T"}, {"open", 2}}})}}}));
  auto found = menu_bar::item_at(items, "item:M:0:T");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->open, json(1));
  EXPECT_FALSE(menu_bar::item_at(items, "item:M:1:T"));
  EXPECT_FALSE(menu_bar::item_at(items, "recent:1a"));

  EXPECT_EQ(menu_bar::badge_title(12), "12");
  EXPECT_FALSE(menu_bar::badge_title(0));
  EXPECT_FALSE(menu_bar::badge_title(-4));
}

TEST(AppMenu, EnglishLinesAroundTheDefaultAndCloseWindowLast) {
  using Kind = app_menu::MenuItem::Kind;
  const auto words = words::Words::english();
  app_menu::Menu base{{Kind::Submenu, "", "Tovra", true, {}, {}}};
  base[0].items = {{Kind::Predefined, "about", "About", true, {}, {}},
                   {Kind::Separator, "", "", true, {}, {}},
                   {Kind::Predefined, "hide", "Hide", true, {}, {}},
                   {Kind::Predefined, "quit", "Quit Tovra", true, {}, {}}};
  auto menu = app_menu::app_menu(base, words);
  ASSERT_TRUE(menu);
  std::vector<std::string> texts;
  for (const auto& line : menu->at(0).items) texts.push_back(line.kind == Kind::Separator ? "---" : line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"About", "---", "Settings\u2026", "Builder", "Troubleshoot", "---", "Hide",
                                             "Close Window"}));
  const auto& troubleshoot = menu->at(0).items.at(4);
  ASSERT_EQ(troubleshoot.items.size(), 3u);
  EXPECT_EQ(troubleshoot.items[2].id, "recover");
  EXPECT_EQ(troubleshoot.items[2].text, "Bring back the app's shortcuts and layout");
  EXPECT_EQ(menu->at(0).items.back().accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(platform::gtk_accelerator("CmdOrCtrl+Q"), "<Primary>q");

  // A last line that only reads "Quit" but is the app's own stays; a default that does not start
  // with a submenu is left alone.
  base[0].items.back().kind = Kind::Normal;
  EXPECT_EQ(app_menu::app_menu(base, words)->at(0).items.at(7).text, "Quit Tovra");
  const app_menu::Menu flat{{Kind::Normal, "x", "X", true, {}, {}}};
  EXPECT_EQ(app_menu::app_menu(flat, words), flat);

  // The desktop's own default is an empty application submenu: the block comes first.
  auto here = app_menu::app_menu(app_menu::default_menu("Tovra"), words);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->at(0).items.front().id, "settings");
  EXPECT_EQ(here->at(0).items.back().id, "close-window");
}

TEST(AppMenu, CommandsAndTheirFailureLabels) {
  auto words = words::Words::english();
  const std::vector<std::pair<std::string, json>> table{
      {"settings", {{"command", "settings.open"}, {"args", json::object()}}},
      {"builder", {{"command", "builder.show"}, {"args", json::object()}}},
      {"bundled-settings", {{"command", "settings.open"}, {"args", {{"bundled", true}}}}},
      {"bundled-builder", {{"command", "builder.show"}, {"args", {{"bundled", true}}}}},
      {"recover", {{"command", "app.recover"}}},
  };
  for (const auto& [id, params] : table) EXPECT_EQ(app_menu::menu_command(id, words)->params, params) << id;
  EXPECT_EQ(app_menu::menu_command("settings", words)->label, "Settings");
  for (const char* other : {"close-window", "show", "quit", "troubleshoot", ""})
    EXPECT_FALSE(app_menu::menu_command(other, words)) << other;
  words.settings = "\u2026\u2026";
  EXPECT_EQ(app_menu::menu_command("settings", words)->label, "");
  words.settings = "Inst\u2026.";
  EXPECT_EQ(app_menu::menu_command("settings", words)->label, "Inst\u2026.");
}

TEST(ApplyUpdate, VoidsThenWithdrawsThenPostsInOrderAndGoesOnAfterAFailedPost) {
  FakeNotifier server;
  notify::Delivered delivered;
  auto failures = notify::apply(server, delivered, false, {}, {posted(1, "A", "a"), posted(2, "B")});
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(server.calls, (std::vector<std::string>{"post A", "post B"}));

  server.calls.clear();
  auto with_button = posted(3, "C");
  with_button.action = notify::PostedAction{"default", "m/a", std::nullopt};
  server.refuse_title = "Refused";
  failures = notify::apply(server, delivered, false, {posted(9, "A", "a")},
                           {posted(4, "Refused"), with_button});
  EXPECT_EQ(server.calls, (std::vector<std::string>{"close 1", "post C [default]"}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "failed to post a notification: refused");

  server.calls.clear();
  failures = notify::apply(server, delivered, true, {posted(9, "C")}, {posted(5, "D")});
  EXPECT_EQ(server.calls, (std::vector<std::string>{"close 2", "close 3", "post D"}));
  ASSERT_EQ(delivered.entries().size(), 1u);
  EXPECT_EQ(delivered.entries()[0].posted->id, 5);
}
