#include "engine/engine.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

json read_json_file(const fs::path& path) {
  std::ifstream in(path);
  // With exceptions turned off, a missing or malformed file gives a discarded value instead of a
  // throw.
  return json::parse(in, nullptr, false);
}

// A test that needs special behaviour must call configure again before the engine starts; that
// call replaces the whole file, and nothing is merged with the default from SetUp.
class EngineProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::make_temp_home();
    configure(json::object());
    // engine_ merely borrows the object; its shared_ptr is handed to app_.
    engine_ = &app_.manage(std::make_shared<engine::Engine>(fs::path(TOVRA_BIN_DIR) / "Tovra"));
  }
  void TearDown() override {
    // The engine is stopped while the runtime still runs, and the home goes last because the child
    // reads and writes files there.
    engine_->stop(300ms);
    rt_.stop();
    fs::remove_all(home_);
  }
  // The stand-in records its start, which the tests read.
  void configure(json config) {
    // Set after the caller's values, so no test can turn recording off by accident. The temporary
    // stream closes at the end of its statement, which leaves the file complete before a start.
    config["record"] = true;
    std::ofstream(home_ / "standin.json") << config.dump();
  }
  // Without a "socket" entry this is an empty path, which does not exist, so a polling test keeps
  // waiting.
  fs::path socket_path() { return read_json_file(home_ / "standin-start.json").value("socket", ""); }

  runtime::Runtime rt_{2};
  core::Handle app_ = testsupport::test_handle(rt_);
  fs::path home_;
  engine::Engine* engine_ = nullptr;
};

// Coroutines take what they use as parameters: a capturing lambda would be gone once started.
asio::awaitable<void> supervise_then_flag(core::Handle app, fs::path home, engine::Pacing pacing,
                                          std::shared_ptr<std::atomic<bool>> done) {
  // The flag is shared because a failed ASSERT can leave the test while this coroutine still runs.
  co_await engine::supervise(std::move(app), std::move(home), std::move(pacing));
  *done = true;
}

TEST_F(EngineProcessTest, StartsWithItsCommandLineAndLanguageAndStopsWhenAsked) {
  ::setenv("LANG", "sv_SE.UTF-8", 1);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  testing::internal::CaptureStderr();
  auto done = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn(rt_.executor(), supervise_then_flag(app_, home_, {}, done));
  // The record must exist before socket_path() reads it, hence the order of the two conditions.
  ASSERT_TRUE(
      testsupport::eventually([&] { return fs::exists(home_ / "standin-start.json") && fs::exists(socket_path()); }));

  json start = read_json_file(home_ / "standin-start.json");
  EXPECT_EQ(start["argv"], json({"--home", home_.string(), "--secrets-service", "tovra-app", "--link-cli"}));
  // The encoding is dropped and the underscore becomes a hyphen: sv_SE.UTF-8 gives sv-SE.
  EXPECT_EQ(start["TOVRA_SYSTEM_LANGUAGE"], "sv-SE");

  engine_->stop(5s);
  EXPECT_TRUE(engine_->is_stopping());
  ASSERT_TRUE(testsupport::eventually([&] { return done->load(); }));
  // An engine that ends cleanly when asked is no news on standard error.
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("engine exited"), std::string::npos) << printed;
}

TEST_F(EngineProcessTest, WithoutALanguageAnInheritedValuePassesThrough) {
  ::setenv("LANG", "C", 1);
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("TOVRA_SYSTEM_LANGUAGE", "xx", 1);
  // The variable is unset right after spawn returns, so the test relies on the child having its
  // environment by then.
  auto run = engine_->spawn(app_, home_);
  ::unsetenv("TOVRA_SYSTEM_LANGUAGE");
  ASSERT_TRUE(run && *run);
  ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(home_ / "standin-start.json"); }));
  EXPECT_EQ(read_json_file(home_ / "standin-start.json")["TOVRA_SYSTEM_LANGUAGE"], "xx");
  ::setenv("LANG", "C.UTF-8", 1);
}

TEST_F(EngineProcessTest, CopiesStandardErrorButNotStandardOutput) {
  configure({{"on_start", {{"stderr", {"first line", "wörld"}}, {"stdout", {"not for the shell"}}, {"exit", 3}}}});
  // Both streams are captured before the start, so text the child wrote straight to an inherited
  // stream would show up too.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto run = engine_->spawn(app_, home_);
  ASSERT_TRUE(run && *run);
  auto status = testsupport::run_sync(
      rt_, (*run)->wait_for_exit([](std::string line) { std::fprintf(stderr, "engine: %s\n", line.c_str()); }));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.signal.has_value());
  EXPECT_NE(err.find("engine: first line\n"), std::string::npos) << err;
  EXPECT_NE(err.find("engine: wörld\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("not for the shell"), std::string::npos);
  EXPECT_EQ(out.find("not for the shell"), std::string::npos);
}

TEST_F(EngineProcessTest, AnEngineThatIgnoresShutdownIsKilledAfterTheGrace) {
  configure({{"on_start", {{"ignore_shutdown", true}}}});
  testing::internal::CaptureStderr();
  auto done = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn(rt_.executor(), supervise_then_flag(app_, home_, {}, done));
  ASSERT_TRUE(
      testsupport::eventually([&] { return fs::exists(home_ / "standin-start.json") && fs::exists(socket_path()); }));
  engine_->stop(300ms);
  ASSERT_TRUE(testsupport::eventually([&] { return done->load(); }));
  const std::string printed = testing::internal::GetCapturedStderr();
  // A killed process has a signal and no exit code; 9 is SIGKILL, sent once the 300 ms grace has
  // run out.
  EXPECT_NE(printed.find("engine exited: code none, signal 9"), std::string::npos) << printed;
}

// An engine that ends on its own is news even with code 0: it is started again.
TEST_F(EngineProcessTest, AnEngineThatEndsOnItsOwnIsReportedWhateverItsCode) {
  configure({{"on_start", {{"exit", 0}}}});
  engine::Pacing pacing;
  engine::Engine* engine = engine_;
  // The supervisor sleeps between runs, so stopping here ends the loop after one exit that nobody
  // asked for. The co_return makes the lambda a coroutine.
  pacing.sleep = [engine](engine::Clock::duration) -> asio::awaitable<void> {
    engine->stop(100ms);
    co_return;
  };
  testing::internal::CaptureStderr();
  auto done = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn(rt_.executor(), supervise_then_flag(app_, home_, pacing, done));
  ASSERT_TRUE(testsupport::eventually([&] { return done->load(); }));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("engine exited: code 0, signal none"), std::string::npos) << printed;
}

