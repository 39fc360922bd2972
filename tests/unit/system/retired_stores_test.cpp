// The first builds' private store files: copied once, their choices kept, then moved aside.

#include "system/stores/retired_stores.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace system_requests::stores;

class RetiredStores : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovra-retired-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    old_ = folder_ / "events.sqlite";
    access_ = folder_ / std::string(access_file_name);
    auto old = SqliteRecordStore::open(old_);
    ASSERT_TRUE(old) << old.error();
    ASSERT_TRUE(old->apply({Record{"event", "a", "home", 100, 200, {{"title", "A"}}}}));
    ASSERT_TRUE(old->set_access("calendar", Access::allowed));
    ASSERT_TRUE(old->set_access("reminders", Access::denied));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  Access access_of(const std::string& service) {
    auto kept = SqliteRecordStore::open(access_);
    EXPECT_TRUE(kept) << kept.error();
    return kept->access(service).value();
  }

  std::filesystem::path folder_, old_, access_;
};

TEST_F(RetiredStores, CopiesOnceKeepsTheChoicesAndMovesTheFileAside) {
  std::vector<std::string> copied;
  const auto copy = [&](RecordStore& old) -> std::expected<void, std::string> {
    auto found = old.find({.kind = "event"});  // kept: a range over a temporary's value() would dangle
    for (const auto& record : found.value()) copied.push_back(record.id);
    return {};
  };
  // A choice already made in the new file is not overwritten by an older one.
  {
    auto kept = SqliteRecordStore::open(access_);
    ASSERT_TRUE(kept->set_access("reminders", Access::allowed));
  }
  auto retired = retire(old_, access_, {"calendar", "reminders", "contacts"}, copy);
  ASSERT_TRUE(retired) << retired.error();
  EXPECT_TRUE(*retired);
  EXPECT_EQ(copied, std::vector<std::string>{"a"});
  EXPECT_EQ(access_of("calendar"), Access::allowed);
  EXPECT_EQ(access_of("reminders"), Access::allowed);
  EXPECT_EQ(access_of("contacts"), Access::not_asked);
  EXPECT_FALSE(std::filesystem::exists(old_));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "events.sqlite.retired"));

  // The next start finds nothing to copy; a later file with the same name goes beside the first.
  auto again = retire(old_, access_, {"calendar"}, copy);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(copied.size(), 1u);
  ASSERT_TRUE(SqliteRecordStore::open(old_));
  ASSERT_TRUE(retire(old_, access_, {"calendar"}, copy).value());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "events.sqlite.retired.2"));
}

TEST_F(RetiredStores, AFailedCopyLeavesTheFileToBeCopiedAgain) {
  auto retired = retire(old_, access_, {"calendar"},
                        [](RecordStore&) -> std::expected<void, std::string> { return std::unexpected("no server"); });
  ASSERT_FALSE(retired);
  EXPECT_NE(retired.error().find("no server"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(old_));
  EXPECT_EQ(access_of("calendar"), Access::not_asked);
}

}  // namespace
