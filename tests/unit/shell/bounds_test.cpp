/*
 * Checks which monitor a window's bounds belong to, how a change of bounds reaches the disk, and
 * what size a first window gets. The placing and sizing tests are plain calls over tables of
 * cases. The saving tests share a fixture with a runtime, an app handle and a home folder of their
 * own, and must hand the app its BoundsSaves before asking for it. There each change takes a
 * number, and a delayed save writes the store only if its number is still the newest.
 */
#include "bounds/bounds.hpp"
#include "window_state/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

using bounds::Monitor;
using window_state::Bounds;

TEST(BoundsOverlap, NeedsAHundredOnBothAxesOfOneMonitor) {
  const std::vector<Monitor> one{{0, 0, 1920, 1080}};
  struct Case {
    Bounds bounds;
    bool placed;
  };
  // The overlap is counted per axis: x = 1821 leaves 1920 - 1821 = 99 and fails, while x = -700
  // with a width of 800 leaves exactly 100 and passes.
  const Case cases[] = {
      {{100, 100, 800, 600}, true},   {{5000, 100, 800, 600}, false},  // no monitor there
      {{1821, 100, 800, 600}, false},                                  // 99 across
      {{1820, 980, 800, 600}, true},                                   // exactly 100 on both axes
      {{1820, 981, 800, 600}, false},                                  // 99 down
      {{-700, -500, 800, 600}, true},                                  // partly off the top left, 100 on both
      {{-701, 0, 800, 600}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bounds::monitor_for(c.bounds, one).has_value(), c.placed) << c.bounds.x << "," << c.bounds.y;
}

// List order decides, not the larger share: the window at x = 1800 has 120 on the first monitor
// and 680 on the second, yet gets index 0.
TEST(BoundsOverlap, TakesTheFirstMonitorThatQualifies) {
  const std::vector<Monitor> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  EXPECT_EQ(bounds::monitor_for({2000, 100, 800, 600}, two), 1u);
  EXPECT_EQ(bounds::monitor_for({1800, 100, 800, 600}, two), 0u);  // 120 on the first
  EXPECT_EQ(bounds::monitor_for({100, 100, 800, 600}, {}), std::nullopt);
}

namespace {

struct Saving : testing::Test {
  std::filesystem::path home = [] {
    std::string name = "/tmp/tsb-XXXXXX";
    return std::filesystem::path(::mkdtemp(name.data()));
  }();
  runtime::Runtime runtime{1};
  core::Handle app{runtime, [](std::function<void()> work) { work(); }};

  // The runtime stops before the folder goes, so no task still running there can write into a
  // removed home.
  ~Saving() override {
    runtime.stop();
    std::filesystem::remove_all(home);
  }

  // Blocks until the task has ended, which is what lets the handler use the local promise by
  // reference. The promise is set whether the task returned or threw.
  void run(asio::awaitable<void> task) {
    std::promise<void> done;
    asio::co_spawn(runtime.executor(), std::move(task), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
  }
};

}  // namespace

TEST_F(Saving, OnlyTheNewestChangeWrites) {
  app.manage(std::make_shared<bounds::BoundsSaves>());
  auto& store = app.manage(window_state::WindowStore::open(home));
  auto& saves = app.state<bounds::BoundsSaves>();
  ASSERT_TRUE(store.set_bounds({1, 2, 300, 400}));
  const auto first = saves.bump();
  const auto second = saves.bump();
  EXPECT_EQ(first, 1u);
  // The newest number is 2 by now, so the save holding 1 must leave the disk alone.
  run(bounds::save_later(app, first, std::chrono::milliseconds(0)));
  EXPECT_FALSE(std::filesystem::exists(home / "window.json")) << "a later change was recorded";
  run(bounds::save_later(app, second, std::chrono::milliseconds(0)));
  EXPECT_TRUE(std::filesystem::exists(home / "window.json"));
  // A second store opened on the same folder has to read the file, so this checks what was written
  // and not what the first store remembers.
  EXPECT_EQ(window_state::WindowStore::open(home)->bounds().value(), (Bounds{1, 2, 300, 400}));
}

TEST_F(Saving, RecordingWithoutAStoreDoesNothing) {
  app.manage(std::make_shared<bounds::BoundsSaves>());
  EXPECT_TRUE(bounds::record(app, {1, 2, 300, 400}));
  EXPECT_EQ(app.state<bounds::BoundsSaves>().current(), 0u);
}

TEST_F(Saving, AZeroSizeStoresNothingButStillSaves) {
  app.manage(std::make_shared<bounds::BoundsSaves>());
  auto& store = app.manage(window_state::WindowStore::open(home));
  ASSERT_TRUE(store.set_bounds({1, 2, 300, 400}));
  // A width of 0 must not replace the stored bounds, but the change still takes number 1.
  EXPECT_TRUE(bounds::record(app, {9, 9, 0, 400}, std::chrono::milliseconds(0)));
  EXPECT_EQ(app.state<bounds::BoundsSaves>().current(), 1u);
  EXPECT_EQ(store.bounds().value(), (Bounds{1, 2, 300, 400}));
}

// The first window (nothing stored) keeps its configured size where it fits, and otherwise
// shrinks to leave room for panels, never below its minimum.
TEST(FirstWindow, FitsTheWorkAreaWithItsBars) {
  const bounds::Size configured{1100, 720}, minimum{640, 420}, title_bar{0, 46};
  struct Case {
    const char* what;
    bounds::Monitor area;
    bounds::Size expected;
  };
  // The expected sizes agree with nine tenths of the area, less the title bar, rounded down: 800
  // gives 720 - 46 = 674, and 1024 across gives 921. The configured size caps the result, the
  // minimum holds even when it exceeds the area, and an area of zero keeps the configured size.
  const Case cases[] = {
      {"a large screen", {0, 0, 1920, 1080}, {1100, 720}},
      {"1280 x 800 (2560 x 1600 at 2x)", {0, 0, 1280, 800}, {1100, 674}},
      {"a work area under a panel", {0, 32, 1280, 768}, {1100, 645}},
      {"narrower than the window", {0, 0, 1024, 768}, {921, 645}},
      {"smaller than the minimum", {0, 0, 600, 400}, {640, 420}},
      {"a monitor that tells no area", {0, 0, 0, 0}, {1100, 720}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bounds::first_size(configured, minimum, title_bar, c.area), c.expected) << c.what;
}
