/*
 * Checks the contact rules that work on plain values, with no store behind them: labels,
 * birthdays, display names, a contact's JSON, and the reading of edits and photos. Most tests walk
 * a table of inputs beside the exact answer or error text, so a changed wording fails as surely as
 * a changed result. Conversions are run in both directions where there are two, as with labels and
 * with birthdays parsed and written again. The last test differs in kind: it has no expected texts
 * of its own and only holds the contact text helpers to the same answers as the unicode ones.
 */
#include "base64/base64.hpp"
#include "system/contacts/records.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace system_requests::contacts::rules;
using nlohmann::json;

// A known word in whatever case takes the built-in form with that form's own spelling, so
// "homefax" becomes HomeFAX. The match is on the whole text without trimming: " home" and "home "
// stay custom labels, unchanged.
TEST(ContactLabels, BothWays) {
  for (const char* plain : {"home", "Home", "HOME"}) EXPECT_EQ(apple_label(plain), "_$!<Home>!$_") << plain;
  EXPECT_EQ(apple_label("homefax"), "_$!<HomeFAX>!$_");
  EXPECT_EQ(apple_label("PAGER"), "_$!<Pager>!$_");
  for (const char* custom : {" home", "Friend", "home ", "hömé"}) EXPECT_EQ(apple_label(custom), custom) << custom;

  // Reading back takes the wrapper off and lower-cases what was inside, beyond ASCII too (ÄNGEL
  // gives ängel). An opening with no closing part, "_$!<", is no wrapper and stays as it is, while
  // a complete but empty one gives an empty label.
  const std::pair<const char*, const char*> read[] = {
      {"_$!<HomeFAX>!$_", "homefax"},
      {"_$!<Other>!$_", "other"},
      {"_$!<>!$_", ""},
      {"_$!<", "_$!<"},
      {"Mum", "Mum"},
      {"_$!<ÄNGEL>!$_", "ängel"},
      {"_$!<Anniversary>!$_", "anniversary"},
  };
  for (const auto& [stored, plain] : read) EXPECT_EQ(plain_label(stored), plain) << stored;
  // A round trip through the store keeps a built-in label and a custom one's case.
  EXPECT_EQ(plain_label(apple_label("Work")), "work");
  // Lower-casing belongs to the wrapped labels only. Gym was never wrapped, so it keeps its
  // capital.
  EXPECT_EQ(plain_label(apple_label("Gym")), "Gym");
}

