// Updates of the notification feed applied through the app: the resume point, the notifications
// and the menu-bar item, with doubles of the notification server and the tray item.
#include "menu_bar/menu_bar.hpp"
#include "notify/notify.hpp"
#include "support/fake_notifier.hpp"
#include "words/words.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;

namespace {

using testing_support::FakeNotifier;

// The recording vectors belong to the fixture, not to the item, so a test can still read them once
// the item has been handed over as a unique_ptr. Both pointers must be set before that, because
// set_menu and set_label use them without a check.
class FakeItem : public platform::StatusItem {
 public:
  std::vector<std::vector<platform::TrayLine>>* menus;
  std::vector<std::optional<std::string>>* labels;
  std::expected<void, std::string> set_menu(const std::vector<platform::TrayLine>& lines) override {
    menus->push_back(lines);
    return {};
  }
  void set_label(const std::optional<std::string>& label) override { labels->push_back(label); }
};

json posted(int id, const std::string& title) { return {{"id", id}, {"module", "m"}, {"key", "k"}, {"title", title}}; }

// The defaults give an update with no menu groups and a badge of 0, so a test names just the parts
// it is about.
json update(const std::string& epoch, int up_to, json show, json menu_bar = json::array(), int badge = 0) {
  return {{"epoch", epoch},
          {"badge", badge},
          {"menuBar", std::move(menu_bar)},
          {"recent", json::array()},
          {"show", std::move(show)},
          {"withdraw", json::array()},
          {"upTo", up_to}};
}

// Work given to the app runs at once on the calling thread, so a test can read menus and labels
// straight after receive. The notification server is different: its answers come when a test calls
// answer(). The runtime is declared before app because app is constructed from it.
struct NotificationFeed : ::testing::Test {
  runtime::Runtime runtime{1};
  core::Handle app{runtime, [](std::function<void()> work) { work(); }};  // the main thread is the caller's
  FakeNotifier* server = nullptr;
  std::vector<std::vector<platform::TrayLine>> menus;
  std::vector<std::optional<std::string>> labels;

  // The words and the notifications are managed before build runs, and show_menu is set before a
  // test can receive an update. The raw server pointer is taken before the double moves into
  // Notifications, which owns it from then on.
  void SetUp() override {
    app.manage(std::make_shared<words::Spoken>(words::Words::english()));
    auto& notifications = app.manage(std::make_shared<notify::Notifications>());
    auto fake = std::make_unique<FakeNotifier>();
    server = fake.get();
    notifications.notifier = std::move(fake);
    notifications.show_menu = menu_bar::show;
    // The test framework calls SetUp on the finished object, so a derived fixture's host_at_start
    // is the one used here.
    ASSERT_TRUE(menu_bar::build(app, make_item(), {}, host_at_start()));
  }
  virtual bool host_at_start() const { return true; }

  int made = 0;
  // The returned maker captures the fixture and may be called long after SetUp, when a host first
  // appears. The count in made shows whether and how often that happened.
  menu_bar::MakeItem make_item() {
    return [this]() -> std::expected<std::unique_ptr<platform::StatusItem>, std::string> {
      ++made;
      auto item = std::make_unique<FakeItem>();
      item->menus = &menus;
      item->labels = &labels;
      return item;
    };
  }

  // The lambda returns a copy, so no reference to the guarded value leaves the call. The star
  // unwraps the result of with; the optional inside stays empty until an update has been stored.
  std::optional<notify::Resume> resume() {
    return *app.state<notify::Notifications>().resume.with([](std::optional<notify::Resume>& r) { return r; });
  }
  std::vector<std::string> texts(std::size_t menu) {
    std::vector<std::string> out;
    for (const auto& line : menus.at(menu)) out.push_back(line.separator ? "---" : line.text);
    return out;
  }
};

const json one_module = json::array({{{"module", "A"}, {"items", json::array({{{"title", "Go"}, {"open", 1}}})}}});

}  // namespace

TEST_F(NotificationFeed, TheSameFeedRebuildsTheMenuOnceAndTheLabelEveryTime) {
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(texts(0), (std::vector<std::string>{"Show", "Quit Tovra"}));
  notify::receive(app, update("e", 1, json::array(), one_module, 12));
  // Menu groups and recents equal those of the update before, so the menu count stays at two: one
  // from build, one from the first update. The label is set both times, and a badge of 0 sets it
  // to nothing.
  notify::receive(app, update("e", 2, json::array(), one_module, 0));
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(texts(1), (std::vector<std::string>{"Go", "---", "Show", "Quit Tovra"}));
  EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{"12", std::nullopt}));

  // New words rebuild from the kept feed.
  app.state<words::Spoken>().change_to([] {
    auto w = words::Words::english();
    w.show = "Visa";
    return w;
  }());
  menu_bar::speak_again(app);
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_EQ(texts(2), (std::vector<std::string>{"Go", "---", "Visa", "Quit Tovra"}));
}

