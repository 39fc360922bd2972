// The groups the app keeps beyond their cards: the file's form, its bound, and a file that does not
// read kept aside rather than written over.
#include "support/hostile_files.hpp"
#include "system/contacts/kept_groups.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace kept_groups = system_requests::contacts::kept_groups;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(KeptGroups, TheFileReadsAsItsNamesOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<Names> names;
  };
  const Case cases[] = {
      {R"({"groups": []})", Names{}},
      {R"({"groups": ["Chess Club", "Math"]})", Names{"Chess Club", "Math"}},
      // Each name once; entries that are no name are passed over, but nothing nests deeper.
      {R"({"groups": ["Math", "", 7, null, "Math", "chess club"]})", Names{"Math", "chess club"}},
      {R"({"groups": ["Math", ["Math"]]})", std::nullopt},
      {R"({"groups": ["Ma\u0000th"]})", Names{std::string("Ma\0th", 5)}},
      {R"({"other": 1, "groups": ["A"]})", Names{"A"}},
      {R"({"groups": {"A": 1}})", std::nullopt},
      {R"(["A"])", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"groups": ["A"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kept_groups::parse(c.text), c.names);
  }
}

TEST(KeptGroups, WrittenNamesReadBackAndStayWithinTheBound) {
  const std::string nul("Ma\0th", 5);  // read from a file as "Ma\u0000th"
  const Names names{"Chess Club",
                    "Math",
                    "Chess Club",
                    "",
                    "\"Quoted\" \\ and ünïcode",
                    "bad \xff utf-8",
                    nul,
                    std::string("bad \0 \xff", 7)};
  std::size_t left_out = 99;
  const auto text = kept_groups::text_of(names, &left_out);
  EXPECT_EQ(left_out, 0u);
  EXPECT_EQ(kept_groups::parse(text), (Names{"Chess Club", "Math", "\"Quoted\" \\ and ünïcode", nul}));

  // More than the file holds: the first that fit, the rest counted.
  Names many;
  for (int i = 0; i < 20000; ++i) many.push_back(std::to_string(i) + std::string(60, 'g'));
  const auto full = kept_groups::text_of(many, &left_out);
  EXPECT_LE(full.size(), kept_groups::file_bytes);
  const auto read = kept_groups::parse(full);
  ASSERT_TRUE(read);
  EXPECT_GT(left_out, 0u);
  EXPECT_EQ(read->size() + left_out, many.size());
  EXPECT_TRUE(std::equal(read->begin(), read->end(), many.begin()));
}

// A name is written when it is UTF-8 throughout, a NUL anywhere in it a character like any other.
TEST(KeptGroups, ANameIsWrittenWhenItIsUTF8Throughout) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"\0"s, true},
      {"\0Math\0"s, true},
      {"\xef\xbf\xbe \xef\xbf\xbf \xef\xb7\x90"s, true},  // noncharacters are characters
      {"\xf4\x8f\xbf\xbf"s, true},                        // U+10FFFF
      {"\xed\x9f\xbf \xee\x80\x80"s, true},               // either side of the surrogates
      {"\xc2\x80 \xe0\xa0\x80 \xf0\x90\x80\x80"s, true},  // the shortest forms
      {"\xf4\x90\x80\x80"s, false},                       // past U+10FFFF
      {"\xed\xa0\x80"s, false},                           // a surrogate
      {"\xc0\xaf"s, false},                               // overlong
      {"\xe0\x80\xaf"s, false},
      {"\xf0\x8f\xbf\xbf"s, false},
      {"Math\0\xe2\x82"s, false},  // cut short after a NUL
      {"\x80"s, false},
      {"\xf8\x88\x80\x80\x80"s, false},
  };
  for (const auto& [name, written] : cases) {
    SCOPED_TRACE(testing::PrintToString(name));
    const Names expected = written ? Names{name, "Math"} : Names{"Math"};
    EXPECT_EQ(kept_groups::parse(kept_groups::text_of({name, "Math"})), expected);
  }
}

TEST(KeptGroups, AFileThatDoesNotReadIsKeptAsideNotWrittenOver) {
  testsupport::PlantedHome home;
  const auto file = home.folder / std::string(kept_groups::file_name);
  EXPECT_TRUE(kept_groups::read(file).empty());  // none yet
  ASSERT_TRUE(kept_groups::write(file, {"Chess Club", "Math"}));
  EXPECT_EQ(kept_groups::read(file), (Names{"Chess Club", "Math"}));

  std::ofstream(file) << R"({"groups": "Chess Club"})";
  EXPECT_TRUE(kept_groups::read(file).empty());
  EXPECT_FALSE(fs::exists(file));
  std::ifstream aside(home.folder / (std::string(kept_groups::file_name) + ".bad"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), R"({"groups": "Chess Club"})");
}

}  // namespace
