#include "system/stores/store_worker.hpp"

#include "eds/calls.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace system_requests;
using stores::StoreWorker;

struct FakeStore {
  int made;
  std::vector<int> seen;
};

struct Made {
  std::atomic<int> stores{0};
  std::atomic<bool> allowed{false};
};

std::unique_ptr<StoreWorker<FakeStore>> start(Made& made) {
  return StoreWorker<FakeStore>::start(
      "Calendar",
      [&made] {
        return std::make_unique<FakeStore>(FakeStore{++made.stores, {}});
      },
      [&made](FakeStore&) { return made.allowed.load(); });
}

TEST(StoreWorker, RunsJobsOneAtATimeInTheOrderSent) {
  Made made;
  auto worker = start(made);
  // The first job holds the worker until the others are queued behind it.
  std::promise<void> release, started;
  auto held = std::async(std::launch::async, [&] {
    return worker->run([&](FakeStore& store) -> Outcome {
      started.set_value();
      release.get_future().wait();
      store.seen.push_back(0);
      return json(0);
    });
  });
  started.get_future().wait();
  std::vector<std::future<Outcome>> later;
  std::atomic<int> running{0}, most{0};
  for (int i = 1; i <= 5; ++i) {
    later.push_back(std::async(std::launch::async, [&, i] {
      return worker->run([&, i](FakeStore& store) -> Outcome {
        most = std::max(most.load(), ++running);
        store.seen.push_back(i);
        --running;
        return json(store.seen);
      });
    }));
    // Each job is queued before the next one is sent.
    while (worker->pending() != static_cast<std::size_t>(i)) std::this_thread::yield();
  }
  release.set_value();
  EXPECT_EQ(held.get().value(), json(0));
  for (auto& f : later) EXPECT_TRUE(f.get().has_value());
  auto seen = worker->run([](FakeStore& store) -> Outcome { return json(store.seen); });
  EXPECT_EQ(seen.value(), json::parse("[0, 1, 2, 3, 4, 5]"));
  EXPECT_EQ(most.load(), 1);
}

TEST(StoreWorker, AJobThatThrowsIsAnsweredAndTheWorkerLivesOn) {
  Made made;
  auto worker = start(made);
  auto thrown = worker->run([](FakeStore&) -> Outcome { throw std::runtime_error("index out of range"); });
  EXPECT_EQ(thrown.error(), Failure::problem("Calendar stopped before answering: index out of range"));
  auto odd = worker->run([](FakeStore&) -> Outcome { throw 42; });
  EXPECT_EQ(odd.error(), Failure::problem("Calendar stopped before answering: something went wrong"));
  auto next = worker->run([](FakeStore&) -> Outcome { return json("fine"); });
  EXPECT_EQ(next.value(), json("fine"));
  auto failure = worker->run([](FakeStore&) -> Outcome { return std::unexpected(Failure::denied()); });
  EXPECT_EQ(failure.error(), Failure::denied());
}

TEST(StoreWorker, ReplacesTheStoreOnceWhenAccessIsGivenLater) {
  Made made;
  auto worker = start(made);
  auto which = [&] { return worker->run([](FakeStore& store) -> Outcome { return json(store.made); }).value(); };
  EXPECT_EQ(which(), json(1));
  EXPECT_EQ(which(), json(1));
  made.allowed = true;
  EXPECT_EQ(which(), json(2));
  EXPECT_EQ(which(), json(2));
  EXPECT_EQ(made.stores.load(), 2);
}

// A watched store that waits to be ready is not made by looks until it is, and a job makes it at
// once whatever `ready` says; a store that failed to be made is not tried again by every look.
TEST(StoreWorker, AStoreThatWaitsToBeReadyIsMadeByTheFirstLookAfterOrByAJob) {
  const auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  {
    Made made;
    std::atomic<int> asked{0};
    std::atomic<bool> ready{false};
    auto worker = StoreWorker<FakeStore>::start(
        "Contacts",
        [&made] {
          return std::make_unique<FakeStore>(FakeStore{++made.stores, {}});
        },
        [](FakeStore&) { return true; },
        [&] {
          ++asked;
          return ready.load();
        });
    std::atomic<int> looks{0};
    worker->look_every(std::chrono::milliseconds(1), [&](FakeStore&) { ++looks; });
    ASSERT_TRUE(wait_until([&] { return asked >= 3; }));
    EXPECT_EQ(made.stores.load(), 0);
    EXPECT_EQ(looks.load(), 0);
    ready = true;
    ASSERT_TRUE(wait_until([&] { return looks >= 2; }));
    EXPECT_EQ(made.stores.load(), 1);
  }
  {
    Made made;
    auto worker = StoreWorker<FakeStore>::start(
        "Contacts",
        [&made] {
          return std::make_unique<FakeStore>(FakeStore{++made.stores, {}});
        },
        [](FakeStore&) { return true; }, [] { return false; });
    EXPECT_EQ(worker->run([](FakeStore& store) -> Outcome { return json(store.made); }).value(), json(1));
  }
  {
    std::atomic<int> tried{0};
    auto worker = StoreWorker<FakeStore>::start(
        "Contacts",
        [&]() -> std::unique_ptr<FakeStore> {
          ++tried;
          return nullptr;
        },
        [](FakeStore&) { return true; }, [] { return true; });
    worker->look_every(std::chrono::milliseconds(1), [](FakeStore&) {});
    ASSERT_TRUE(wait_until([&] { return tried >= 1; }));
    EXPECT_EQ(worker->run([](FakeStore&) -> Outcome { return json(1); }).error(),
              Failure::problem("Contacts could not be opened."));
    EXPECT_EQ(tried.load(), 2);
  }
}

