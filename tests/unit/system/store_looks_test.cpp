// A store worker at rest sleeps: it looks at its store when something happened (a job, a signal
// on its context, word of a file's change) and on a timer only while the store asks for one.

#include "support/async.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/store_worker.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>

namespace {

using namespace system_requests;
using namespace system_requests::stores;
using namespace std::chrono_literals;
using testsupport::eventually;
using Clock = std::chrono::steady_clock;

TEST(StoreLooks, WhenAnIdleWorkerLooksNext) {
  const Clock::time_point t0{};
  const auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
  struct Case {
    const char* what;
    Clock::time_point now;
    std::optional<Clock::time_point> last;
    bool due, stirred;
    std::optional<Clock::time_point> timed;
    LookPlan plan;
  };
  const Case cases[] = {
      {"nothing happened and nothing is owed: sleep without a timer",
       at(5000ms),
       at(0ms),
       false,
       false,
       std::nullopt,
       {}},
      {"the first look", at(0ms), std::nullopt, true, false, std::nullopt, {true, std::nullopt}},
      {"news long after the last look: at once", at(5000ms), at(0ms), false, true, std::nullopt, {true, std::nullopt}},
      {"news right after a look: once the pace is over", at(200ms), at(0ms), false, true, std::nullopt, {false, 800ms}},
      {"a store waiting out a pause: when it ends", at(1000ms), at(0ms), false, false, at(5000ms), {false, 4000ms}},
      {"news during a pause: the sooner of the two", at(500ms), at(0ms), false, true, at(5000ms), {false, 500ms}},
      {"a pause over: at once", at(5000ms), at(0ms), false, false, at(5000ms), {true, std::nullopt}},
      {"news before any look: at once", at(10ms), std::nullopt, false, true, std::nullopt, {true, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_look(c.now, c.last, 1000ms, c.due, c.stirred, c.timed), c.plan);
  }
}

struct FakeStore {
  std::atomic<bool> owes{false};
};

// Looks come with each kind of news: a job, a signal on the worker's context, word from outside;
// and on the timer while the store asks for it.
TEST(StoreLooks, NewsBringsALookAndTheTimerRunsOnlyWhileTheStoreAsks) {
  auto worker = StoreWorker<FakeStore>::start(
      "Calendar", [] { return std::make_unique<FakeStore>(); }, [](FakeStore&) { return true; });
  std::atomic<int> looks{0};
  worker->look_when_stirred([&](FakeStore&) { ++looks; },
                            [](FakeStore& store) { return store.owes ? std::optional(1ms) : std::nullopt; }, 1ms);
  ASSERT_TRUE(eventually([&] { return looks >= 1; }));

  int before = looks;
  ASSERT_TRUE(worker->run([](FakeStore&) -> Outcome { return json(1); }));
  ASSERT_TRUE(eventually([&] { return looks > before; })) << "after a job";

  // A signal of the store's clients: a source on the worker's own context, fired after the job.
  // It notes the looks so far as it fires, on the worker's thread, so the look it brings is the next.
  struct Signal {
    std::atomic<int>* looks;
    std::atomic<int> at{-1};
  } signal_seen{&looks};
  ASSERT_TRUE(worker->run([&](FakeStore&) -> Outcome {
    GSource* signal = g_timeout_source_new(20);
    g_source_set_callback(
        signal,
        [](gpointer data) {
          auto* seen = static_cast<Signal*>(data);
          seen->at = seen->looks->load();
          return G_SOURCE_REMOVE;
        },
        &signal_seen, nullptr);
    g_source_attach(signal, g_main_context_get_thread_default());
    g_source_unref(signal);
    return json(1);
  }));
  ASSERT_TRUE(eventually([&] { return signal_seen.at >= 0; }));
  ASSERT_TRUE(eventually([&] { return looks > signal_seen.at; })) << "after a signal";

  before = looks;
  worker->stir();
  ASSERT_TRUE(eventually([&] { return looks > before; })) << "after word from outside";

  // While the store owes something, it is looked at again and again without any news.
  ASSERT_TRUE(worker->run([](FakeStore& store) -> Outcome {
    store.owes = true;
    return json(1);
  }));
  before = looks;
  ASSERT_TRUE(eventually([&] { return looks > before + 5; })) << "while owing";
}

// A store on a server is looked at on a timer only while the person allowed it and it could not
// be opened (a retry each pause); open, it says itself.
TEST(StoreLooks, AStoreNotOpenAsksForALookOnlyOnceAllowed) {
  ChangeFeed feed;
  bool there = false;
  bool allowed = false;
  ReopenedStore::Unopened unopened;
  unopened.look_opens = [&] { return allowed; };
  ReopenedStore store(
      [&]() -> std::expected<std::unique_ptr<RecordStore>, std::string> {
        if (!there) return std::unexpected("not there");
        auto made = SqliteRecordStore::in_memory(feed);
        if (!made) return std::unexpected(made.error());
        return std::make_unique<SqliteRecordStore>(std::move(*made));
      },
      unopened, 5s);
  EXPECT_EQ(store.next_look(), std::nullopt);  // not allowed: only a job can change that
  allowed = true;
  EXPECT_EQ(store.next_look(), std::optional(5000ms));  // allowed, not open: tried after a pause
  there = true;
  ASSERT_TRUE(store.changed_elsewhere());
  ASSERT_TRUE(store.opened());
  EXPECT_EQ(store.next_look(), std::nullopt);  // open: the open store's own answer
}

}  // namespace