TEST(ContactBirthdays, AcceptedAndRefusedForms) {
  // Each part is read as a number and written padded, so leading zeros and one plus sign vanish:
  // "02026-+011-010" becomes 2026-11-10, and year 5 becomes 0005. February 29 is taken in 2023 as
  // well, a year without that day.
  const std::pair<const char*, const char*> accepted[] = {
      {"2026-11-10", "2026-11-10"}, {"2026-1-5", "2026-01-05"}, {"+2026-11-10", "2026-11-10"},
      {"--11-10", "--11-10"},       {"--02-29", "--02-29"},     {"2024-02-29", "2024-02-29"},
      {"2023-02-29", "2023-02-29"}, {"5-03-04", "0005-03-04"},  {"02026-+011-010", "2026-11-10"},
  };
  for (const auto& [text, written] : accepted) {
    auto read = parse_birthday(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(birthday_text(*read), written) << text;
  }
  // Two leading dashes mean that no year is known, which is kept apart from a year of zero.
  EXPECT_EQ(parse_birthday("--11-10").value().year, std::nullopt);
  // Refusals come from the form (blanks, a time after the date, a minus before the year, a doubled
  // plus), from days that do not exist, and from numbers that do not fit: 99999999999 is larger
  // than a 32-bit year can hold.
  for (const char* text :
       {"2023-02-30", "--13-01", "2026-11", "-2026-11-10", " 2026-11-10", "2026-11-10T09:00", "---11-10", "2026-00-10",
        "2026-11-00", "", "--", "99999999999-01-01", "2026-11-1 0", "2026--11-10", "++2026-11-10"}) {
    auto read = parse_birthday(text);
    ASSERT_FALSE(read.has_value()) << text;
    // The error quotes the input exactly as given, an empty one included, so the caller can see
    // which text was refused.
    EXPECT_EQ(read.error(), "birthday \"" + std::string(text) + "\" is not like 2026-11-10 or --11-10.");
  }
}

// Read from a store's card or an engine's edit, a birthday's numbers may be anything that fits.
TEST(ContactBirthdays, ExistOnlyOnTheCalendarsDays) {
  struct Case {
    Birthday birthday;
    bool exists;
  };
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  // The large numbers guard against narrowing: 257 cut to eight bits is 1, which would turn a day
  // or month that does not exist into a valid one. The year has no bounds of its own, so both ends
  // of its range and zero pass when the month and day do.
  const Case cases[] = {
      {{2, 29, std::nullopt}, true},
      {{2, 29, 2023}, true},  // kept without the year it fell in
      {{2, 28, 2023}, true},
      {{2, 30, 2024}, false},
      {{4, 31, std::nullopt}, false},
      {{4, 30, std::nullopt}, true},
      {{12, 31, 1}, true},
      {{1, 0, 2000}, false},
      {{0, 1, 2000}, false},
      {{13, 1, 2000}, false},
      {{1, 32, 2000}, false},
      {{1, 256 + 1, 2000}, false},
      {{256 + 1, 1, 2000}, false},
      {{1, max, 2000}, false},
      {{max, 1, 2000}, false},
      {{12, 31, std::numeric_limits<std::int32_t>::max()}, true},
      {{12, 31, std::numeric_limits<std::int32_t>::min()}, true},
      {{6, 31, -5}, false},
      {{12, 31, 0}, true},
      {{7, 31, 40000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.birthday.month << "-" << c.birthday.day << " in "
                                    << (c.birthday.year ? std::to_string(*c.birthday.year) : "no year"));
    EXPECT_EQ(birthday_exists(c.birthday), c.exists);
  }
}

// A person with a given name and nothing else to be named by; each call makes a fresh one, so
// tests can change theirs freely.
PersonRecord ada() {
  PersonRecord person;
  person.id = "p1";
  person.given_name = "Ada";
  return person;
}

// Every step adds a field that outranks those already set, so the order is read from the bottom
// up: phone, first e-mail, organization, given and family name, full name. A single name part is
// used without a stray blank.
TEST(ContactRecords, DisplayNameFallsBackInOrder) {
  auto person = ada();
  EXPECT_EQ(display_name(person), "Ada");
  person.family_name = "Lovelace";
  EXPECT_EQ(display_name(person), "Ada Lovelace");
  person.full_name = "Countess";
  EXPECT_EQ(display_name(person), "Countess");
  PersonRecord bare;
  EXPECT_EQ(display_name(bare), "");
  bare.phones = {{"+46 70", std::nullopt}};
  EXPECT_EQ(display_name(bare), "+46 70");
  bare.emails = {{"", std::nullopt}};
  EXPECT_EQ(display_name(bare), "");  // the first e-mail's value, even a zero-length one
  bare.organization = "Quellmark";
  EXPECT_EQ(display_name(bare), "Quellmark");
  bare.family_name = "Byron";
  EXPECT_EQ(display_name(bare), "Byron");
}

// Whole objects are compared, so an extra key fails as well as a lacking one. "name" is worked out
// by the fallbacks, the birthday goes out as text, and a label that is not set is written as null
// instead of being left out.
TEST(ContactRecords, JsonHasTheTwelveKeys) {
  auto person = ada();
  person.emails = {{"ada@example.org", "home"}, {"a@x", std::nullopt}};
  person.birthday = Birthday{12, 10, std::nullopt};
  person.groups = {"Friends"};
  person.profiles = {{"", "https://example.org/ada"}};
  EXPECT_EQ(contact_json(person), json::parse(R"({
    "birthday": "--12-10", "emails": [{"label": "home", "value": "ada@example.org"}, {"label": null, "value": "a@x"}],
    "family_name": "", "given_name": "Ada", "groups": ["Friends"], "has_photo": false, "id": "p1", "name": "Ada",
    "nickname": "", "organization": "", "phones": [], "profiles": [{"service": "", "value": "https://example.org/ada"}]
  })"));
  // A person without a picture still has the "photo" key, holding null.
  EXPECT_EQ(contact_with_photo_json(person, std::nullopt)["contact"]["photo"], nullptr);
  // Bytes of no known kind are sent as JPEG.
  auto photo = contact_with_photo_json(person, std::string("abc"))["contact"]["photo"];
  EXPECT_EQ(photo, json::parse(R"({"base64": "YWJj", "media_type": "image/jpeg"})"));
}

// The first row has two wrong fields and expects the birthday's error, which fixes that the
// birthday is checked before the given name. One bad entry in a list refuses the whole edit.
TEST(ContactEdits, ReadInOrderWithTheirTexts) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"birthday": 7, "given_name": 5})", "birthday is text, or null to take it away."},
      {R"({"given_name": null})", "given_name is text."},
      {R"({"organization": ["x"]})", "organization is text."},
      {R"({"emails": null})", "emails is a list of { label, value }."},
      {R"({"emails": [{"value": "a", "label": 3}]})", "emails is a list of { label, value }."},
      {R"({"phones": [{"label": "home"}]})", "phones is a list of { label, value }."},
      {R"({"phones": ["070"]})", "phones is a list of { label, value }."},
      {R"({"groups": "Friends"})", "groups is a list of group names."},
      {R"({"groups": ["a", 1]})", "groups is a list of group names."},
      {R"({"groups": null})", "groups is a list of group names."},
      {R"({"birthday": "1990-02-30"})", "birthday \"1990-02-30\" is not like 2026-11-10 or --11-10."},
  };
  for (const auto& [args, text] : refused) {
    auto edit = parse_edit(json::parse(args));
    ASSERT_FALSE(edit.has_value()) << args;
    EXPECT_EQ(edit.error(), text) << args;
  }
  // An edit tells a field that was given empty from one that was not given: "" and [] are values
  // to store, while a missing key stays unset and asks for no change.
  auto edit = parse_edit(json::parse(R"({"given_name": "", "emails": [], "phones": [{"value": "070", "label": null}],
                                         "birthday": null, "edit": {"nickname": "x"}})"))
                  .value();
  EXPECT_EQ(edit.given_name, "");
  EXPECT_EQ(edit.family_name, std::nullopt);
  EXPECT_EQ(edit.nickname, std::nullopt);  // edit keys sit beside "id", not in an object of their own
  EXPECT_EQ(edit.emails, std::vector<Labeled>{});
  EXPECT_EQ(edit.phones, (std::vector<Labeled>{{"070", std::nullopt}}));
  // A birthday needs three states, since null already means something: null clears it, and a
  // missing key keeps it.
  EXPECT_EQ(edit.birthday.kind, BirthdayEdit::Kind::clear);
  EXPECT_EQ(parse_edit(json::object()).value().birthday.kind, BirthdayEdit::Kind::keep);
}

