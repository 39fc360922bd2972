// The bounded JSON reader: what it refuses, and that refusing never throws or recurses.
#include "json_bounds/json_bounds.hpp"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace std::string_literals;

namespace {

// nested(2) gives "[[]]", which is two levels deep, so the argument is exactly the depth the
// reader has to count.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(JsonBounds, RefusesWhatCannotBeHeldAsAValue) {
  struct Case {
    std::string text;
    std::string problem;  // a part of the failure text
  };
  // Offsets count from zero: in "{} x" the x stands at 3, and "not json" fails at 1 because its n
  // could still have begun null. The s suffix keeps the NUL bytes, which a plain literal would end
  // at.
  const std::vector<Case> cases = {
      {"1e400", "a number out of range at offset 4"},
      {R"({"a": [-1e400]})", "a number out of range"},
      {nested(513), "nesting deeper than 512 levels"},
      {nested(100'000), "nesting deeper than 512 levels"},
      {[] {
         // These 100,000 objects are never closed, yet the depth is what must be reported: the
         // reader has to give up at level 513, not run on to the end of the text.
         std::string text;
         for (int i = 0; i < 100'000; ++i) text += "{\"a\":";
         return text;
       }(),
       "nesting deeper than 512 levels"},
      {"{}\0\0"s, "a NUL byte at offset 2"},
      {"\"a\0b\""s, "a NUL byte"},
      {"{} x", "not valid JSON at offset 3"},
      {"not json", "not valid JSON at offset 1"},
      {"\"\xff\"", "text that is not valid UTF-8 at offset 1"},
      {"", "the JSON ends before it is whole"},
      {"  ", "the JSON ends before it is whole"},
      {"{\"a\":", "the JSON ends before it is whole"},
      {"{\"a\":\"abc", "the JSON ends before it is whole"},
  };
  for (const auto& c : cases) {
    auto read = json_bounds::read(c.text);
    // The texts reach half a megabyte, so a failure prints their first 40 bytes.
    ASSERT_FALSE(read) << c.text.substr(0, 40);
    EXPECT_NE(read.error().find(c.problem), std::string::npos) << c.text.substr(0, 40) << " gave " << read.error();
    // Said in plain words, never in the parser's own (its exception names, lines and columns).
    EXPECT_EQ(read.error().find("json.exception"), std::string::npos) << read.error();
    EXPECT_EQ(read.error().find("column"), std::string::npos) << read.error();
    // The ordered reader has to refuse the same texts; its wording is not compared.
    EXPECT_FALSE(json_bounds::read_ordered(c.text)) << c.text.substr(0, 40);
  }
}

TEST(JsonBounds, ReadsWhatIsWithinItsLimits) {
  // 512 is the last depth taken, the other side of the 513 refused above.
  auto deepest = json_bounds::read(nested(512));
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(json_bounds::depth_of(*deepest), 512u);
  EXPECT_EQ(json_bounds::read(" {\"b\": 1, \"a\": [true, null, 1.5, -2, 18446744073709551615]} \n").value(),
            json::parse(R"({"a": [true, null, 1.5, -2, 18446744073709551615], "b": 1})"));
  // Plain json sorts its keys and would give "a" first; the ordered reader keeps the order of the
  // text.
  EXPECT_EQ(json_bounds::read_ordered(R"({"b": 1, "a": 2})").value().begin().key(), "b");
  EXPECT_EQ(json_bounds::depth_of(json(3)), 0u);
  // Empty containers count too: the outer object is 1, the array 2, the object in it 3 and the
  // empty object under b 4. A bare number is 0.
  EXPECT_EQ(json_bounds::depth_of(json::parse(R"({"a": [[], {"b": {}}]})")), 4u);
}

TEST(JsonBounds, ValuesReadAsTheParserItselfReadsThem) {
  // Long texts are handed over from the parser's buffer and short ones copied: each kind of place
  // a value can go, with texts of both lengths before and after one another.
  const std::string long_text = "\"" + std::string(5000, 'l') + "\\n\"";
  // The fourth text repeats k, long then short, and m, short then long, so a repeated key must end
  // as the parser leaves it whichever way its value was stored.
  const std::string texts[] = {
      long_text,
      "[" + long_text + ",\"s\"," + long_text + ",[" + long_text + "],{}]",
      R"({"b":)" + long_text + R"(,"a":"s","c":[)" + long_text + R"(,"t"],"d":{"e":)" + long_text + "}}",
      R"({"k":)" + long_text + R"(,"k":"second","m":"first","m":)" + long_text + "}",
      R"({"z":[{"y":[1,-2,3.5,true,false,null,"u"]},)" + long_text + R"(],"x":18446744073709551615})",
      R"([[],{},"",0,[[[]]],{"a":{}}])",
      long_text,
      "\"short\"",
      "-0",
  };
  for (const auto& text : texts) {
    auto read = json_bounds::read(text);
    ASSERT_TRUE(read) << text.substr(0, 60) << ": " << read.error();
    EXPECT_TRUE(*read == json::parse(text)) << text.substr(0, 60);
    auto ordered = json_bounds::read_ordered(text);
    ASSERT_TRUE(ordered) << text.substr(0, 60);
    // Comparing the dumps also compares the order of the keys.
    EXPECT_EQ(ordered->dump(), nlohmann::ordered_json::parse(text).dump()) << text.substr(0, 60);
  }
}

TEST(JsonBounds, TakesItsLimitsAndKeyChecksFromTheCaller) {
  // The limit itself is allowed: with a depth of 2, two levels read and three do not.
  EXPECT_FALSE(json_bounds::read(nested(3), {.depth = 2}));
  EXPECT_TRUE(json_bounds::read(nested(2), {.depth = 2}));
  auto long_text = json_bounds::read("\"" + std::string(100, 'x') + "\"", {.bytes = 50});
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "longer than 50 bytes");

  std::vector<std::pair<std::size_t, std::string>> seen;
  // Returning nothing accepts the key; a returned text ends the read and becomes its error word
  // for word.
  auto no_twice = [&](std::size_t depth, const std::string& key) -> std::optional<std::string> {
    seen.emplace_back(depth, key);
    if (key == "twice") return "twice is refused";
    return std::nullopt;
  };
  EXPECT_TRUE(json_bounds::read(R"({"a": {"b": 1}})", json_bounds::standard, no_twice));
  // The depth given is that of the object holding the key, counted from 1, and keys come in the
  // order of the text.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{1, "a"}, {2, "b"}}));
  auto refused = json_bounds::read(R"({"a": [{"twice": 1}]})", json_bounds::standard, no_twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "twice is refused");
}
