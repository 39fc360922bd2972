/*
 * Tests the runtime's blocking pool and task spawning, then small helpers of the core, the engine
 * and the system language. The threaded tests order events with promises: a job reports that it
 * has started, the test checks the pool while the job is held, then releases it. Most waits on
 * tasks carry a limit of 30 or 60 seconds, so a lost wake-up there fails the test instead of
 * hanging it.
 */
#include "runtime/runtime.hpp"
#include "core/guarded.hpp"
#include "core/main_window.hpp"
#include "engine/engine.hpp"
#include "support/async.hpp"
#include "system_language/system_language.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(BlockingPool, GrowsSoNoJobWaitsForAnother) {
  runtime::BlockingPool pool;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> started{0};
  std::promise<void> all_started;
  for (int i = 0; i < 5; ++i) {
    pool.submit([&, released] {
      // The count reaches five in one job only, so the promise is set once; setting it again would
      // throw.
      if (++started == 5) all_started.set_value();
      released.wait();
    });
  }
  // Five jobs that each wait for the others can only all start on five threads.
  all_started.get_future().wait();
  EXPECT_GE(pool.threads(), 5u);
  release.set_value();
}

TEST(BlockingPool, AnswersNothingWhenTheWorkDies) {
  runtime::Runtime rt(1);
  auto outcome = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<std::pair<std::optional<int>, std::optional<int>>> {
        auto good = co_await runtime::on_blocking_pool(rt.blocking(), [] { return 7; });
        // The exception ends in the pool: the waiting coroutine resumes with an empty optional and
        // goes on to its co_return.
        auto dead = co_await runtime::on_blocking_pool(rt.blocking(), []() -> int { throw std::runtime_error("x"); });
        co_return std::pair{good, dead};
      },
      asio::use_future);
  auto [good, dead] = outcome.get();
  EXPECT_EQ(good, 7);
  EXPECT_FALSE(dead.has_value());
}

asio::awaitable<void> takes_the_lock(std::mutex* table, std::promise<bool>* took) {
  // Trying the lock reports a task started inside its spawner as false. A plain lock would be
  // taken twice on one thread, which is undefined for std::mutex.
  std::unique_lock lock(*table, std::try_to_lock);
  took->set_value(lock.owns_lock());
  co_return;
}

asio::awaitable<void> spawns_holding_the_lock(std::mutex* table, std::promise<bool>* took, bool abort_at_once) {
  auto executor = co_await asio::this_coro::executor;
  // Held until the coroutine ends. Nothing is awaited after this line, so the mutex is released on
  // the thread that took it.
  std::lock_guard lock(*table);
  auto task = runtime::spawn(executor, takes_the_lock(table, took));
  if (abort_at_once) task.abort();
}

// A task spawned from a worker onto that worker's own executor while the spawner holds a lock the
// task takes at once (a page subscription is entered under its table's lock, and its forwarding
// ends at once when the engine has gone): it starts once the spawner has let go, aborted or not.
TEST(Spawn, ATaskStartsAfterItsSpawnerHasReturnedNotInsideIt) {
  for (const bool abort_at_once : {false, true}) {
    SCOPED_TRACE(abort_at_once ? "aborted at once" : "left to run");
    runtime::Runtime rt(1);
    std::mutex table;
    std::promise<bool> took;
    auto taken = took.get_future();
    runtime::spawn(rt.executor(), spawns_holding_the_lock(&table, &took, abort_at_once));
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The promise is set in both rounds, so an abort right after spawning must not keep the body
    // from running.
    EXPECT_TRUE(taken.get());
  }
}