TEST(ContactPhotos, KindFromBytesAndStrictBase64) {
  const std::string png("\x89PNG\r\n\x1A\n....", 12);
  EXPECT_EQ(picture_kind(png), "image/png");
  EXPECT_EQ(picture_kind("\xFF\xD8\xFF"), "image/jpeg");
  EXPECT_EQ(picture_kind("GIF87a"), "image/gif");
  EXPECT_EQ(picture_kind("GIF89a..."), "image/gif");
  // The picture begins with NUL bytes, so its length of 12 must be given or the string would end
  // at once. The literal is split because the f of "ftyp" is a hex digit and would be read as part
  // of \x18.
  EXPECT_EQ(picture_kind(std::string("\0\0\0\x18"
                                     "ftypheic",
                                     12)),
            "image/heic");
  EXPECT_EQ(picture_kind(std::string("\0\0\0\x18"
                                     "ftypmif1",
                                     12)),
            "image/heic");
  // The same container with another brand after "ftyp" is not taken for HEIC.
  EXPECT_EQ(picture_kind(std::string("\0\0\0\x18"
                                     "ftypavif",
                                     12)),
            std::nullopt);
  // Two of the three opening JPEG bytes are not enough to name a kind.
  EXPECT_EQ(picture_kind("\xFF\xD8"), std::nullopt);
  EXPECT_EQ(picture_kind("GIF88a"), std::nullopt);

  // The kind comes from the bytes; the given media type is not read.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg";
  auto photo = parse_photo({{"photo", {{"base64", base64::encode(jpeg)}, {"media_type", "image/png"}}}});
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->bytes, jpeg);
  // Null is a valid request to remove the picture, so it succeeds with no bytes; a missing "photo"
  // key is an error, as the first row below shows.
  EXPECT_EQ(parse_photo({{"photo", nullptr}}).value().bytes, std::nullopt);

  // Three checks follow one another: the shape, strict base64, then the picture's kind. In
  // "/9j/4B==" the last letter B is 000001, of which only the top two bits belong to a byte; the
  // leftover 0001 is not zero, so the text is refused although "/9j/4A==" would decode.
  const std::pair<json, const char*> refused[] = {
      {json::object(), "photo is { base64, media_type }, or null to remove it."},
      {{{"photo", "abc"}}, "photo is { base64, media_type }, or null to remove it."},
      {{{"photo", {{"base64", 5}}}}, "photo is { base64, media_type }, or null to remove it."},
      {{{"photo", {{"base64", "/9j/4A"}}}}, "photo.base64 is not base64."},  // no padding
      {{{"photo", {{"base64", "/9j/\n4A=="}}}}, "photo.base64 is not base64."},
      {{{"photo", {{"base64", "/9j/4B=="}}}}, "photo.base64 is not base64."},  // bits after the last byte
      {{{"photo", {{"base64", base64::encode("hello")}}}}, "photo is not a JPEG, PNG, GIF or HEIC picture."},
  };
  for (const auto& [args, text] : refused) {
    auto read = parse_photo(args);
    ASSERT_FALSE(read.has_value()) << args.dump();
    EXPECT_EQ(read.error(), text) << args.dump();
  }
}

}  // namespace