TEST(StoreWorker, AStoreThatCannotBeMadeIsAProblemNotACrash) {
  auto worker = StoreWorker<FakeStore>::start(
      "Contacts", []() -> std::unique_ptr<FakeStore> { return nullptr; }, [](FakeStore&) { return true; });
  EXPECT_EQ(worker->run([](FakeStore&) -> Outcome { return json(1); }).error(),
            Failure::problem("Contacts could not be opened."));
}

// What the store's clients attach to the thread's default context (a signal of the data server)
// runs while the worker idles, and looks keep coming between jobs.
TEST(StoreWorker, RunsItsOwnContextWhileIdleAndLooksBetweenJobs) {
  Made made;
  made.allowed = true;
  auto worker = start(made);
  std::promise<bool> heard;
  auto heard_future = heard.get_future();
  std::thread::id worker_thread;
  ASSERT_TRUE(worker->run([&](FakeStore&) -> Outcome {
    worker_thread = std::this_thread::get_id();
    GSource* source = g_timeout_source_new(5);
    g_source_set_callback(
        source,
        [](gpointer data) {
          static_cast<std::promise<bool>*>(data)->set_value(true);
          return G_SOURCE_REMOVE;
        },
        &heard, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
    return json(1);
  }));
  ASSERT_EQ(heard_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  std::atomic<int> looks{0};
  std::atomic<bool> looked_on_worker{true};
  worker->look_every(std::chrono::milliseconds(1), [&](FakeStore&) {
    if (std::this_thread::get_id() != worker_thread) looked_on_worker = false;
    ++looks;
  });
  for (int i = 0; i < 600 && looks < 3; ++i) ASSERT_TRUE(worker->run([](FakeStore&) -> Outcome { return json(1); }));
  for (int i = 0; i < 60000 && looks < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(looks.load(), 3);
  EXPECT_TRUE(looked_on_worker);
}

// While a job's call waits on the data server, the reads sent meanwhile are answered beside it, in
// the order sent, from the store as it stands; a change waits its turn, and neither a read nor the
// next change sees a half-done job.
TEST(StoreWorker, ReadsAreAnsweredBesideACallThatWaitsAndChangesWaitTheirTurn) {
  Made made;
  auto worker = start(made);
  using Kind = StoreWorker<FakeStore>::Kind;
  std::promise<void> release, calling;
  auto shared_release = release.get_future().share();
  auto writing = std::async(std::launch::async, [&] {
    return worker->run([&](FakeStore& store) -> Outcome {
      store.seen.push_back(1);  // what this job did before its call
      const bool answered = eds::blocking([&] {
        calling.set_value();
        shared_release.wait();
        return true;
      });
      store.seen.push_back(2);
      return json(answered);
    });
  });
  calling.get_future().wait();
  const auto read = [&] {
    return worker->run(
        [](FakeStore& store) -> Outcome {
          if (!eds::serving_beside()) return json("not beside");
          return json(store.seen);
        },
        Kind::read);
  };
  auto change = std::async(std::launch::async,
                           [&] { return worker->run([](FakeStore& store) -> Outcome { return json(store.seen); }); });
  while (worker->pending() != 1) std::this_thread::yield();
  // Answered while the call waits: the store as the waiting job left it so far.
  EXPECT_EQ(read().value(), json::parse("[1]"));
  EXPECT_EQ(read().value(), json::parse("[1]"));
  EXPECT_EQ(change.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(worker->pending(), 1u);
  release.set_value();
  EXPECT_EQ(writing.get().value(), json(true));
  EXPECT_EQ(change.get().value(), json::parse("[1, 2]"));
  // With no call waiting, a read is a job like any other.
  EXPECT_EQ(read().value(), json("not beside"));
}

// At the app's end every job sent and not answered is answered that the store stopped, at once,
// the one running too; the thread ends when that job returns, and later jobs are refused.
TEST(StoreWorker, StoppingAnswersEveryJobAtOnceAndTheThreadEndsAfterItsJob) {
  Made made;
  auto worker = start(made);
  std::promise<void> release, started;
  auto shared_release = release.get_future().share();
  std::atomic<bool> ran_after{false};
  auto running = std::async(std::launch::async, [&] {
    return worker->run([&](FakeStore&) -> Outcome {
      started.set_value();
      shared_release.wait();
      return json("done");
    });
  });
  started.get_future().wait();
  std::vector<std::future<Outcome>> queued;
  for (int i = 1; i <= 3; ++i) {
    queued.push_back(std::async(std::launch::async, [&] {
      return worker->run([&](FakeStore&) -> Outcome {
        ran_after = true;
        return json(1);
      });
    }));
    while (worker->pending() != static_cast<std::size_t>(i)) std::this_thread::yield();
  }
  const auto stopped = Failure::problem("Calendar stopped before answering.");
  EXPECT_FALSE(worker->stop(std::chrono::milliseconds(0)));  // its job still runs
  EXPECT_EQ(running.get().error(), stopped);
  for (auto& one : queued) EXPECT_EQ(one.get().error(), stopped);
  EXPECT_EQ(worker->run([](FakeStore&) -> Outcome { return json(1); }).error(), stopped);
  release.set_value();
  EXPECT_TRUE(worker->stop(std::chrono::seconds(60)));
  EXPECT_FALSE(ran_after);
}

// The app ends while the store is being made for a job: the job is answered "stopped" at once and
// its body never runs once the store is there, as its caller and what it refers to are gone.
TEST(StoreWorker, AJobStoppedWhileItsStoreOpensIsNeverRun) {
  std::promise<void> release, making;
  auto shared_release = release.get_future().share();
  auto worker = StoreWorker<FakeStore>::start(
      "Contacts",
      [&] {
        making.set_value();
        shared_release.wait();
        return std::make_unique<FakeStore>(FakeStore{1, {}});
      },
      [](FakeStore&) { return true; }, [] { return false; });
  std::atomic<bool> ran{false};
  auto sent = std::async(std::launch::async, [&] {
    return worker->run([&](FakeStore&) -> Outcome {
      ran = true;
      return json(1);
    });
  });
  making.get_future().wait();  // the job was taken and opens the store
  EXPECT_FALSE(worker->stop(std::chrono::milliseconds(0)));
  EXPECT_EQ(sent.get().error(), Failure::problem("Contacts stopped before answering."));
  release.set_value();
  EXPECT_TRUE(worker->stop(std::chrono::seconds(60)));
  EXPECT_FALSE(ran);
}

}  // namespace

namespace {

// A job whose change is on its way to the data server when the app ends: its caller hears that the
// change may still be made, and whether it is taken back at the next start; what was to follow its
// own answer never runs. One that answers itself runs it first, so it has run when the caller hears.
TEST(StoreWorker, AChangeOnItsWayWhenTheAppEndsIsSaidSo) {
  struct Case {
    std::optional<bool> taken_back;  // none: nothing sent
    const char* heard;
  };
  const Case cases[] = {
      {std::nullopt, "Calendar stopped before answering."},
      {true,
       "Calendar stopped before answering. The change may still be made; the app takes it back when it starts "
       "again."},
      {false, "Calendar stopped before answering. The change may have been made."},
  };
  for (const auto& c : cases) {
    Made made;
    auto worker = start(made);
    std::promise<void> release, sent;
    auto shared_release = release.get_future().share();
    std::atomic<bool> followed{false};
    auto running = std::async(std::launch::async, [&] {
      return worker->run([&](FakeStore&) -> Outcome {
        if (c.taken_back) stores::change_on_its_way(*c.taken_back);
        stores::once_answered([&] { followed = true; });
        sent.set_value();
        shared_release.wait();
        return json("made");
      });
    });
    sent.get_future().wait();
    EXPECT_FALSE(worker->stop(std::chrono::milliseconds(0)));
    EXPECT_EQ(running.get().error(), Failure::problem(c.heard));
    release.set_value();
    EXPECT_TRUE(worker->stop(std::chrono::seconds(60)));
    EXPECT_FALSE(followed) << c.heard;
  }
  Made made;
  auto worker = start(made);
  std::atomic<bool> followed{false};
  const auto answered = worker->run([&](FakeStore&) -> Outcome {
    stores::change_on_its_way(true);
    stores::once_answered([&] { followed = true; });
    return json("made");
  });
  EXPECT_TRUE(followed);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, json("made"));
  // Off a worker's job, it follows at once.
  bool at_once = false;
  stores::once_answered([&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

}  // namespace
