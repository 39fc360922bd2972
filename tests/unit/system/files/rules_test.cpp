/*
 * Tests the rules that need no disk, by passing literal values to the functions and comparing what
 * they return. They cover name patterns, the text form of a modified time, the decision whether a
 * chunk of bytes is text, and the merging of a rescan into the known files. The tests share no
 * state and can run in any order. Many inputs sit right at a limit, such as the last millisecond
 * of a year or a byte sequence that is one byte short.
 */
#include "system/files/rules.hpp"
#include "system/files/listing.hpp"
#include "system/files/settling.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests::files;
using nlohmann::json;

TEST(FileRules, NamePattern) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {{"*.txt", "notes.TXT", true},
                                                                         {"?.txt", "a.txt", true},
                                                                         {"?.txt", "ab.txt", false},
                                                                         {"*", "", true},
                                                                         {"", "", true},
                                                                         {"", "a", false},
                                                                         {"a*b*c", "aXbYbZc", true},
                                                                         {"a*b*c", "aXbYbZ", false},
                                                                         {"*a*", "banana", true},
                                                                         {"STRASSE*", "straße.md", false},
                                                                         {"straße*", "STRASSE.md", false},
                                                                         {"ÅR*", "årsrapport", true},
                                                                         {"??", "é!", true},
                                                                         {"*.tar.gz", "x.tar.gz", true},
                                                                         {"*x", "xxxxxy", false}};
  for (const auto& [pattern, name, expected] : cases)
    EXPECT_EQ(listing::glob_matches(pattern, name), expected) << pattern << " " << name;
}

