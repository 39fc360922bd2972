// What a store's writes owe, for any store: both lists kept in the app home whenever either
// changes, read back at a next start as owed, and let go as they are paid or answered.

#include "system/stores/owed_undos.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

namespace {

using nlohmann::json;
using system_requests::stores::OwedUndos;
using system_requests::stores::TakeBack;
namespace fs = std::filesystem;

struct Undo {
  std::string place;
  std::string id;
  bool operator==(const Undo&) const = default;
};

json kept_of(const Undo& undo) { return {{"place", undo.place}, {"id", undo.id}}; }

std::optional<Undo> undo_of(const json& entry) {
  if (!entry.contains("id") || !entry["id"].is_string()) return std::nullopt;
  return Undo{entry.value("place", ""), entry["id"].get<std::string>()};
}

class OwedUndosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovra-owed-undos-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The undos the file holds now, in order.
  std::vector<Undo> kept() const {
    std::vector<Undo> undos;
    for (const auto& entry : TakeBack(file()).read()) undos.push_back(*undo_of(entry));
    return undos;
  }
  fs::path file() const { return folder_ / "take-back-test.json"; }
  fs::path folder_;
};

TEST_F(OwedUndosFile, BothListsAreKeptWheneverEitherChanges) {
  OwedUndos<Undo> owed(file(), kept_of, undo_of);
  const Undo a{"home", "a"}, b{"work", "b"}, c{"home", "c"};
  EXPECT_TRUE(owed.on_its_way({}));
  EXPECT_FALSE(fs::exists(file()));  // nothing on its way: nothing written
  EXPECT_TRUE(owed.on_its_way({a, b}));
  EXPECT_TRUE(owed.under_way());
  EXPECT_EQ(kept(), (std::vector<Undo>{a, b}));
  owed.answered();
  EXPECT_FALSE(owed.under_way());
  EXPECT_FALSE(fs::exists(file()));

  // A write that failed: what is put back now is let go, the rest owed.
  ASSERT_TRUE(owed.on_its_way({a, b, c}));
  owed.failed({a, b, c}, [](const Undo& undo) { return undo.id == "b"; });
  EXPECT_FALSE(owed.under_way());
  EXPECT_TRUE(owed.owes());
  EXPECT_EQ(kept(), (std::vector<Undo>{a, c}));
  // The next write's own undos are kept beside what is owed, and only they go with its answer.
  ASSERT_TRUE(owed.on_its_way({b}));
  EXPECT_EQ(kept(), (std::vector<Undo>{a, c, b}));
  owed.answered();
  EXPECT_EQ(kept(), (std::vector<Undo>{a, c}));

  // Paid as the data server takes each; a place gone takes its undos with it.
  std::set<std::string> tried;
  owed.pay([&](const Undo& undo) {
    tried.insert(undo.id);
    return false;
  });
  EXPECT_EQ(tried, (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(kept(), (std::vector<Undo>{a, c}));
  owed.drop([](const Undo& undo) { return undo.place == "work"; });
  EXPECT_EQ(kept(), (std::vector<Undo>{a, c}));
  owed.drop([](const Undo& undo) { return undo.id == "c"; });
  EXPECT_EQ(kept(), (std::vector<Undo>{a}));
  owed.pay([](const Undo&) { return true; });
  EXPECT_FALSE(owed.owes());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(OwedUndosFile, ANextStartOwesWhatWasOwedAndOnItsWay) {
  {
    OwedUndos<Undo> owed(file(), kept_of, undo_of);
    owed.failed({{"home", "a"}}, [](const Undo&) { return false; });
    ASSERT_TRUE(owed.on_its_way({{"work", "b"}}));
  }  // the app ends before the answer
  EXPECT_EQ(kept(), (std::vector<Undo>{{"home", "a"}, {"work", "b"}}));
  // An entry that is no undo is passed over.
  auto entries = TakeBack(file()).read();
  entries.push_back(json{{"no", "id"}});
  ASSERT_TRUE(TakeBack(file()).keep(entries));
  OwedUndos<Undo> next(file(), kept_of, undo_of);
  EXPECT_FALSE(next.owes());
  next.read_earlier();
  EXPECT_TRUE(next.owes());
  EXPECT_FALSE(next.under_way());
  std::vector<Undo> paid;
  next.pay([&](const Undo& undo) {
    paid.push_back(undo);
    return true;
  });
  EXPECT_EQ(paid, (std::vector<Undo>{{"home", "a"}, {"work", "b"}}));
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
