// The menu-bar menu's lines and lookups, the app menu's lines and commands, and an update's
// notifications applied to a notification server double.
#include "app_menu/app_menu.hpp"
#include "menu_bar/feed.hpp"
#include "menu_bar/menu_bar.hpp"
#include "notify/notify.hpp"
#include "platform/app_menu_bar.hpp"
#include "support/fake_notifier.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// The parse result is unwrapped without a check, so this is only for values that are known to
// parse.
std::vector<menu_bar::ModuleItems> feed(const json& value) { return *menu_bar::parse_module_items(value); }

// Module and key are the same for each notification here; open and action stay empty unless a test
// sets them.
notify::Posted posted(int id, std::string title, std::optional<std::string> body = std::nullopt) {
  notify::Posted p;
  p.id = id;
  p.module = "m";
  p.key = "k";
  p.title = std::move(title);
  p.body = std::move(body);
  return p;
}

// Turns entries into one text, a line each as id, bar, text, with "|off" added for a disabled
// line. One comparison then covers order, separators, ids and the enabled state together.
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

using testing_support::FakeNotifier;

}  // namespace

TEST(MenuBarLines, GroupsRecentsThenShowAndQuit) {
  // A line is enabled when a click on it can do something. "Broken" has an action whose ref lacks
  // a slash, and its open value does not make up for that, so it is off; "Nothing" has neither
  // action nor open. Group B has no items and must leave no second separator behind. The number in
  // an item's id is its index within its own group, which is why C starts again at 0.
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
  // With nothing kept there is no group to set apart, so the menu must not begin with a separator.
  EXPECT_EQ(describe(menu_bar::menu({}, "Show", "Quit Tovra")), "show|Show\nquit|Quit Tovra\n");
}

TEST(MenuBarLines, RecentIdsAndItemLookups) {
  // An id is the exact prefix, an optional sign and at least one digit, with nothing before or
  // after the number. Values must fit 32 signed bits: 2147483647 is read, and 2147483648 gives no
  // id instead of wrapping round to a negative one, which could name another notification.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> ids{{"recent:12", 12},
                                                                             {"recent:-7", -7},
                                                                             {"recent:+3", 3},
                                                                             {"recent:", std::nullopt},
                                                                             {"recent:-", std::nullopt},
                                                                             {"recent:1a", std::nullopt},
                                                                             {"recent: 1", std::nullopt},
                                                                             {"recent:2147483647", 2147483647},
                                                                             {"recent:-2147483648", INT32_MIN},
                                                                             {"recent:2147483648", std::nullopt},
                                                                             {"show", std::nullopt},
                                                                             {"Recent:1", std::nullopt}};
  for (const auto& [id, number] : ids) EXPECT_EQ(menu_bar::recent_id(id), number) << id;

  // Two groups of one name whose items share index and title: the first wins.
  const auto items = feed(json::array({{{"module", "M"}, {"items", json::array({{{"title", "T"}, {"open", 1}}})}},
                                       {{"module", "M"}, {"items", json::array({{{"title", "T"}, {"open", 2}}})}}}));
  // Both items have the id item:M:0:T, since the id holds the group's name, the index in the group
  // and the title. The open value of 1 shows that the first group answered.
  auto found = menu_bar::item_at(items, "item:M:0:T");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->open, json(1));
  // The second group's item does not count on from the first group, so index 1 exists in neither.
  EXPECT_FALSE(menu_bar::item_at(items, "item:M:1:T"));
  EXPECT_FALSE(menu_bar::item_at(items, "recent:1a"));

  // Only a badge above zero has a text; zero and negative counts give none, which clears the
  // label.
  EXPECT_EQ(menu_bar::badge_title(12), "12");
  EXPECT_FALSE(menu_bar::badge_title(0));
  EXPECT_FALSE(menu_bar::badge_title(-4));
}

