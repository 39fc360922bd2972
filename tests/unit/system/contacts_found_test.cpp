#include "support/contacts_store.hpp"
#include "system/contacts/known.hpp"
#include "system/stores/record_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace system_requests;
using namespace system_requests::contacts;
using nlohmann::json;

// The find answer as it was made: the book's owners read by people_by_ids, written by found_text.
Read<std::string> through_people(RecordStore& store, const std::vector<std::string>& asked) {
  auto book = known_book(store);
  if (!book) return std::unexpected(book.error());
  const auto owners = (*book)->owners(asked);
  const auto ids = rules::AddressBook::ids_of(owners);
  auto people = people_by_ids(store, ids);
  if (!people) return std::unexpected(people.error());
  return rules::found_text(asked, owners, *people).text();
}

Read<std::string> straight(RecordStore& store, const std::vector<std::string>& asked) {
  auto text = found_text(store, asked);
  if (!text) return std::unexpected(text.error());
  return std::string(text->text());
}

// The find answer written from the stored bodies is the one written from the people read: bodies
// with and without escapes, groups, people found twice, nobody found, an owner gone since the book
// was made; a body that cannot be read fails both alike.
TEST(ContactFound, WrittenStraightAsThePeopleAreWritten) {
  test_support::ContactsStore contacts;
  auto& store = contacts.store;
  const auto person = test_support::person_record;
  const auto email = [](const char* label, const char* value) { return json{{"label", label}, {"value", value}}; };
  ASSERT_TRUE(store.apply(
      {person("a", {{"given_name", "Ada"},
                    {"family_name", "Lovelace"},
                    {"emails", {email("_$!<Home>!$_", "ada@example.org"), email("_$!<Work>!$_", "Shared@X.org")}},
                    {"phones", {email("_$!<Mobile>!$_", "070 123 45 67")}},
                    {"birthday", {{"month", 12}, {"day", 10}, {"year", 1815}}}}),
       person("b", {{"nickname", "Pepe \"the\" \\ one\n"},
                    {"has_photo", true},
                    {"emails", {email("custom", "shared@x.org"), email("_$!<Other>!$_", "b\u00e9@example.org")}}}),
       person("c",
              {{"emails", {{{"value", "c@example.org"}}}}, {"phones", {email("_$!<Home>!$_", "+46 8 555 12 34")}}}),
       person("d\"", {{"organization", "Åkeri"}, {"phones", {email("x\\y", "99 88 77 66")}}}),
       person("e", {{"given_name", "Gone"}, {"emails", {email("_$!<Home>!$_", "gone@example.org")}}}),
       test_support::group_record("g1", "Fri\"ends"), test_support::group_record("g2", "Work"), membership("a", "g2"),
       membership("b", "g1"), membership("b", "g2"), membership("d\"", "g1")}));
  const std::vector<std::string> cases[] = {
      {"ada@example.org", "SHARED@x.org", " +46 70 123 45 67", "nobody@x", "08-555 12 34", "BÉ@example.org",
       "0099887766", "ada@example.org", "", "12"},
      {"c@example.org"},
      {"nobody", "123"},
      {"gone@example.org", "Ada@Example.org"},
      {}};
  for (const auto& asked : cases) {
    const auto expected = through_people(store, asked);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(straight(store, asked), expected) << *expected;
  }
  // Gone since the book was made (another program's write not yet heard of): answered as nobody.
  auto db = stores::Database::open(contacts.file);
  ASSERT_TRUE(db->query("DELETE FROM records WHERE id = 'e'"));
  const std::vector<std::string> gone{"gone@example.org", "ada@example.org"};
  EXPECT_EQ(straight(store, gone), through_people(store, gone));
  EXPECT_NE(straight(store, gone)->find("\"contact\":null"), std::string::npos);
  ASSERT_TRUE(db->query("UPDATE records SET body = '{\"given_name\": ' WHERE id = 'c'"));
  EXPECT_EQ(straight(store, {"ada@example.org", "c@example.org"}).error(), stores::unreadable_record);
  EXPECT_EQ(through_people(store, {"ada@example.org", "c@example.org"}).error(), stores::unreadable_record);
  EXPECT_EQ(straight(store, {"ada@example.org"}), through_people(store, {"ada@example.org"}));
}

// The known book reads each stored body as the whole person is read: texts with escapes, entries
// that are not objects or whose value is not text, a key given twice (the last counts), lists that
// are not lists; a body that is not JSON is passed over.
TEST(ContactFound, TheKnownBookReadsBodiesAsThePeopleAreRead) {
  test_support::ContactsStore contacts;
  auto& store = contacts.store;
  auto db = stores::Database::open(contacts.file);
  const std::pair<const char*, const char*> bodies[] = {
      {"a", R"({"given_name":"Ada","emails":[{"value":"ada@example.org"}],"phones":[{"value":"070 123 45 67"}]})"},
      {"b", R"({"given_name":"B\"","emails":[{"label":"x\\y","value":"b@x.org"}]})"},
      {"c", R"({"emails":[{"value":"c\u0040x.org"}],"phones":[{"value":"+46 8 555 12 34"}]})"},
      {"d", R"({"emails":["d@x.org",{"value":5},{"label":"x"},{"value":"d2@x.org","value":"d3@x.org"}],)"
            R"("phones":{"value":"99 88 77 66"}})"},
      {"e", R"({"emails":[{"value":"e@x.org"})"}};
  for (const auto& [id, body] : bodies)
    ASSERT_TRUE(db->query("INSERT INTO records(kind, id, body) VALUES('contact', ?1, ?2)", {id, body}));
  auto people = people_by_ids(store, {"a", "b", "c", "d"});
  ASSERT_TRUE(people.has_value());
  const rules::AddressBook whole(*people);
  auto known = known_book(store);
  ASSERT_TRUE(known.has_value()) << known.error();
  const std::vector<std::string> asked{"ada@example.org", "0701234567", "b@x.org",  "c@x.org",     "08-555 12 34",
                                       "d@x.org",         "d2@x.org",   "d3@x.org", "99 88 77 66", "e@x.org"};
  const auto owners = (*known)->owners(asked);
  EXPECT_EQ(owners, whole.owners(asked));
  const std::vector<std::optional<std::string>> expected{"a",          "a",          "b", "c",          "c",
                                                         std::nullopt, std::nullopt, "d", std::nullopt, std::nullopt};
  EXPECT_EQ(owners, expected);
}

}  // namespace
