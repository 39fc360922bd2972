// Each service opens its own store: the workers call the opening the service gives, in the stores'
// folder, and know no service by name.

#include "system/reminders/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/stored_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>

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

// The Reminders row is handed its store by the table; a row made without one says so rather than
// keeping reminders in a file of ours.
TEST(ServiceStores, ARemindersRowGivenNoStoreSaysItCannotBeOpened) {
  char pattern[] = "/tmp/tovra-own-stores-XXXXXX";
  use_folder(::mkdtemp(pattern));
  reminders::Options options;
  options.ask = [](const StoredService&) { return std::optional<bool>(true); };
  EXPECT_EQ(value_of(reminders::call("list_lists", json::object(), options)),
            ValueOutcome(std::unexpected(Failure::problem("Reminders could not be opened."))));
  EXPECT_FALSE(std::filesystem::exists(folder() / "access.sqlite"));
  std::filesystem::remove_all(folder());
}

}  // namespace
