// The store files are plain SQLite files that another program may open beside the shell: whatever
// that program reads or writes, the shell's writes stay, the other's writes are seen, and the shell
// hears of them while it idles.
#include "support/file_locks.hpp"
#include "support/hostile_files.hpp"
#include "support/outside_sqlite.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/record_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace system_requests;
using namespace system_requests::stores;
using testsupport::outside_sqlite;

std::filesystem::path made_folder() {
  char pattern[] = "/tmp/tovra-shared-XXXXXX";
  return ::mkdtemp(pattern);
}

class SharedStoreFiles : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder); }
  const std::filesystem::path folder = made_folder();
  const std::filesystem::path file = folder / GetParam();
};

TEST_P(SharedStoreFiles, AnotherProgramReadingOrWritingLosesNothing) {
  {
    auto store = SqliteRecordStore::open(file);
    ASSERT_TRUE(store.has_value()) << store.error();
    ASSERT_TRUE(store->apply({Record{"event", "a"}}));
    // A second connection of the shell, as an access check opens.
    auto second = SqliteRecordStore::open(file);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(store->changed_elsewhere().value());
    EXPECT_TRUE(testsupport::holds_lock(file));

    // A reader that comes and goes must not take the file for unused and fold the log away.
    EXPECT_EQ(outside_sqlite(file, "SELECT count(*) FROM records"), "1");
    ASSERT_TRUE(store->apply({Record{"event", "b"}}));
    ASSERT_TRUE(second->apply({Record{"event", "c"}}));
    EXPECT_EQ(outside_sqlite(file, "SELECT count(*) FROM records"), "3");

    ASSERT_EQ(outside_sqlite(file, "INSERT INTO records(kind, id, body) VALUES('event', 'outside', '{}')"), "");
    EXPECT_TRUE(store->changed_elsewhere().value());
    auto found = store->find(Query{"event"});
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->size(), 4u);
    ASSERT_TRUE(store->apply({Record{"event", "d"}}));
    EXPECT_EQ(outside_sqlite(file, "SELECT count(*) FROM records"), "5");
    EXPECT_TRUE(testsupport::holds_lock(file));
  }
  EXPECT_EQ(outside_sqlite(file, "SELECT group_concat(id, ' ') FROM (SELECT id FROM records ORDER BY id)"),
            "a b c d outside");
  EXPECT_EQ(outside_sqlite(file, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(EveryFile, SharedStoreFiles,
                         ::testing::Values("events.sqlite", "contacts.sqlite", "photos.sqlite", "location.sqlite"));

// A FIFO or a device in place of a store is refused at once, never waited on.
TEST(StoreFiles, OnlyAPlainFileIsOpened) {
  const auto folder = made_folder();
  ASSERT_EQ(::mkfifo((folder / "events.sqlite").c_str(), 0600), 0);
  auto fifo = SqliteRecordStore::open(folder / "events.sqlite");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_NE(fifo.error().find("not a plain file"), std::string::npos) << fifo.error();
  // The same through SQLite's own opens, which a swap after the check would meet: here the log
  // of a store with records.
  ASSERT_TRUE(SqliteRecordStore::open(folder / "contacts.sqlite").value().apply({Record{"event", "a"}}));
  ASSERT_EQ(::mkfifo((folder / "contacts.sqlite-wal").c_str(), 0600), 0);
  auto read = testsupport::within_deadline<bool>([file = folder / "contacts.sqlite"] {
    auto store = SqliteRecordStore::open(file);
    return store.has_value() && store->find(Query{"event"}).has_value();
  });
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(*read);
  struct stat made {};
  ASSERT_EQ(::stat((folder / "contacts.sqlite").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600u);
  std::filesystem::remove_all(folder);
}

}  // namespace