// A fake clock: sleeping advances it, and chosen runs last long.
struct FakeTime {
  // Guards the fields below, which the runtime's threads change and the test's own thread reads.
  std::mutex mutex;
  engine::Clock::time_point now{};
  int now_calls = 0;
  std::vector<engine::Clock::duration> run_lengths;
  std::vector<engine::Clock::duration> sleeps;
};

TEST_F(EngineProcessTest, RestartsWithAGrowingBackOffThatALongRunResets) {
  configure({{"on_start", {{"exit", 1}}}});
  auto time = std::make_shared<FakeTime>();
  time->run_lengths = {0s, 0s, 0s, 45s, 0s, 0s};
  const std::size_t wanted = 6;
  engine::Pacing pacing;
  pacing.now = [time] {
    std::lock_guard lock(time->mutex);
    // Calls alternate between a run's start and its end; a run's end is its start plus its length.
    const int call = time->now_calls++;
    // Odd calls are ends: call 7 ends run 3, counted from 0, and moves the clock by 45 s. Past the
    // list, runs take no time.
    if (call % 2 == 1 && static_cast<std::size_t>(call / 2) < time->run_lengths.size())
      time->now += time->run_lengths[call / 2];
    return time->now;
  };
  engine::Engine* engine = engine_;
  pacing.sleep = [time, engine, wanted](engine::Clock::duration d) -> asio::awaitable<void> {
    bool enough;
    {
      // The lock covers just the bookkeeping and is released before stop, so a slow stop cannot
      // block the clock or the test.
      std::lock_guard lock(time->mutex);
      time->sleeps.push_back(d);
      time->now += d;
      enough = time->sleeps.size() >= wanted;
    }
    if (enough) engine->stop(100ms);
    co_return;
  };
  testing::internal::CaptureStderr();
  auto done = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn(rt_.executor(), supervise_then_flag(app_, home_, pacing, done));
  // Six real processes are started, so the wait is generous even though the back-off itself takes
  // no time.
  ASSERT_TRUE(testsupport::eventually([&] { return done->load(); }, 60s));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("engine exited: code 1, signal none"), std::string::npos) << printed;
  std::lock_guard lock(time->mutex);
  using ms = std::chrono::milliseconds;
  // Three instant exits double the delay from 250 to 1000 ms. The 45 s run resets it before its
  // own delay is chosen, so the fourth sleep is 250 again.
  EXPECT_EQ(time->sleeps,
            (std::vector<engine::Clock::duration>{ms(250), ms(500), ms(1000), ms(250), ms(500), ms(1000)}));
}

TEST(BackOffSchedule, AnEngineThatAlwaysCrashesStartsAtTheseTimes) {
  // Start times when each run takes no time at all.
  std::vector<long> starts{0};
  long at = 0;
  // Delays double from 250 ms to 16000 for n = 6; n = 7 would give 32000 but is held at 30000, as
  // is n = 8, hence the last two steps of 30 s.
  for (std::uint32_t n = 0; n < 9; ++n) {
    at += std::chrono::duration_cast<std::chrono::milliseconds>(engine::backoff(n)).count();
    starts.push_back(at);
  }
  EXPECT_EQ(starts, (std::vector<long>{0, 250, 750, 1750, 3750, 7750, 15750, 31750, 61750, 91750}));
}

TEST(EnginePoisoned, NoStartAndNoStop) {
  runtime::Runtime rt(1);
  auto app = testsupport::test_handle(rt);
  engine::Engine engine(fs::path(TOVRA_BIN_DIR) / "Tovra");
  engine.poison_for_test();
  auto run = engine.spawn(app, "/tmp");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "poisoned lock: another task failed inside");
  // A poisoned engine reports itself as stopping, although nobody has called stop yet.
  EXPECT_TRUE(engine.is_stopping());
  // Nothing is asserted afterwards: the call passes by returning without a throw or a hang.
  engine.stop();
}

TEST(EngineMissing, AStartFailureNamesTheSidecar) {
  runtime::Runtime rt(1);
  auto app = testsupport::test_handle(rt);
  engine::Engine engine("/nonexistent/Tovra");
  auto run = engine.spawn(app, "/tmp");
  ASSERT_FALSE(run);
  // The failure comes back as an error value, and just the path is checked, which leaves the rest
  // of the wording free.
  EXPECT_NE(run.error().find("/nonexistent/Tovra"), std::string::npos);
}

}  // namespace
