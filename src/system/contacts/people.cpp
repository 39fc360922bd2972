#include "system/contacts/people.hpp"

#include "system/contacts/bodies.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/known.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace system_requests::contacts {

namespace {

using rules::Labeled;
using rules::PersonRecord;

std::string text_at(const json& body, const char* key) {
  auto at = body.find(key);
  return at != body.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// The store keeps labels in its own form; they are read in the plain one.
std::vector<Labeled> labeled_at(const json& body, const char* key) {
  std::vector<Labeled> entries;
  auto list = body.find(key);
  if (list == body.end() || !list->is_array()) return entries;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto value = entry.find("value");
    if (value == entry.end() || !value->is_string()) continue;
    Labeled labeled{value->get<std::string>(), std::nullopt};
    if (auto label = entry.find("label"); label != entry.end() && label->is_string())
      labeled.label = rules::plain_label(label->get<std::string>());
    entries.push_back(std::move(labeled));
  }
  return entries;
}

json stored_labeled(const std::vector<Labeled>& entries) {
  json list = json::array();
  for (const auto& entry : entries)
    list.push_back({{"label", entry.label ? json(rules::apple_label(*entry.label)) : json(nullptr)},
                    {"value", entry.value}});
  return list;
}

std::optional<rules::Birthday> birthday_at(const json& body) {
  auto at = body.find("birthday");
  if (at == body.end() || !at->is_object()) return std::nullopt;
  const auto unsigned_at = [&](const char* key) -> std::optional<std::uint32_t> {
    auto value = at->find(key);
    if (value == at->end() || !value->is_number_unsigned()) return std::nullopt;
    const auto n = value->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  };
  auto month = unsigned_at("month");
  auto day = unsigned_at("day");
  if (!month || !day) return std::nullopt;
  rules::Birthday birthday{*month, *day, std::nullopt};
  if (auto year = at->find("year"); year != at->end() && year->is_number_integer()) {
    const auto n = year->get<std::int64_t>();
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
      birthday.year = static_cast<std::int32_t>(n);
  }
  return birthday;
}

}  // namespace

stores::Record membership(const std::string& person_id, const std::string& group_id) {
  // The pair as a JSON list: unambiguous whatever the ids hold.
  return stores::Record{member_kind, json::array({group_id, person_id}).dump(), person_id, std::nullopt, std::nullopt,
                        json{{"group", group_id}}};
}

namespace {

// The text under `key` of each record's body, beside its record; an unreadable body fails the read.
Read<std::vector<std::pair<stores::StoredRecord, std::string>>> top_texts(RecordStore& store, const char* kind,
                                                                          std::string_view key) {
  auto found = store.find_stored({.kind = kind});
  if (!found) return std::unexpected(found.error());
  std::vector<std::pair<stores::StoredRecord, std::string>> read;
  read.reserve(found->size());
  for (auto& record : *found) {
    auto text = read_top_text(record.body, key);
    if (!text) return std::unexpected(std::string(stores::unreadable_record));
    read.emplace_back(std::move(record), std::move(*text));
  }
  return read;
}

}  // namespace

Read<std::vector<Group>> all_groups(RecordStore& store) {
  auto found = top_texts(store, group_kind, "name");
  if (!found) return std::unexpected(found.error());
  std::vector<Group> groups;
  groups.reserve(found->size());
  for (auto& [record, name] : *found) groups.push_back({std::move(record.id), std::move(name)});
  return groups;
}

Read<GroupsByPerson> fetch_groups_by_person(RecordStore& store) {
  auto groups = all_groups(store);
  if (!groups) return std::unexpected(groups.error());
  auto members = top_texts(store, member_kind, "group");
  if (!members) return std::unexpected(members.error());
  std::unordered_map<std::string, std::size_t> order;
  for (std::size_t i = 0; i < groups->size(); ++i) order.try_emplace((*groups)[i].id, i);
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
  for (const auto& [member, group_id] : *members) {
    auto group = order.find(group_id);
    if (group != order.end()) positions[member.parent].push_back(group->second);
  }
  GroupsByPerson map;
  map.reserve(positions.size());
  for (auto& [person, at] : positions) {
    std::sort(at.begin(), at.end());
    auto& names = map[person];
    names.reserve(at.size());
    for (auto i : at) names.push_back((*groups)[i].name);
  }
  return map;
}

