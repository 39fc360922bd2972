#include "system/stores/local_stores.hpp"
#include "system/stores/record_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

namespace {

using namespace system_requests;
using namespace system_requests::stores;

class RecordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovra-store-XXXXXX";
    folder = ::mkdtemp(pattern);
    file = folder / "events.sqlite";
    auto opened = SqliteRecordStore::open(file);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store.emplace(std::move(*opened));
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::vector<std::string> ids(const Query& query) {
    std::vector<std::string> out;
    auto found = store->find(query);  // kept: a range over a temporary's value() would dangle
    for (const auto& record : found.value()) out.push_back(record.id);
    return out;
  }

  std::filesystem::path folder, file;
  std::optional<SqliteRecordStore> store;
};

TEST_F(RecordStoreTest, FindsRecordsBySpanParentAndId) {
  ASSERT_TRUE(store->apply({
      Record{"event", "a", "home", 100, 200, {{"title", "A"}}},
      Record{"event", "b", "work", 150, 300, {{"title", "B"}}},
      Record{"event", "c", "home", 300, 400, {{"title", "C"}}},
      Record{"event", "d", "home", 250, std::nullopt, {{"title", "D"}}},
      Record{"calendar", "home", "", std::nullopt, std::nullopt, {{"title", "Home"}}},
  }));
  EXPECT_EQ(ids({.kind = "event"}), (std::vector<std::string>{"a", "b", "d", "c"}));
  EXPECT_EQ(ids({.kind = "event", .from = 200, .to = 300}), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(ids({.kind = "event", .parents = std::vector<std::string>{"home"}, .from = 0, .to = 1000}),
            (std::vector<std::string>{"a", "d", "c"}));
  EXPECT_EQ(ids({.kind = "event", .parents = std::vector<std::string>{}}), std::vector<std::string>{});
  EXPECT_EQ(ids({.kind = "event", .ids = std::vector<std::string>{"c", "a", "zzz"}}),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids({.kind = "calendar"}), std::vector<std::string>{"home"});
  // Texts that look like SQL are only values.
  EXPECT_EQ(ids({.kind = "event' OR '1'='1"}), std::vector<std::string>{});
  EXPECT_EQ(ids({.kind = "event", .ids = std::vector<std::string>{"a\") OR (\"1\"=\"1"}}), std::vector<std::string>{});

  auto got = store->get("event", "b").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body["title"], "B");
  EXPECT_EQ(got->parent, "work");
  EXPECT_EQ(store->get("event", "home").value(), std::nullopt);
}

TEST_F(RecordStoreTest, SaveRequestsAreAllOrNothingAndFeedTheChangeFeed) {
  std::atomic<int> heard{0};
  feed_for(file).subscribe([&] { ++heard; });
  ASSERT_TRUE(store->apply({Record{"reminder", "r1", "list", std::nullopt, std::nullopt, {{"done", false}}}}));
  EXPECT_EQ(heard.load(), 1);
  ASSERT_TRUE(store->apply({Record{"reminder", "r1", "list", std::nullopt, std::nullopt, {{"done", true}}},
                            Removal{"reminder", "gone"}}));
  EXPECT_EQ(heard.load(), 2);
  EXPECT_EQ(store->get("reminder", "r1").value()->body["done"], true);
  ASSERT_TRUE(store->apply({Removal{"reminder", "nothing-here"}}));
  EXPECT_EQ(heard.load(), 2);  // nothing changed, nothing told

  // Another connection to the same file tells the same feed.
  auto other = SqliteRecordStore::open(file);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->apply({Removal{"reminder", "r1"}}));
  EXPECT_EQ(heard.load(), 3);
  EXPECT_EQ(store->get("reminder", "r1").value(), std::nullopt);
}

TEST_F(RecordStoreTest, KeepsAnAccessRecordPerServiceInAPrivateFile) {
  EXPECT_EQ(store->access("calendar").value(), Access::not_asked);
  ASSERT_TRUE(store->set_access("calendar", Access::allowed));
  ASSERT_TRUE(store->set_access("reminders", Access::denied));
  EXPECT_EQ(store->access("calendar").value(), Access::allowed);
  EXPECT_EQ(store->access("reminders").value(), Access::denied);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RecordStoreTest, TheAccessGateAsksOnceAndRemembers) {
  int asked = 0;
  bool answer = false;
  AskAccess ask = [&](const StoredService&) { return ++asked, answer; };
  int ran = 0;
  auto tool = [&](RecordStore&) -> Outcome { return json(++ran); };

  EXPECT_EQ(with_access(*store, calendar_service, ask, tool).error(), Failure::denied());
  EXPECT_EQ(with_access(*store, calendar_service, ask, tool).error(), Failure::denied());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(store->access("calendar").value(), Access::denied);

  answer = true;
  EXPECT_EQ(with_access(*store, reminders_service, ask, tool).value(), json(1));
  EXPECT_EQ(with_access(*store, reminders_service, ask, tool).value(), json(2));
  EXPECT_EQ(asked, 2);
}

TEST(RecordIds, AreRandomHex) {
  auto a = new_id(), b = new_id();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