TEST_F(NotificationFeed, AnUnreadableUpdateChangesNothingAndAnotherEpochClosesEverythingFirst) {
  EXPECT_FALSE(resume());
  notify::receive(app, update("e", 4, json::array({posted(1, "A"), posted(2, "B")})));
  server->answer();
  EXPECT_EQ(resume(), (notify::Resume{"e", 4}));

  json bad = update("f", 9, json::array({posted(3, "C")}), one_module, 5);
  // One value of the wrong type spoils the whole update. Its new epoch, notification, menu and
  // badge are readable, yet none takes effect: the menu from build and the label from the first
  // update stay the only ones.
  bad["upTo"] = "9";
  notify::receive(app, bad);
  EXPECT_EQ(resume(), (notify::Resume{"e", 4}));
  EXPECT_EQ(menus.size(), 1u);
  EXPECT_EQ(labels.size(), 1u);

  notify::receive(app, update("ee", 1, json::array({posted(3, "C")})));
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A", "post B", "close 1", "close 2", "post C"}));
  EXPECT_EQ(resume(), (notify::Resume{"ee", 1}));
}

TEST_F(NotificationFeed, APoisonedResumeLockStillPostsButNeitherStoresNorVoids) {
  notify::receive(app, update("e", 1, json::array({posted(1, "A")})));
  auto& guarded = app.state<notify::Notifications>().resume;
  // An exception leaving the callback is what poisons the guard. The return type is spelled out
  // because a lambda that only throws would otherwise return void.
  EXPECT_THROW(guarded.with([](std::optional<notify::Resume>&) -> int { throw std::runtime_error("inside"); }),
               std::runtime_error);
  // The epoch differs from the stored one, but with the resume point out of reach no close is
  // expected. Posting, menu and label go on as usual.
  notify::receive(app, update("other", 2, json::array({posted(2, "B")}), one_module, 3));
  EXPECT_EQ(server->calls, (std::vector<std::string>{"post A", "post B"}));
  EXPECT_EQ(menus.size(), 2u);
  EXPECT_EQ(labels.back(), "3");
}

namespace {
struct NoTrayHostYet : NotificationFeed {
  bool host_at_start() const override { return false; }
};
}  // namespace

// Without a tray host the item is not made at all (its library would show a fallback icon of its
// own); the feed is still kept, and the item a host brings shows it with the last badge. The item
// then stays for hosts that go and come back: one made anew would meet the old one on the bus.
TEST_F(NoTrayHostYet, TheItemIsMadeWhenAHostFirstAppearsWithTheKeptFeedAndKeptForTheNextHost) {
  // With no item to show it, this update must survive in the app's state: the first host below
  // gets its menu and its badge of 4 without another update.
  notify::receive(app, update("e", 1, json::array(), one_module, 4));
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(menus.empty());
  EXPECT_TRUE(labels.empty());

  menu_bar::tray_host(app, true);
  ASSERT_EQ(made, 1);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(texts(0), (std::vector<std::string>{"Go", "---", "Show", "Quit Tovra"}));
  EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{"4"}));
  menu_bar::tray_host(app, true);  // the same host again: nothing new
  EXPECT_EQ(made, 1);

  menu_bar::tray_host(app, false);
  EXPECT_NE(app.state<menu_bar::Shown>().item, nullptr);
  // The feed goes on reaching the item while no host shows it.
  notify::receive(app, update("e", 2, json::array(), json::array(), 0));
  menu_bar::tray_host(app, true);
  EXPECT_EQ(made, 1);
  // The last menu is looked up by size because the test leaves open how often the menu was set
  // while the host was away.
  EXPECT_EQ(texts(menus.size() - 1), (std::vector<std::string>{"Show", "Quit Tovra"}));
  EXPECT_EQ(labels.back(), std::nullopt);
}

TEST(MenuBarBuild, AMissingStatusItemLibraryIsTheSetUpsFailure) {
  runtime::Runtime runtime{1};
  core::Handle app{runtime, [](std::function<void()> work) { work(); }};
  app.manage(std::make_shared<words::Spoken>(words::Words::english()));
  bool asked = false;
  // This maker would fail with a text of its own, so the error checked below shows which failure
  // was reported. The library's comes first, and the maker is never asked even though a host is
  // present.
  auto made = [&]() -> std::expected<std::unique_ptr<platform::StatusItem>, std::string> {
    asked = true;
    return std::unexpected(std::string("unused"));
  };
  auto built = menu_bar::build(app, made, std::unexpected(std::string("no library here")), true);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no library here");
  EXPECT_FALSE(asked);
}