namespace {

TEST(ContactTexts, LowerAndTrimAsTheUnicodeOnes) {
  // The texts cover blanks outside ASCII (U+00A0 and U+3000), a capital İ whose full Unicode lower
  // case is two code points, a byte that is not UTF-8, and a NUL in the middle. The literal before
  // "Ada" is split since A is a hex digit.
  std::vector<std::string> texts{"",
                                 " ",
                                 "\t\n\v\f\r",
                                 "\x1c\x1d\x1e\x1f",
                                 "MiXeD@Example.ORG",
                                 "  +46 70-123 45 67\r\n",
                                 "STRASSE",
                                 "Straße",
                                 "ÄNGEL",
                                 "İstanbul",
                                 " \xc2\xa0x\xc2\xa0 ",
                                 "\xe3\x80\x80"
                                 "Ada\xe3\x80\x80",
                                 "a\xff",
                                 std::string("a\0B", 3)};
  // Each ASCII character is tried alone and on both sides of "Ab", 256 texts in all, so one that
  // only one of the two helpers counts as a blank or a capital shows up.
  for (int c = 0; c < 0x80; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    texts.push_back(std::string(1, static_cast<char>(c)) + "Ab" + std::string(1, static_cast<char>(c)));
  }
  for (const auto& text : texts) {
    EXPECT_EQ(lower_text(text), unicode::lower(text)) << text;
    EXPECT_EQ(trim_text(text), unicode::trim(text)) << text;
  }
}

}  // namespace
