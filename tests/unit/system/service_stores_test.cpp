// Each service opens its own store: the workers call the opening the service gives, in the stores'
// folder, and know no service by name.

#include "eds/eds.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/stored_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace system_requests;
using namespace system_requests::stores;

std::mutex sites_mutex;
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> site_seen;  // folder, file

// A service's own opening: its file, with a mark of whose opening made it.
std::unique_ptr<RecordStore> open_marked(StoreSite site) {
  {
    std::lock_guard lock(sites_mutex);
    site_seen.emplace(site.folder, site.file);
  }
  auto store = SqliteRecordStore::open(site.file);
  if (!store || !store->apply({Record{"opened-by", "its-service", "", std::nullopt, std::nullopt, json::object()}}))
    return nullptr;
  return std::make_unique<SqliteRecordStore>(std::move(*store));
}

TEST(ServiceStores, EachWorkerOpensTheStoreItsServiceGives) {
  char pattern[] = "/tmp/tovra-own-stores-XXXXXX";
  use_folder(::mkdtemp(pattern));
  static constexpr StoredService marked{"marked-test", "Marked", "marked-test.sqlite", &open_marked};
  static constexpr StoredService given_none{"none-test", "Given None", "none-test.sqlite", &no_store};
  static constexpr StoredService in_a_file{"file-test", "Filed", "file-test.sqlite"};
  struct Case {
    const StoredService* service;
    ValueOutcome answer;
  };
  const Case cases[] = {
      {&marked, json(true)},
      // No opening given: the store cannot be had, and no file store stands in for it.
      {&given_none, std::unexpected(Failure::problem("Given None could not be opened."))},
      // None at all: the records are in the service's file.
      {&in_a_file, json(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service->name);
    const auto answer = on_store(*c.service, [](RecordStore& store) -> Outcome {
      auto mark = store.get("opened-by", "its-service");
      if (!mark) return std::unexpected(Failure::problem(mark.error()));
      return json(mark->has_value());
    });
    EXPECT_EQ(value_of(answer), c.answer);
  }
  std::lock_guard lock(sites_mutex);
  ASSERT_TRUE(site_seen);
  EXPECT_EQ(site_seen->first, folder());
  EXPECT_EQ(site_seen->second, folder() / "marked-test.sqlite");
  std::filesystem::remove_all(folder());
}

// A write's call waits on the data server when the app ends. The end lets the call go, and the
// ending thread then waits (as a loaded computer may keep it) until the job has had the chance to
// answer the time-out its call now fails with: the job's caller still hears that the store
// stopped and the change may be made. Ends the process with 0 when so.
[[noreturn]] void end_while_a_write_waits() {
  char pattern[] = "/tmp/tovra-own-stores-XXXXXX";
  use_folder(::mkdtemp(pattern));
  static constexpr StoredService in_a_file{"waiting-test", "Filed", "waiting-test.sqlite"};
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool let_go = false;
    std::optional<Outcome> heard;
  } shared;
  std::thread caller([&shared] {
    auto answer = on_store(in_a_file, [&shared](RecordStore&) -> Outcome {
      eds::Deadline deadline(std::chrono::minutes(1));
      change_on_its_way(true);
      const auto on_cancelled = +[](GCancellable*, gpointer data) {
        auto& shared = *static_cast<Shared*>(data);
        std::unique_lock lock(shared.mutex);
        shared.let_go = true;
        shared.changed.notify_all();
        shared.changed.wait_for(lock, std::chrono::seconds(5), [&] { return shared.heard.has_value(); });
      };
      // Not disconnected: that would wait for the handler, which waits for this job.
      (void)g_cancellable_connect(deadline.cancellable(), G_CALLBACK(on_cancelled), &shared, nullptr);
      {
        std::unique_lock lock(shared.mutex);
        shared.waiting = true;
        shared.changed.notify_all();
        // Bounded, so that an end that never lets the call go fails rather than hangs.
        shared.changed.wait_for(lock, std::chrono::minutes(1), [&] { return shared.let_go; });
      }
      return std::unexpected(Failure::problem("the data server did not answer in time"));
    });
    std::lock_guard lock(shared.mutex);
    shared.heard = std::move(answer);
    shared.changed.notify_all();
  });
  {
    std::unique_lock lock(shared.mutex);
    if (!shared.changed.wait_for(lock, std::chrono::minutes(1), [&] { return shared.waiting; })) {
      std::fprintf(stderr, "the job never started\n");
      std::_Exit(2);
    }
  }
  const bool ended = stop_workers(std::chrono::seconds(10));
  caller.join();
  const std::string text = shared.heard && !*shared.heard ? shared.heard->error().text : "(an answer)";
  std::fprintf(stderr, "heard: %s\n", text.c_str());
  std::filesystem::remove_all(folder());
  std::exit(ended && text == stopped_text("Filed", OnItsWay::taken_back) ? 0 : 1);
}

// In a process of its own: the app's end lasts for the process.
TEST(ServiceStoresDeathTest, TheAppsEndAnswersAWriteOnItsWayBeforeLettingItsCallGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_while_a_write_waits(), ::testing::ExitedWithCode(0), "heard: Filed stopped before answering");
}

}  // namespace