TEST(AppMenu, EnglishLinesAroundTheDefaultAndCloseWindowLast) {
  using Kind = app_menu::MenuItem::Kind;
  const auto words = words::Words::english();
  // The base stands for a desktop default with one application submenu: About, a separator, Hide
  // and the predefined Quit. Its last line and the kind of that line decide what app_menu does at
  // the end.
  app_menu::Menu base{{Kind::Submenu, "", "Tovra", true, {}, {}}};
  base[0].items = {{Kind::Predefined, "about", "About", true, {}, {}},
                   {Kind::Separator, "", "", true, {}, {}},
                   {Kind::Predefined, "hide", "Hide", true, {}, {}},
                   {Kind::Predefined, "quit", "Quit Tovra", true, {}, {}}};
  auto menu = app_menu::app_menu(base, words);
  ASSERT_TRUE(menu);
  std::vector<std::string> texts;
  for (const auto& line : menu->at(0).items) texts.push_back(line.kind == Kind::Separator ? "---" : line.text);
  // The app's own lines go in after the base's first separator and bring a separator of their own,
  // so Hide stays below them. The predefined Quit at the end is gone and Close Window stands in
  // its place.
  EXPECT_EQ(texts, (std::vector<std::string>{"About", "---", "Settings\u2026", "Builder", "Troubleshoot", "---", "Hide",
                                             "Close Window"}));
  const auto& troubleshoot = menu->at(0).items.at(4);
  ASSERT_EQ(troubleshoot.items.size(), 3u);
  EXPECT_EQ(troubleshoot.items[2].id, "recover");
  EXPECT_EQ(troubleshoot.items[2].text, "Bring back the app's shortcuts and layout");
  // Close Window answers to the shortcut people know for quitting. The GTK form is derived from
  // the same string, with CmdOrCtrl becoming <Primary> and the letter in lower case.
  EXPECT_EQ(menu->at(0).items.back().accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(platform::gtk_accelerator("CmdOrCtrl+Q"), "<Primary>q");

  // A last line that only reads "Quit" but is the app's own stays; a default that does not start
  // with a submenu is left alone.
  base[0].items.back().kind = Kind::Normal;
  // Index 7 is the old last line: About, separator, three lines of the app, separator and Hide
  // fill 0 to 6. It is the kind, not the text, that marks a Quit for replacement.
  EXPECT_EQ(app_menu::app_menu(base, words)->at(0).items.at(7).text, "Quit Tovra");
  const app_menu::Menu flat{{Kind::Normal, "x", "X", true, {}, {}}};
  EXPECT_EQ(app_menu::app_menu(flat, words), flat);

  // The desktop's own default is an empty application submenu: the block comes first.
  auto here = app_menu::app_menu(app_menu::default_menu("Tovra"), words);
  ASSERT_TRUE(here);
  // An empty submenu has no separator to insert after, so Settings must come first, with no
  // separator above it.
  EXPECT_EQ(here->at(0).items.front().id, "settings");
  EXPECT_EQ(here->at(0).items.back().id, "close-window");

  // Without a tray host the menu-bar item's Quit is kept here, after Close Window.
  auto with_quit = app_menu::app_menu(app_menu::default_menu("Tovra"), words, true);
  ASSERT_TRUE(with_quit);
  const auto& last = with_quit->at(0).items.back();
  EXPECT_EQ(last.id, "quit");
  EXPECT_EQ(last.text, "Quit Tovra");
  EXPECT_EQ(with_quit->at(0).items.at(with_quit->at(0).items.size() - 2).id, "close-window");
}

TEST(AppMenu, CommandsAndTheirFailureLabels) {
  auto words = words::Words::english();
  // The params are compared as a whole, so a missing key counts: recover sends no args at all,
  // while settings and builder send an empty object. The bundled ids use the same commands as the
  // plain ones and differ just in args.
  const std::vector<std::pair<std::string, json>> table{
      {"settings", {{"command", "settings.open"}, {"args", json::object()}}},
      {"builder", {{"command", "builder.show"}, {"args", json::object()}}},
      {"bundled-settings", {{"command", "settings.open"}, {"args", {{"bundled", true}}}}},
      {"bundled-builder", {{"command", "builder.show"}, {"args", {{"bundled", true}}}}},
      {"recover", {{"command", "app.recover"}}},
  };
  for (const auto& [id, params] : table) EXPECT_EQ(app_menu::menu_command(id, words)->params, params) << id;
  // The label is the menu text without its trailing ellipsis, so it can be put into a sentence
  // such as "Settings did not work".
  EXPECT_EQ(app_menu::menu_command("settings", words)->label, "Settings");
  // These ids have no command to send. Some are real menu lines that are handled elsewhere or only
  // open a submenu, so an empty result here is not an error.
  for (const char* other : {"close-window", "show", "quit", "troubleshoot", ""})
    EXPECT_FALSE(app_menu::menu_command(other, words)) << other;
  words.settings = "\u2026\u2026";
  EXPECT_EQ(app_menu::menu_command("settings", words)->label, "");
  // Only ellipses at the very end are cut. This text ends in a full stop, so the ellipsis before
  // it stays.
  words.settings = "Inst\u2026.";
  EXPECT_EQ(app_menu::menu_command("settings", words)->label, "Inst\u2026.");
}

// Runs apply on a bare Notifications, without an app. The server double gives out ids when
// answer() is called, so a test decides whether a post is still on its way when the next update
// comes. Each list given to remember is stored, and kept.back() is the latest.
struct ApplyUpdate : ::testing::Test {
  notify::Notifications state;
  FakeNotifier* server = nullptr;
  std::vector<std::string> complaints;
  std::vector<std::vector<notify::Remembered>> kept;

  void SetUp() override {
    auto fake = std::make_unique<FakeNotifier>();
    server = fake.get();
    state.notifier = std::move(fake);
    state.complain = [this](const std::string& line) { complaints.push_back(line); };
    state.remember = [this](std::vector<notify::Remembered> entries) { kept.push_back(std::move(entries)); };
  }
  // These are the engine's ids, not the ids given by the server. An entry without a posted record
  // shows as -1.
  std::vector<std::int32_t> shown_ids() const {
    std::vector<std::int32_t> out;
    for (const auto& entry : state.delivered.entries()) out.push_back(entry.posted ? entry.posted->id : -1);
    return out;
  }
};

TEST_F(ApplyUpdate, VoidsThenWithdrawsThenPostsInOrderAndGoesOnAfterAFailedPost) {
  // A and B get the server ids 1 and 2, in the order they were posted. The close calls further
  // down refer to these numbers.
  notify::apply(state, false, {}, {posted(1, "A", "a"), posted(2, "B")});
  server->answer();
  EXPECT_TRUE(complaints.empty());
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A", "post B"}));

  server->calls.clear();
  auto with_button = posted(3, "C");
  with_button.action = notify::PostedAction{"default", "m/a", std::nullopt};
  server->refuse_title = "Refused";
  // The withdrawal carries id 9 but the title and body of A, and it is those that match, so server
  // id 1 is closed. The refused post leaves one complaint and no entry, and C after it is still
  // posted; it gets server id 3, as the refusal used none up.
  notify::apply(state, false, {posted(9, "A", "a")}, {posted(4, "Refused"), with_button});
  server->answer();
  EXPECT_EQ(server->calls, (std::vector<std::string>{"close 1", "post Refused", "post C [default]"}));
  EXPECT_EQ(complaints, (std::vector<std::string>{"failed to post a notification: refused"}));
  EXPECT_EQ(shown_ids(), (std::vector<std::int32_t>{2, 3}));

  server->calls.clear();
  // Voiding closes B and C before anything else. The withdrawal of C then finds no entry, so
  // "close 3" appears once and not twice.
  notify::apply(state, true, {posted(9, "C")}, {posted(5, "D")});
  server->answer();
  EXPECT_EQ(server->calls, (std::vector<std::string>{"close 2", "close 3", "post D"}));
  EXPECT_EQ(shown_ids(), (std::vector<std::int32_t>{5}));
  ASSERT_FALSE(kept.empty());
  // Just D is left to remember: the fourth post that was accepted, so server id 4.
  EXPECT_EQ(kept.back(), (std::vector<notify::Remembered>{{"bus/:1.7", 4}}));
}

TEST_F(ApplyUpdate, ARepostOfAnEngineIdReplacesTheOneOnTheDesktop) {
  notify::apply(state, false, {}, {posted(1, "A", "first")});
  server->answer();
  // The same engine id finds the entry of the first post, whose server id 1 goes along as the one
  // to replace. The entry is updated in place; a second one would leave a stale row behind.
  notify::apply(state, false, {}, {posted(1, "A", "second")});
  server->answer();
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A", "post A replacing 1"}));
  ASSERT_EQ(state.delivered.entries().size(), 1u);
  EXPECT_EQ(state.delivered.entries()[0].body, "second");

  // A server that shows the new one beside the old gets the old one closed.
  server->calls.clear();
  server->reuse_replaced = false;
  // The server now gives the third version a new id, 2, although it was asked to replace 1. The
  // old id must be closed and forgotten, or it would stay on the desktop with nothing referring to
  // it.
  notify::apply(state, false, {}, {posted(1, "A", "third")});
  server->answer();
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A replacing 1", "close 1"}));
  ASSERT_EQ(state.delivered.entries().size(), 1u);
  EXPECT_EQ(state.delivered.entries()[0].server_id, 2u);
  EXPECT_EQ(kept.back(), (std::vector<notify::Remembered>{{"bus/:1.7", 2}}));
}

TEST_F(ApplyUpdate, WhatIsTakenBackOrRepostedWhileItsPostIsOnItsWayIsClosedWhenItsIdComes) {
  notify::apply(state, false, {}, {posted(1, "A"), posted(2, "B")});
  // No answer has come in between, so A and B have no server ids yet. Taking A back can only be
  // noted for later, and B2, which has the engine id of B, goes out as a plain post without
  // "replacing".
  notify::apply(state, false, {posted(0, "A")}, {posted(2, "B2")});
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A", "post B", "post B2"}))
      << "no id to close or replace yet";
  // The ids arrive in posting order: 1 for A, 2 for B, 3 for B2. The first two are closed as soon
  // as they are known, and B2 alone stays.
  server->answer();
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A", "post B", "post B2", "close 1", "close 2"}));
  EXPECT_EQ(shown_ids(), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(state.delivered.entries()[0].title, "B2");
}

TEST_F(ApplyUpdate, AnEarlierRunsNotificationsAreClosedOnlyWhenTheSameServerGaveThem) {
  // An id means something only to the server that gave it, so each pair names its server as well.
  // The double is "bus/:1.7", and both halves of the name must agree: 5 has another number after
  // the colon and 6 another word before the slash. Closing those could hit someone else's
  // notification.
  notify::take_back_earlier(state, {{"bus/:1.7", 4}, {"bus/:1.3", 5}, {"other/:1.7", 6}, {"bus/:1.7", 9}});
  EXPECT_EQ(notify::on_the_desktop(state).size(), 4u) << "kept until taken back";
  server->answer();
  EXPECT_EQ(server->calls, (std::vector<std::string>{"close 4", "close 9"}));
  // The two pairs of other servers are dropped too, without a close, so they are not carried from
  // run to run. The empty list is also passed to remember.
  EXPECT_TRUE(notify::on_the_desktop(state).empty());
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(kept.back().empty());
}
