// The people, groups and memberships read from the store's records: people by id in the asked
// order, a listing's page written straight from the stored bodies, the groups of every person, and
// a membership's row and record alike.
#include "rpc/protocol.hpp"
#include "support/contacts_store.hpp"
#include "system/contacts/people.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using namespace system_requests::contacts;

// People read by id come in the asked order with their groups; a body that cannot be read fails
// the read.
TEST(ContactBodies, PeopleByIdsInTheAskedOrderWithTheirGroups) {
  test_support::ContactsStore contacts;
  auto& store = contacts.store;
  const auto person = [](const char* id, const char* name) {
    return test_support::person_record(id, {{"given_name", name}});
  };
  ASSERT_TRUE(store.apply({person("a", "Ada"), person("b", "Byron"), person("c", "Cy"),
                           test_support::group_record("g2", "Work"), test_support::group_record("g1", "Friends"),
                           membership("b", "g2"), membership("b", "g1"), membership("c", "g2")}));
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {{{"a", "b", "c"}, {"a", "b", "c"}},
                                                                                 {{"c", "a", "b"}, {"c", "a", "b"}},
                                                                                 {{"b", "gone", "a"}, {"b", "a"}},
                                                                                 {{}, {}}};
  for (const auto& [asked, expected] : cases) {
    auto people = people_by_ids(store, asked).value();
    std::vector<std::string> ids;
    for (const auto& p : people) ids.push_back(p.id);
    EXPECT_EQ(ids, expected);
    for (const auto& p : people) {
      EXPECT_EQ(p.given_name, p.id == "a" ? "Ada" : p.id == "b" ? "Byron" : "Cy");
      const std::vector<std::string> groups =
          p.id == "a" ? std::vector<std::string>{}
                      : (p.id == "b" ? std::vector<std::string>{"Friends", "Work"} : std::vector<std::string>{"Work"});
      EXPECT_EQ(p.groups, groups);
    }
  }
  auto db = stores::Database::open(contacts.file);
  ASSERT_TRUE(db->query("UPDATE records SET body = '{\"given_name\": ' WHERE id = 'c'"));
  EXPECT_EQ(people_by_ids(store, {"a", "c"}).error(), stores::unreadable_record);
  EXPECT_EQ(people_by_ids(store, {"a"}).value().size(), 1u);
}

// The listing's page written straight from the stored bodies is the page of people_by_ids, for
// bodies with and without escapes, asked in order or not, and a body that cannot be read fails it
// alike.
TEST(ContactBodies, PageWrittenStraightAsThePeopleAreWritten) {
  test_support::ContactsStore contacts;
  auto& store = contacts.store;
  const auto person = test_support::person_record;
  ASSERT_TRUE(store.apply({person("a", {{"given_name", "Ada"}, {"family_name", "Lovelace"}}),
                           person("b", {{"nickname", "Pepe \"the\" \\ one\n"}, {"has_photo", true}}),
                           person("c", {{"emails", {{{"label", "_$!<Home>!$_"}, {"value", "c@x"}}}},
                                        {"birthday", {{"month", 2}, {"day", 29}}}}),
                           person("d\"", {{"organization", "Åkeri"}}), test_support::group_record("g1", "Fri\"ends"),
                           membership("b", "g1"), membership("c", "g1")}));
  const auto through_people = [&](const std::vector<std::string>& ids, const std::optional<std::string>& next) {
    auto people = people_by_ids(store, ids);
    if (!people) return Read<std::string>(std::unexpected(people.error()));
    return Read<std::string>(rules::contacts_page_text(*people, {}, next).text());
  };
  const auto straight = [&](const std::vector<std::string>& ids, const std::optional<std::string>& next) {
    auto page = page_text_by_ids(store, ids, next);
    if (!page) return Read<std::string>(std::unexpected(page.error()));
    return Read<std::string>(page->text());
  };
  const std::vector<std::string> cases[] = {
      {"a", "b", "c", "d\""}, {"a", "gone", "c"}, {"c", "a", "b"}, {"a", "a", "b"}, {"zz"}, {"b"}, {}};
  for (const auto& ids : cases) {
    for (const auto& next : {std::optional<std::string>(), std::optional<std::string>("c")}) {
      const auto expected = through_people(ids, next);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(straight(ids, next), expected) << *expected;
    }
  }
  auto db = stores::Database::open(contacts.file);
  ASSERT_TRUE(db->query("UPDATE records SET body = '{\"given_name\": ' WHERE id = 'c'"));
  EXPECT_EQ(straight({"a", "b", "c"}, std::nullopt).error(), stores::unreadable_record);
  EXPECT_EQ(straight({"a", "b"}, std::nullopt), through_people({"a", "b"}, std::nullopt));
}

