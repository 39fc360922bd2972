// What a store owes the data server, kept in the app home: kept whole, read back as written, gone
// once nothing is owed, and a file that does not read kept aside rather than trusted or lost.

#include "system/stores/take_back.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;
using system_requests::stores::TakeBack;
namespace fs = std::filesystem;

class TakeBackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovra-owed-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(TakeBackFile, KeptWholeReadBackAndGoneOnceNothingIsOwed) {
  const TakeBack owed(folder_ / "take-back-calendar.json");
  EXPECT_TRUE(owed.read().empty());
  const std::vector<json> entries{
      {{"source", "home"},
       {"uid", "a"},
       {"texts", json::array()},
       {"sent", {"BEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n"}}},
      {{"book", "system-address-book"},
       {"id", "b"},
       {"card", nullptr},
       {"sent", "BEGIN:VCARD\r\nEND:VCARD\r\n"},
       {"unknown", false}},
  };
  ASSERT_TRUE(owed.keep(entries));
  EXPECT_EQ(owed.read(), entries);
  struct stat info {};
  ASSERT_EQ(::stat(owed.file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(owed.keep({entries[1]}));
  EXPECT_EQ(owed.read(), (std::vector<json>{entries[1]}));
  ASSERT_TRUE(owed.keep({}));
  EXPECT_FALSE(fs::exists(owed.file()));
  EXPECT_TRUE(owed.keep({}));  // nothing there, nothing to remove
  // What only has to outlast the app is kept and let go of the same way, unsynced.
  ASSERT_TRUE(owed.keep(entries, home_files::Lasting::app_end));
  EXPECT_EQ(owed.read(), entries);
  ASSERT_TRUE(owed.keep({}, home_files::Lasting::app_end));
  EXPECT_FALSE(fs::exists(owed.file()));
}

TEST_F(TakeBackFile, AFileThatDoesNotReadIsKeptAside) {
  const TakeBack owed(folder_ / "take-back-contacts.json");
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"owed\": ["},
      {"not a list", R"({"owed": {"uid": "a"}})"},
      {"no list", R"([1, 2])"},
      {"too deep", R"({"owed": [{"a": [[[[[[[[[[1]]]]]]]]]]}]})"},
  };
  // Each is kept in a place of its own: none replaces one kept before.
  int n = 0;
  for (const auto& [what, text] : cases) {
    std::ofstream(owed.file(), std::ios::binary) << text;
    EXPECT_TRUE(owed.read().empty()) << what;
    EXPECT_FALSE(fs::exists(owed.file())) << what;
    std::ifstream aside(fs::path(owed.file()) += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), text) << what;
    ++n;
  }
  // Entries that are not objects are passed over.
  std::ofstream(owed.file(), std::ios::binary) << R"({"owed": [1, {"uid": "a"}, "x"]})";
  const std::vector<json> only_a{json{{"uid", "a"}}};
  EXPECT_EQ(owed.read(), only_a);
  // A link planted at the file is not followed, read or written through.
  fs::remove(owed.file());
  std::ofstream(folder_ / "elsewhere") << R"({"owed": [{"uid": "planted"}]})";
  fs::create_symlink(folder_ / "elsewhere", owed.file());
  EXPECT_TRUE(owed.read().empty());
  ASSERT_TRUE(owed.keep({json{{"uid", "mine"}}}));
  std::ifstream elsewhere(folder_ / "elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), R"({"owed": [{"uid": "planted"}]})");
  const std::vector<json> mine{json{{"uid", "mine"}}};
  EXPECT_EQ(owed.read(), mine);
}

// What a store owes is carried out at the next start: a list another user put in the app home is
// not, however it got there. (Tests run as root here; elsewhere the test is skipped.)
TEST_F(TakeBackFile, AnotherUsersListIsNotCarriedOut) {
  const TakeBack owed(folder_ / "take-back-calendar.json");
  ASSERT_TRUE(owed.keep({json{{"uid", "planted"}}}));
  const uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid() + 1;
  if (::chown(owed.file().c_str(), other, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "a file cannot be given to another user here";
  EXPECT_TRUE(owed.read().empty());
  EXPECT_FALSE(fs::exists(owed.file()));
  EXPECT_TRUE(fs::exists(fs::path(owed.file()) += ".bad"));
}

}  // namespace