TEST(Spawn, AnAbortBeforeTheTaskStartedStillEndsIt) {
  runtime::Runtime rt(1);
  std::promise<bool> ended;
  auto result = ended.get_future();
  // The promise comes in as a parameter, which is copied into the coroutine's frame; a capture
  // would live in the lambda object instead.
  auto waits = [](std::promise<bool>* ended) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // use_tuple returns the error as a value where the default would throw, so the next line runs
    // after a cancelled wait too. With an hour on the timer, only the abort can end it in time.
    auto [error] = co_await timer.async_wait(runtime::use_tuple);
    ended->set_value(error == asio::error::operation_aborted);
  };
  std::promise<void> spawned;
  asio::post(rt.executor(), [&] {
    // On the executor's own thread: the abort comes before the task has started.
    runtime::spawn(rt.executor(), waits(&ended)).abort();
    spawned.set_value();
  });
  spawned.get_future().wait();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(Guarded, PoisonsWhenAnExceptionEscapes) {
  core::Guarded<int> value(1);
  EXPECT_EQ(value.with([](int& v) { return ++v; }), 2);
  // The exception still reaches the caller, but it poisons the value: the harmless call below is
  // answered with an error.
  EXPECT_THROW((void)value.with([](int&) -> int { throw std::runtime_error("inside"); }), std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  auto after = value.with([](int& v) { return v; });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
}

TEST(MainWindow, ShowingGoesThroughTheWayTheAppManaged) {
  runtime::Runtime rt(1);
  auto app = testsupport::test_handle(rt);
  // Before the app manages its way (a test with no window), showing is a no-op.
  core::show_main_window(app);
  std::vector<std::string> shown;
  app.manage(
      std::make_shared<core::MainWindow>(core::MainWindow{[&](const core::Handle& with, const std::string& activation) {
        // The module's own handle reaches the app's way: it finds the same managed state.
        EXPECT_EQ(with.try_state<core::MainWindow>(), app.try_state<core::MainWindow>());
        shown.push_back(activation);
      }}));
  core::show_main_window(app);
  core::show_main_window(app, "token-2");
  // The call made before manage left no entry, and a call without a token passes an empty one.
  EXPECT_EQ(shown, (std::vector<std::string>{"", "token-2"}));
}

TEST(Backoff, DoublesFromAQuarterSecondUpToThirtySeconds) {
  using std::chrono::milliseconds;
  // The delay is 250 ms times 2 to the power n: 6 gives 16000, and 7 would give 32000 and is held
  // at 30000. The entries from 31 up are where a plain shift or product would overflow.
  const std::pair<std::uint32_t, long> table[] = {
      {0, 250},   {1, 500},   {2, 1000},   {3, 2000},   {4, 4000},     {5, 8000},          {6, 16000},
      {7, 30000}, {8, 30000}, {31, 30000}, {32, 30000}, {1000, 30000}, {UINT32_MAX, 30000}};
  for (auto [n, ms] : table) EXPECT_EQ(engine::backoff(n), milliseconds(ms)) << n;
}

TEST(EngineCommandLine, FixedArgumentsWithTheHomeAsGiven) {
  // The home is passed on as written, with its ".." not resolved.
  EXPECT_EQ(engine::sidecar_args("relative/../home"),
            (std::vector<std::string>{"--home", "relative/../home", "--secrets-service", "tovra-app", "--link-cli"}));
  EXPECT_EQ(engine::sidecar_path().filename(), "Tovra");
  EXPECT_EQ(engine::describe({0, std::nullopt}), "code 0, signal none");
  EXPECT_EQ(engine::describe({std::nullopt, 9}), "code none, signal 9");
}

TEST(SystemLanguage, FirstPreferredLanguageAsATag) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  // LC_ALL goes before LC_MESSAGES, and that before LANG, while an empty LANGUAGE is passed over.
  // From "de_AT:de:en" the first entry is used; the encoding and "@euro" are cut off and the
  // underscore becomes a hyphen. C and POSIX name no language.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "sv_SE.UTF-8"}}, "sv-SE"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANGUAGE", "de_AT:de:en"}, {"LANG", "sv_SE.UTF-8"}}, "de-AT"},
      {{{"LANGUAGE", ""}, {"LC_MESSAGES", "fr_FR@euro"}, {"LANG", "sv_SE.UTF-8"}}, "fr-FR"},
      {{{"LC_ALL", "nb_NO.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, "nb-NO"},
      {{{"LC_ALL", "en"}}, "en"},
  };
  for (const auto& c : cases) {
    // Answers as getenv does, with null for an unset name, so the cases leave the process's own
    // environment alone.
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(system_language::from_environment(lookup), c.expected);
  }
}

}  // namespace

namespace {

TEST(BlockingPool, AtItsCeilingJobsWaitInTheQueueInsteadOfGettingThreads) {
  runtime::BlockingPool pool(3);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    pool.submit([&, released] {
      released.wait();
      ++done;
    });
  }
  EXPECT_LE(pool.threads(), 3u);
  // At most three of the 200 jobs can be running and all of them are held, so at least 197 are
  // still queued.
  EXPECT_GE(pool.waiting(), 197u);
  release.set_value();
  ASSERT_TRUE(testsupport::eventually([&] { return done == 200; }));
  EXPECT_LE(pool.threads(), 3u);
}

TEST(BlockingPool, ShuttingDownCancelsRunningWorkDropsWaitingWorkAndWaitsOnlyUpToItsLimit) {
  runtime::BlockingPool pool(1);
  std::atomic<bool> saw_cancel{false};
  std::promise<void> started;
  pool.submit([&] {
    started.set_value();
    while (!runtime::BlockingPool::cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_cancel = true;
  });
  bool waiting_ran = false;
  pool.submit([&] { waiting_ran = true; });
  // Without this wait the first job might itself still be queued when the pool shuts down, and be
  // dropped before it could see the cancel.
  started.get_future().wait();
  EXPECT_FALSE(runtime::BlockingPool::cancelled()) << "outside the pool nothing is cancelled";
  EXPECT_TRUE(pool.shut_down(std::chrono::seconds(60)));
  EXPECT_TRUE(saw_cancel);
  EXPECT_FALSE(waiting_ran);
  bool late_ran = false;
  // After shutting down, a submitted job is neither run nor given a thread.
  pool.submit([&] { late_ran = true; });
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_FALSE(late_ran);

  // A job that ignores the request to stop only holds shut_down up to its limit.
  runtime::BlockingPool stubborn(1);
  auto stuck = std::make_shared<std::promise<void>>();
  auto stuck_done = stuck->get_future().share();
  std::promise<void> stuck_started;
  // The future is copied in because this job may outlive shut_down. stuck_started is used only
  // while the test still waits for it.
  stubborn.submit([stuck_done, &stuck_started] {
    stuck_started.set_value();
    stuck_done.wait();
  });
  stuck_started.get_future().wait();
  EXPECT_FALSE(stubborn.shut_down(std::chrono::milliseconds(50)));
  stuck->set_value();
}

TEST(BlockingPool, WorkDroppedUnrunResumesItsWaiterWithNothing) {
  runtime::Runtime rt(1);
  ASSERT_TRUE(rt.blocking().shut_down(std::chrono::seconds(60)));
  auto outcome = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<std::optional<int>> {
        // The work is dropped here, and the coroutine must still be resumed, or it would wait
        // forever.
        co_return co_await runtime::on_blocking_pool(rt.blocking(), [] { return 7; });
      },
      asio::use_future);
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(outcome.get().has_value());
}

TEST(EngineErrorLines, SplitsLinesAcrossReadsAndCutsOverlongOnes) {
  std::vector<std::string> lines;
  engine::ErrorLines split([&](std::string line) { lines.push_back(std::move(line)); }, 8);
  // "on" and "e" join into one line, and the overlong one keeps its first 8 bytes, "three-is",
  // with the rest dropped up to its line feed. The \xff becomes U+FFFD, and "last", which has no
  // line feed, comes out only through finish.
  for (std::string_view bytes : {"on", "e\ntw", "o\n\nthree", "-is-far-too-long\nfour", "\xff\n", "last"})
    split.take(bytes);
  split.finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three-is", "four\xef\xbf\xbd", "last"}));
}

}  // namespace