// The groups of every person, as the memberships read one by one give them: in the groups' order,
// a membership given twice counted twice, one to a group that is not there left out, group ids
// with escapes read, and ids of any length kept.
TEST(ContactBodies, GroupsOfEachPersonAsTheMembershipsGiveThem) {
  test_support::ContactsStore contacts;
  auto& store = contacts.store;
  const auto group = test_support::group_record;
  std::vector<stores::Change> changes{group("g2", "Work"), group("g1", "Friends"), group("g3", "Fa\"mily")};
  const std::string long_id(70000, 'L');  // longer than a block of kept ids
  const std::vector<std::pair<std::string, std::vector<const char*>>> people{
      {"a", {"g1"}},   {"b", {"g2", "g1"}}, {"c", {"g1", "g2"}}, {"d", {"g3", "g2", "g1"}},
      {"e", {"gone"}}, {long_id, {"g3"}},   {"", {"g2"}},        {"f\"\\", {"g1", "gone", "g3"}}};
  for (const auto& [person, in] : people)
    for (const char* g : in) changes.emplace_back(membership(person, g));
  // Enough people that their ids fill more than one block.
  for (int i = 0; i < 3000; ++i)
    changes.emplace_back(membership("person-" + std::to_string(i) + std::string(20, 'x'), i % 2 ? "g1" : "g3"));
  // The same membership twice (under another record id), and a group id written with an escape.
  changes.emplace_back(stores::Record{member_kind, "again", "a", std::nullopt, std::nullopt, {{"group", "g1"}}});
  ASSERT_TRUE(store.apply(changes));
  auto db = stores::Database::open(contacts.file);
  ASSERT_TRUE(
      db->query(R"(INSERT INTO records(kind, id, parent, body) VALUES('member', 'esc', 'e', '{"group":"g\u0032"}'))"));

  // The plain reading: every membership record, its group looked up among all the groups.
  const auto groups = all_groups(store).value();
  std::map<std::string, std::vector<std::size_t>> places;
  const auto members = store.find({.kind = member_kind}).value();
  for (const auto& member : members) {
    const auto id = member.body.value("group", std::string());
    for (std::size_t i = 0; i < groups.size(); ++i)
      if (groups[i].id == id) {
        places[member.parent].push_back(i);
        break;
      }
  }
  const auto map = fetch_groups_by_person(store).value();
  for (auto& [person, at] : places) {
    std::sort(at.begin(), at.end());
    std::vector<std::string> names;
    for (auto i : at) names.push_back(groups[i].name);
    EXPECT_EQ(map.of(person), names) << person.substr(0, 40);
    // One person's groups, read alone (as a save answers), are the same.
    EXPECT_EQ(groups_of_person(store, person).value(), names) << person.substr(0, 40);
  }
  EXPECT_TRUE(groups_of_person(store, "nobody").value().empty());
  EXPECT_EQ(map.of("d"), (std::vector<std::string>{"Friends", "Work", "Fa\"mily"}));
  EXPECT_EQ(map.of("a"), (std::vector<std::string>{"Friends", "Friends"}));
  EXPECT_EQ(map.of("e"), std::vector<std::string>{"Work"});
  EXPECT_EQ(map.of(long_id), std::vector<std::string>{"Fa\"mily"});
  EXPECT_TRUE(map.of("nobody").empty());
  EXPECT_TRUE(map.of(long_id.substr(1)).empty());

  ASSERT_TRUE(db->query("UPDATE records SET body = '{\"group\": ' WHERE id = 'esc'"));
  EXPECT_EQ(fetch_groups_by_person(store).error(), stores::unreadable_record);
}

// A load writes memberships as text straight: the same bytes as the record dumped, so that a later
// change finds and removes them by the same id.
TEST(ContactBodies, MembershipTextIsTheRecordDumped) {
  const std::pair<std::string, std::string> pairs[] = {
      {"a", "g1"}, {"", ""}, {"f\"\\/", "g\u0001"}, {"Åsa ☃ 😀", "\x7f\t"}, {std::string(300, 'x'), "g"}};
  for (const auto& [person, group] : pairs) {
    const auto record = membership(person, group);
    const auto text = membership_text(person, group);
    EXPECT_EQ(text.kind, record.kind);
    EXPECT_EQ(text.id, record.id) << person;
    EXPECT_EQ(text.parent, record.parent);
    EXPECT_EQ(text.body, record.body.dump()) << person;
    EXPECT_FALSE(text.words.has_value());
  }
}

TEST(ContactMemberships, TheRowAndTheRecordHoldTheSameBytes) {
  // The id is the pair as a JSON list; the body the group; texts as the store's dump writes them.
  const struct {
    const char* person;
    const char* group;
    const char* id;
    const char* body;
  } cases[] = {
      {"p1", "g1", R"(["g1","p1"])", R"({"group":"g1"})"},
      {"a\"b", "c\\d", R"(["c\\d","a\"b"])", R"({"group":"c\\d"})"},
      {"\n\x01", "Å☀", R"(["Å☀","\n\u0001"])", R"({"group":"Å☀"})"},
      {"bad\xFF", "", "[\"\",\"bad\xEF\xBF\xBD\"]", R"({"group":""})"},
  };
  for (const auto& c : cases) {
    const auto text = membership_text(c.person, c.group);
    EXPECT_EQ(text.id, c.id) << c.id;
    EXPECT_EQ(text.body, c.body) << c.id;
    const auto record = membership(c.person, c.group);
    EXPECT_EQ(record.id, text.id);
    EXPECT_EQ(rpc::dump(record.body), text.body);
    EXPECT_EQ(text.parent, c.person);
  }
}

}  // namespace
