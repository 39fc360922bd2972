// A person's stored body (person_body), both ways: its one text, the bytes files already hold, and
// a body another program wrote or a save built read field by field.
#include "system/contacts/person_body.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace system_requests::contacts;
using nlohmann::json;

// The body as nlohmann would write it built as a value: what the copy held before its bodies were
// written as text, and what other readers of the store expect.
json body_value(const vcards::Person& person) {
  const auto entries = [](const std::vector<vcards::Entry>& list) {
    json out = json::array();
    for (const auto& entry : list)
      out.push_back({{"label", entry.label ? json(*entry.label) : json(nullptr)}, {"value", entry.value}});
    return out;
  };
  json body{{"given_name", person.given_name},  {"family_name", person.family_name},
            {"nickname", person.nickname},      {"organization", person.organization},
            {"emails", entries(person.emails)}, {"phones", entries(person.phones)},
            {"has_photo", person.has_photo}};
  if (!person.full_name.empty()) body["full_name"] = person.full_name;
  if (!person.profiles.empty()) {
    json profiles = json::array();
    for (const auto& profile : person.profiles)
      profiles.push_back({{"service", profile.service}, {"username", profile.value}});
    body["profiles"] = std::move(profiles);
  }
  if (person.birthday) {
    json birthday{{"month", person.birthday->month}, {"day", person.birthday->day}};
    if (person.birthday->year) birthday["year"] = *person.birthday->year;
    body["birthday"] = std::move(birthday);
  }
  return body;
}

// The body's one text is nlohmann's dump of the same body as a value, byte for byte (every field and
// none, a birthday with and without its year, and awkward texts in every field: control characters,
// DEL, a slash, non-ASCII, bytes that are not UTF-8); and a live change's record, the same text read
// back as a value, is dumped by the store as that text again.
TEST(ContactCards, TheBodyTextIsTheBodyDumped) {
  const std::string awkward[] = {"",
                                 "plain",
                                 "Ana \"Ani\" \\ Sørensen",
                                 std::string("\x00\x01\x1f nul", 8),
                                 "\b\f\n\r\t\x0b\x7f",
                                 "a/b </script>",
                                 "李 😀 é \u2028\u2029",
                                 "bad \xff\xfe bytes \xc3",
                                 "\xc0\xaf overlong",
                                 "\xed\xa0\x80 surrogate",
                                 "\xf4\x90\x80\x80 past U+10FFFF",
                                 "cut \xe2\x82",
                                 "\xe2\x82\xac\x80 stray",
                                 "_$!<Home>!$_"};
  std::vector<vcards::Person> people;
  for (const auto& text : awkward) {
    vcards::Person p;
    p.given_name = p.family_name = p.nickname = p.organization = p.full_name = text;
    p.emails = {{text, text}, {text, std::nullopt}};
    p.phones = {{text, text}};
    p.profiles = {{text, text}};
    people.push_back(std::move(p));
  }
  vcards::Person full;
  full.given_name = "Ana";
  full.family_name = "李";
  full.emails = {{"ana@example.org", "_$!<Home>!$_"}, {"a@b.c", std::nullopt}};
  full.phones = {{"+44 7700 900123", "Gym, \"front\" desk"}};
  full.profiles = {{"Mastodon", "@li@example.social"}, {"", ""}};
  full.birthday = rules::Birthday{2, 29, 1996};
  full.has_photo = true;
  vcards::Person no_year;
  no_year.birthday = rules::Birthday{12, 31, std::nullopt};
  vcards::Person early;
  early.birthday = rules::Birthday{1, 1, -44};
  vcards::Person edges;
  edges.birthday = rules::Birthday{4294967295u, 0, std::numeric_limits<std::int32_t>::min()};
  for (const auto& person : {full, no_year, early, edges, vcards::Person{}}) people.push_back(person);
  for (const auto& person : people) {
    const auto text = vcards::body_text_of(person);
    EXPECT_EQ(text, body_value(person).dump(-1, ' ', false, json::error_handler_t::replace)) << text;
    EXPECT_EQ(vcards::body_of(person).dump(-1, ' ', false, json::error_handler_t::replace), text);
  }
}

// The stored body's bytes, as files already written hold them: the parts a person may lack are
// left out, and texts are escaped and mended as nlohmann's dump does.
TEST(ContactCards, TheStoredBodyKeepsItsBytes) {
  vcards::Person full;
  full.full_name = "Dr. Ana Li";
  full.additional_names = "Maria";
  full.given_name = "Ana";
  full.family_name = "\xe6\x9d\x8e";
  full.emails = {{"ana@example.org", "_$!<Home>!$_"}, {"a@b.c", std::nullopt}};
  full.phones = {{"+44 7700 900123", "Gym, \"front\" desk"}};
  full.profiles = {{"Mastodon", "@li@example.social"}};
  full.birthday = rules::Birthday{2, 29, 1996};
  full.has_photo = true;
  vcards::Person odd;
  odd.nickname = std::string("a/b\t\x01\x7f\\\0z", 9);
  odd.organization = "bad \xff";
  odd.birthday = rules::Birthday{12, 31, std::nullopt};
  const std::pair<vcards::Person, std::string> cases[] = {
      {vcards::Person{},
       R"({"emails":[],"family_name":"","given_name":"","has_photo":false,"nickname":"","organization":"",)"
       R"("phones":[]})"},
      {full,
       "{\"additional_names\":\"Maria\",\"birthday\":{\"day\":29,\"month\":2,\"year\":1996},"
       "\"emails\":[{\"label\":\"_$!<Home>!$_\",\"value\":\"ana@example.org\"},{\"label\":null,\"value\":\"a@b.c\"}],"
       "\"family_name\":\"\xe6\x9d\x8e\",\"full_name\":\"Dr. Ana Li\",\"given_name\":\"Ana\",\"has_photo\":true,"
       "\"nickname\":\"\",\"organization\":\"\",\"phones\":[{\"label\":\"Gym, \\\"front\\\" desk\","
       "\"value\":\"+44 7700 900123\"}],"
       "\"profiles\":[{\"service\":\"Mastodon\",\"username\":\"@li@example.social\"}]}"},
      {odd,
       "{\"birthday\":{\"day\":31,\"month\":12},\"emails\":[],\"family_name\":\"\",\"given_name\":\"\","
       "\"has_photo\":false,\"nickname\":\"a/b\\t\\u0001\x7f\\\\\\u0000z\","
       "\"organization\":\"bad \xef\xbf\xbd\",\"phones\":[]}"},
  };
  for (const auto& [person, bytes] : cases) EXPECT_EQ(vcards::body_text_of(person), bytes);
}

