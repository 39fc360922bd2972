/*
 * Holds the contact answers that are written straight as text to the bytes the same answers give
 * when built as JSON values and dumped. One deliberately awkward list of people feeds the tests of
 * single contacts, pages, searches and finds; contact_json and rpc::dump supply the expected text.
 * The comparison is of whole strings, so key order, escapes and the mending of bad bytes must
 * match too. Birthdays are compared with printf's output in the same spirit.
 */
#include "rpc/protocol.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/listing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace system_requests::contacts::rules;
using nlohmann::json;
using system_requests::JsonWriter;

// People as odd as the store can hold: built-in and custom labels, no label, Unicode, quotes,
// backslashes and control characters, empty lists, birthdays with and without a year, pictures,
// groups, display names from each fallback, and bytes that are not UTF-8 (an id written by another
// program).
std::vector<PersonRecord> odd_people() {
  std::vector<PersonRecord> people;
  PersonRecord full;
  // The find test looks this person up by this id, and people[0] must stay this one.
  full.id = "0a1b2c";
  full.given_name = "José";
  full.family_name = "Ångström";
  full.full_name = "José Ångström";
  full.nickname = "Pepe \"the\" \\ one";
  full.organization = "Åkeri & Söner\tAB\n";
  // An entry may lack a label, or have an empty label and an empty value; the two are written
  // differently, as null and as "".
  full.emails = {{"jose@example.org", "home"}, {"J@Work.example", "Gym"}, {"x@y", std::nullopt}, {"", ""}};
  full.phones = {{"+46 70 123 45 67", "mobile"}, {"070\x01\x1f\x7f", "_$!<Weird>!$_"}};
  full.profiles = {{"mastodon", "@jose@example.social"}, {"", ""}, {"日本", "😀"}};
  full.birthday = Birthday{2, 29, 1996};
  full.groups = {"Friends", "Família", "\"quoted\"", ""};
  full.has_photo = true;
  people.push_back(full);

  PersonRecord bare;  // nothing at all
  bare.id = "";
  people.push_back(bare);

  // Everyone made here shares the id "p" unless the change sets another. The find test relies on
  // it when it takes people[2] for the owner "p".
  const auto with = [](auto change) {
    PersonRecord person;
    person.id = "p";
    change(person);
    return person;
  };
  people.push_back(with([](PersonRecord& p) {
    p.nickname = "Nick";
    p.birthday = Birthday{12, 31, std::nullopt};
  }));
  people.push_back(with([](PersonRecord& p) {
    p.organization = "Org";
    p.birthday = Birthday{1, 1, -44};
  }));
  people.push_back(with([](PersonRecord& p) {
    p.emails = {{"only@example.org", std::nullopt}};
    p.birthday = Birthday{3, 4, 5};
  }));
  people.push_back(with([](PersonRecord& p) {
    p.phones = {{"08-123", "work"}};
    p.birthday = Birthday{7, 8, 123456};
  }));
  people.push_back(with([](PersonRecord& p) {
    p.given_name = "Given";
    p.family_name = "Family";
  }));  // no full name
  people.push_back(with([](PersonRecord& p) {
    p.family_name = "Only\u2028Family";
    // No such day exists, yet it must still be written: writing a contact does not check its
    // birthday.
    p.birthday = Birthday{99, 99, 0};
  }));
  people.push_back(with([](PersonRecord& p) {
    // The find test repeats these exact bytes as an owner, so ids have to be compared raw, before
    // any mending for output.
    p.id = "bad\xff\xfe id\xc3";
    p.given_name = "\xed\xa0\x80 surrogate";
    p.full_name = "over\xf4\x90\x80\x80long\xc0\xaf";
    p.emails = {{"cut\xe2\x82", "\xff"}};
    p.groups = {"\x80"};
  }));
  return people;
}

// What the answers were as values, for the same people.
json old_contacts(const std::vector<PersonRecord>& people) {
  json contacts = json::array();
  for (const auto& person : people) contacts.push_back(contact_json(person));
  return contacts;
}

TEST(ContactText, EachPersonAsTheValueIsWritten) {
  for (const auto& person : odd_people()) {
    // The writer is used up by done(), so each person needs a new one.
    JsonWriter out;
    write_contact(out, person);
    EXPECT_EQ(std::move(out).done().text(), rpc::dump(contact_json(person))) << rpc::dump(contact_json(person));
  }
}