TEST(FileRules, ModifiedTimes) {
  using namespace std::chrono;
  EXPECT_EQ(rules::iso(std::nullopt), json(nullptr));
  // The 123'999 microseconds come out as .123: the rest is cut off, not rounded up to .124.
  const auto at = system_clock::time_point(seconds(1'794'297'600) + microseconds(123'999));
  EXPECT_EQ(rules::iso(at), "2026-11-10T08:00:00.123Z");
  // Milliseconds since 1970 against the calendar: leap days, days before 1970, the last of a year.
  const std::vector<std::pair<long long, const char*>> cases = {
      {-1, "1969-12-31T23:59:59.999Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {951'827'696'789, "2000-02-29T12:34:56.789Z"},
      {1'735'689'599'999, "2024-12-31T23:59:59.999Z"},
      {-2'203'891'200'000, "1900-03-01T00:00:00.000Z"},
      {-8'515'238'400'001, "1700-02-28T23:59:59.999Z"},
      {9'214'646'400'000, "2262-01-01T00:00:00.000Z"},
  };
  for (const auto& [ms, expected] : cases) {
    // The added 999 microseconds must not change the answer. For -1 ms the sum is -1 microsecond,
    // which has to round down to 23:59:59.999 of the day before; cutting towards zero would give
    // 1970. The years 1700 and 2262 lie close to the ends of a clock that counts nanoseconds in 64
    // bits.
    const auto time = system_clock::time_point(milliseconds(ms)) + microseconds(999);
    EXPECT_EQ(rules::iso(time), expected) << ms;
  }
}

TEST(FileRules, TextChunks) {
  // The second argument says whether the bytes reach the end of the file. If they do not, a
  // character cut at the end is left off for the next chunk.
  EXPECT_EQ(*rules::text_of("héllo", true, "f"), "héllo");
  EXPECT_EQ(*rules::text_of("ab\xE2\x82", false, "f"), "ab");  // a cut euro sign
  EXPECT_EQ(*rules::text_of("ab\xF0\x9F\x98", false, "f"), "ab");
  // "ab\xE2\x82" is the only one passed as the end of the file: nothing can complete it there, so
  // it is refused though it was accepted above. The others hold bytes that no continuation makes
  // valid, such as a surrogate or an overlong form.
  for (const auto* bad : {"ab\xE2\x82",
                          "a\xFF"
                          "b",
                          "a\xC3(", "\xED\xA0\x80", "\xC0\xAF"})
    EXPECT_FALSE(rules::text_of(bad, std::string_view(bad) == "ab\xE2\x82", "f")) << bad;
  EXPECT_FALSE(rules::text_of("a\xFFxxxx\xE2\x82", false, "f"));  // a wrong byte before the cut one
  EXPECT_EQ(rules::text_of("\x80", false, "pic.png").error().text, "pic.png is not text; read it as base64.");
}

TEST(FileRules, ACutCharacterIsOneSomeEndingCompletes) {
  // The byte after a lead has a narrower range for some leads: a cut there is a cut only inside it.
  const struct {
    const char* chunk;
    // An empty string differs from null: "\xE2" alone may still be completed, so it is text with
    // nothing kept yet.
    const char* kept;  // null: not text
  } cases[] = {
      {"ab\xC2", "ab"},
      {"ab\xC1", nullptr},
      {"ab\xE0\xA0", "ab"},
      {"ab\xE0\x80", nullptr},
      {"ab\xED\x9F", "ab"},
      {"ab\xED\xA0", nullptr},
      {"ab\xF0\x90", "ab"},
      {"ab\xF0\x8F", nullptr},
      {"ab\xF4\x8F\x80", "ab"},
      {"ab\xF4\x90\x80", nullptr},
      {"ab\xF5", nullptr},
      {"ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},
      {"\xE2", ""},
      {"ab\xE2\x82\x41", nullptr},
      {"ab\x82", nullptr},
      {"ab\xF0\x9F\x98\x80\x80", nullptr},
  };
  // For example, ED 9F can still become a character, but ED A0 would begin a surrogate; F4 8F is
  // within Unicode's range, and F4 90 is beyond U+10FFFF.
  for (const auto& c : cases) {
    const auto text = rules::text_of(c.chunk, false, "f");
    if (c.kept) {
      ASSERT_TRUE(text) << c.chunk;
      EXPECT_EQ(*text, c.kept) << c.chunk;
    } else {
      EXPECT_FALSE(text) << c.chunk;
    }
  }
}

TEST(FileRules, ApplyingARescan) {
  using namespace settling;
  const auto now = Clock::now();
  Files files{{"a-b", {1, {}}}, {"a/x", {1, {}}}, {"a/y", {2, {}}}, {"keep", {3, {}}}, {"same", {4, {}}}};
  PendingPaths pending;
  Rescan rescan;
  // A seen path that was not found is gone, together with what was below it. So "a" removes a/x
  // and a/y but not a-b, which only shares its first letter. "keep" was not looked at and stays,
  // and "gone" was never known, so it reports nothing.
  rescan.seen = {"a", "same", "new", "gone"};
  rescan.found = {{"new", {5, {}}}, {"same", {4, {}}}};
  rescan.inside_new = {"fresh/one", "same"};
  auto changes = apply(files, pending, rescan, now);
  EXPECT_EQ(changes, (std::vector<Change>{{"a/x", "removed"}, {"a/y", "removed"}, {"new", "added"}}));
  EXPECT_TRUE(files.contains("a-b"));
  EXPECT_TRUE(files.contains("new"));
  // Only "fresh/one" waits: it is not reported as added yet, and "same" is already known.
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.contains("fresh/one"));

  // A time that appears or differs is a change; two missing times are equal.
  Files timed{{"t", {1, {}}}};
  Rescan again;
  again.seen = {"t"};
  // The number is still 1; only the time differs, going from missing to a real value.
  again.found = {{"t", {1, listing::Time{}}}};
  EXPECT_EQ(apply(timed, pending, again, now), (std::vector<Change>{{"t", "changed"}}));
  // nlohmann's objects sort their keys, so "change" comes before "path" and "files" before
  // "folder".
  EXPECT_EQ(report_params("/w", {{"t", "changed"}}).dump(),
            R"({"files":[{"change":"changed","path":"t"}],"folder":"/w"})");
}

}  // namespace