Read<std::vector<std::string>> member_ids(RecordStore& store, const std::string& group_id) {
  auto members = top_texts(store, member_kind, "group");
  if (!members) return std::unexpected(members.error());
  std::vector<std::string> ids;
  for (auto& [member, group] : *members)
    if (group == group_id) ids.push_back(std::move(member.parent));
  return ids;
}

Read<std::vector<stores::Record>> memberships_of(RecordStore& store, const std::string& person_id) {
  return store.find({.kind = member_kind, .parents = std::vector<std::string>{person_id}});
}

PersonRecord person_of(const stores::Record& record, std::vector<std::string> groups) {
  static const json empty = json::object();
  const json& body = record.body.is_object() ? record.body : empty;
  PersonRecord person;
  person.id = record.id;
  person.given_name = text_at(body, "given_name");
  person.family_name = text_at(body, "family_name");
  person.nickname = text_at(body, "nickname");
  person.organization = text_at(body, "organization");
  // The full name as our formatter writes it: the given and family names.
  person.full_name = person.given_name;
  if (!person.family_name.empty()) person.full_name += (person.full_name.empty() ? "" : " ") + person.family_name;
  person.emails = labeled_at(body, "emails");
  person.phones = labeled_at(body, "phones");
  if (auto profiles = body.find("profiles"); profiles != body.end() && profiles->is_array()) {
    for (const auto& profile : *profiles) {
      if (!profile.is_object()) continue;
      rules::Profile read{text_at(profile, "service"), {}};
      for (const char* key : {"username", "user_identifier", "url"})
        if (read.value.empty()) read.value = text_at(profile, key);
      person.profiles.push_back(std::move(read));
    }
  }
  person.birthday = birthday_at(body);
  person.groups = std::move(groups);
  auto photo = body.find("has_photo");
  person.has_photo = photo != body.end() && photo->is_boolean() && photo->get<bool>();
  return person;
}

stores::Record edited(stores::Record record, const rules::ContactEdit& edit) {
  if (!record.body.is_object()) record.body = json::object();
  auto& body = record.body;
  for (auto [key, member] : {std::pair{"given_name", &edit.given_name}, std::pair{"family_name", &edit.family_name},
                             std::pair{"nickname", &edit.nickname}, std::pair{"organization", &edit.organization}})
    if (*member) body[key] = **member;
  if (edit.emails) body["emails"] = stored_labeled(*edit.emails);
  if (edit.phones) body["phones"] = stored_labeled(*edit.phones);
  switch (edit.birthday.kind) {
    case rules::BirthdayEdit::Kind::keep:
      break;
    case rules::BirthdayEdit::Kind::clear:
      body.erase("birthday");
      break;
    case rules::BirthdayEdit::Kind::set: {
      json birthday{{"month", edit.birthday.value.month}, {"day", edit.birthday.value.day}};
      if (edit.birthday.value.year) birthday["year"] = *edit.birthday.value.year;
      body["birthday"] = std::move(birthday);
      break;
    }
  }
  if (!body.contains("has_photo")) body["has_photo"] = false;
  record.words = rules::name_words(person_of(record, {}));
  return record;
}

Read<People> records(RecordStore& store, const std::vector<stores::Record>& people) {
  People read;
  if (people.empty()) return read;
  auto groups = known_groups(store);
  if (!groups) return std::unexpected(groups.error());
  read.people.reserve(people.size());
  for (const auto& record : people) {
    auto entry = (*groups)->find(record.id);
    read.people.push_back(person_of(record, entry == (*groups)->end() ? std::vector<std::string>{} : entry->second));
  }
  return read;
}

Read<People> stored_people(RecordStore& store, std::vector<stores::StoredRecord> people) {
  People read;
  if (people.empty()) return read;
  read.people.reserve(people.size());
  for (auto& record : people) {
    auto person = read_person_body(record.body);
    if (!person) return std::unexpected(std::string(stores::unreadable_record));
    person->id = std::move(record.id);
    read.people.push_back(std::move(*person));
  }
  auto groups = known_groups(store);
  if (!groups) return std::unexpected(groups.error());
  for (auto& person : read.people)
    if (auto entry = (*groups)->find(person.id); entry != (*groups)->end()) person.groups = entry->second;
  return read;
}

}  // namespace system_requests::contacts
