#pragma once
// Contacts kept in our store file: people, groups and memberships as records, a person's picture
// beside its record, and the words a name search finds a person by.

#include "system/contacts/listing.hpp"
#include "system/stores/record_store.hpp"

#include <memory>
#include <unordered_map>

namespace system_requests::contacts {

using nlohmann::json;
using stores::RecordStore;
template <class T>
using Read = std::expected<T, std::string>;

// Record kinds. A membership's parent is the person, its body names the group.
inline constexpr const char* person_kind = "contact";
inline constexpr const char* group_kind = "group";
inline constexpr const char* member_kind = "member";

struct Group {
  std::string id;
  std::string name;
};

// Person id -> the names of the groups the person is in, in the groups' order. People in the same
// groups share one list, and the ids are kept in a few large blocks, not a string each.
class GroupsByPerson {
 public:
  // The names of a person's groups; empty when the person is in none.
  const std::vector<std::string>& of(std::string_view person) const;

 private:
  friend Read<GroupsByPerson> fetch_groups_by_person(RecordStore& store);
  std::string_view keep(std::string_view id);

  std::vector<std::unique_ptr<char[]>> blocks_;  // the people's ids; views into them stay valid
  char* block_at_ = nullptr;
  std::size_t block_left_ = 0;
  std::unordered_map<std::string_view, std::uint32_t> lists_by_person_;
  std::vector<std::vector<std::string>> lists_;
};

struct People {
  std::vector<rules::PersonRecord> people;
  std::vector<rules::Skipped> skipped;
};

// Every group, in the store's order.
Read<std::vector<Group>> all_groups(RecordStore& store);
// Person id -> names of the groups the person is in, in the groups' order.
Read<GroupsByPerson> fetch_groups_by_person(RecordStore& store);
// The names of one person's groups, as fetch_groups_by_person gives them, read without the others.
Read<std::vector<std::string>> groups_of_person(RecordStore& store, const std::string& person_id);
// The ids of a group's members.
Read<std::vector<std::string>> member_ids(RecordStore& store, const std::string& group_id);
// The memberships of one person, as records.
Read<std::vector<stores::Record>> memberships_of(RecordStore& store, const std::string& person_id);
stores::Record membership(const std::string& person_id, const std::string& group_id);
// The same membership as the text a load writes, byte for byte as the record's compact dump.
stores::RecordText membership_text(const std::string& person_id, const std::string& group_id);

// The people of the given person records, with their groups (from the known-contacts cache).
Read<People> records(RecordStore& store, const std::vector<stores::Record>& people);
// The people of some ids, in the order of `ids` (ids no longer there are left out), each body read
// straight into its person, with their groups.
Read<std::vector<rules::PersonRecord>> people_by_ids(RecordStore& store, const std::vector<std::string>& ids);

// The listing's page of these ids (as contacts_page_text writes people_by_ids' people), each
// person written straight from the stored body where it can be.
Read<JsonText> page_text_by_ids(RecordStore& store, std::vector<std::string> ids,
                                const std::optional<std::string>& next);

// A person as read from a record's body (read_person_value: as its stored text reads).
rules::PersonRecord person_of(const stores::Record& record, std::vector<std::string> groups);
// The words a person's record is found by in a name search, made of its body.
std::string words_of(const stores::Record& record);
// The record after an edit (its body changed, its words renewed); groups are not part of it.
stores::Record edited(stores::Record record, const rules::ContactEdit& edit);

}  // namespace system_requests::contacts