TEST(ContactCards, AStoredBodyAnotherProgramWroteReadsFieldByField) {
  // Fields of the wrong type read as not set; a birthday keeps what a card can hold.
  using vcards::Entry;
  const auto person = [](auto fill) {
    vcards::Person p;
    fill(p);
    return p;
  };
  const struct {
    const char* body;
    vcards::Person read;
  } cases[] = {
      {"[]", {}},
      {"null", {}},
      {R"({"given_name":5,"family_name":"Ek","additional_names":"Maj","has_photo":"yes","nickname":null})",
       person([](auto& p) { p.family_name = "Ek", p.additional_names = "Maj"; })},
      {R"({"emails":[{"value":1},{"value":"a","label":2},"x",{"value":"b","label":"L"}],"phones":{"value":"c"}})",
       person([](auto& p) {
         p.emails = {Entry{"a", std::nullopt}, Entry{"b", "L"}};
       })},
      {R"({"profiles":[{"service":"X","user_identifier":"u"},{"service":"Y","username":"","url":"z"},3]})",
       person([](auto& p) {
         p.profiles = {{"X", "u"}, {"Y", "z"}};
       })},
      {R"({"given_name":"Ana","birthday":{"month":123456789012345678901234567890,"day":1}})",
       person([](auto& p) { p.given_name = "Ana"; })},
      {R"({"birthday":{"month":-0,"day":3}})", {}},
      {R"({"birthday":{"month":0,"day":3}})", {}},
      {R"({"birthday":{"month":2,"day":30}})", {}},
      {R"({"birthday":{"month":2,"day":3.0}})", {}},
      {R"({"birthday":{"month":2,"day":3,"year":-5}})", person([](auto& p) {
         p.birthday = {{2, 3, std::nullopt}};
       })},
      {R"({"birthday":{"month":1,"day":2,"year":-0}})", person([](auto& p) {
         p.birthday = {{1, 2, 0}};
       })},
      {R"({"birthday":{"month":2,"day":29,"year":1e3}})", person([](auto& p) {
         p.birthday = {{2, 29, std::nullopt}};
       })},
      {R"({"birthday":{"month":4,"day":31,"year":2001}})", {}},
      {R"({"birthday":{"month":13,"day":1}})", {}},
      {R"({"given_name":"a\u0000b","has_photo":true})",
       person([](auto& p) { p.given_name = std::string("a\0b", 3), p.has_photo = true; })},
  };
  for (const auto& c : cases) EXPECT_EQ(vcards::person_of_body(json::parse(c.body)), c.read) << c.body;
}

// A body a save hands over is a value, perhaps built with signed numbers: it reads as its text
// would, read back from the store.
TEST(ContactCards, ABodyBuiltAsAValueReadsAsItsText) {
  const auto day = [](json month, json day, json year) {
    json birthday{{"month", std::move(month)}, {"day", std::move(day)}};
    if (!year.is_null()) birthday["year"] = std::move(year);
    return json{{"given_name", "Ana"}, {"birthday", std::move(birthday)}};
  };
  const struct {
    json body;
    std::optional<rules::Birthday> read;
  } cases[] = {
      {day(2, 3, nullptr), rules::Birthday{2, 3, std::nullopt}},
      {day(2u, 3u, 1990), rules::Birthday{2, 3, 1990}},
      {day(2, 3, -5), rules::Birthday{2, 3, std::nullopt}},
      {day(2, 3, 0u), rules::Birthday{2, 3, 0}},
      {day(2, 3, 2.0), rules::Birthday{2, 3, std::nullopt}},
      {day(2, 3, std::numeric_limits<std::uint64_t>::max()), rules::Birthday{2, 3, std::nullopt}},
      {day(0, 3, nullptr), std::nullopt},
      {day(-2, 3, nullptr), std::nullopt},
      {day(2.0, 3, nullptr), std::nullopt},
      {day(2, std::uint64_t{4294967299}, nullptr), std::nullopt},
      {day(2, 30, nullptr), std::nullopt},
      {day("2", 3, nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const auto person = vcards::person_of_body(c.body);
    EXPECT_EQ(person.given_name, "Ana");
    EXPECT_EQ(person.birthday, c.read);
    EXPECT_EQ(person, vcards::person_of_body(json::parse(c.body.dump())));
  }
}

}  // namespace