TEST(ContactText, PagesSearchesAndFindsAsTheValuesAreWritten) {
  const auto people = odd_people();
  const std::vector<Skipped> skipped{{"s1", "A stored record could not be read."}, {"\"s\\2\n", "\x01"}};
  for (const auto& next :
       {std::optional<std::string>(), std::optional<std::string>("0a1b2c"), std::optional<std::string>("n\xff\"")}) {
    // The skipped records and the next id hold quotes, control characters or bad bytes as well,
    // since they pass through the same escaping as the people.
    json old_skipped = json::array();
    for (const auto& entry : skipped) old_skipped.push_back({{"id", entry.id}, {"problem", entry.problem}});
    EXPECT_EQ(contacts_page_text(people, skipped, next).text(), rpc::dump({{"contacts", old_contacts(people)},
                                                                           {"next", next ? json(*next) : json(nullptr)},
                                                                           {"skipped", old_skipped}}));
    // Empty lists are written as [] and a missing next as null; no key is dropped.
    EXPECT_EQ(contacts_page_text({}, {}, next).text(), rpc::dump({{"contacts", json::array()},
                                                                  {"next", next ? json(*next) : json(nullptr)},
                                                                  {"skipped", json::array()}}));
  }
  EXPECT_EQ(contacts_text(people).text(), rpc::dump({{"contacts", old_contacts(people)}}));
  EXPECT_EQ(contacts_text({}).text(), rpc::dump({{"contacts", json::array()}}));

  // Each asked text echoed, its owner written or null (nobody, or no longer among the people).
  const std::vector<std::string> asked{" Jose@Example.org", "+46 70 123 45 67", "nobody\t\"x\"", "\xff", ""};
  // Matched to the asked texts by position. "gone" is an owner's id with nobody in the found list
  // to go with it, and gives null just like having no owner.
  const std::vector<std::optional<std::string>> owners{"0a1b2c", "p", std::nullopt, "gone", "bad\xff\xfe id\xc3"};
  const std::vector<PersonRecord> found{people[0], people[2], people.back()};
  json old_found = json::array();
  for (std::size_t i = 0; i < asked.size(); ++i) {
    json contact = nullptr;
    // The first person with the id wins, as a contact already set is no longer null.
    for (const auto& person : found)
      if (owners[i] && person.id == *owners[i] && contact.is_null()) contact = contact_json(person);
    old_found.push_back({{"address", asked[i]}, {"contact", contact}});
  }
  EXPECT_EQ(found_text(asked, owners, found).text(), rpc::dump({{"found", old_found}}));
  EXPECT_EQ(found_text({}, {}, {}).text(), rpc::dump({{"found", json::array()}}));
}

TEST(ContactText, BirthdaysAsPrintfWroteThem) {
  const std::uint32_t parts[] = {0, 1, 9, 10, 12, 29, 31, 99, 100, 12345, 4294967295u};
  // With eleven values in each list, the loops try 1331 dates. The lowest year is written as a
  // subtraction because 2147483648 does not fit an int.
  const std::optional<std::int32_t> years[] = {std::nullopt, 0,          5,  999, 1000,           2026,
                                               99999,        2147483647, -1, -44, -2147483647 - 1};
  for (auto month : parts)
    for (auto day : parts)
      for (auto year : years) {
        // The longest text, -2147483648-4294967295-4294967295, is 33 characters, so 48 leaves room
        // for the ending NUL.
        char expected[48];
        // The sign is printed apart from the digits so that the padding counts digits only: -44
        // becomes -0044, where %04 on the signed number would give -044. The year is widened
        // first, as the lowest 32-bit value has no positive counterpart in 32 bits.
        if (!year)
          std::snprintf(expected, sizeof expected, "--%02u-%02u", month, day);
        else
          std::snprintf(expected, sizeof expected, "%s%04lld-%02u-%02u", *year < 0 ? "-" : "",
                        std::llabs(static_cast<long long>(*year)), month, day);
        EXPECT_EQ(birthday_text(Birthday{month, day, year}), expected);
      }
}

}  // namespace
