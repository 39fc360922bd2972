/*
 * Builds and reads the stored records of people, groups and memberships, and joins them into
 * people with their group names. A membership ties the two together: its parent is the person and
 * its body names the group, so a person's groups come from a walk over memberships matched against
 * the list of groups. Walks hand out views of one row at a time, so whatever is kept is copied
 * inside the callback. Pages are written straight from the stored bodies when the records come in
 * the asked order, and otherwise by way of whole PersonRecords.
 */
#include "system/contacts/people.hpp"

#include "rpc/protocol.hpp"
#include "system/contacts/bodies.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/known.hpp"
#include "system/json_text.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace system_requests::contacts {

namespace {

using rules::Labeled;
using rules::PersonRecord;

// Both keys are written for each entry, a missing label as null, which is the shape entries_json
// gives a body too.
json stored_labeled(const std::vector<Labeled>& entries) {
  json list = json::array();
  for (const auto& entry : entries)
    list.push_back(
        {{"label", entry.label ? json(rules::apple_label(*entry.label)) : json(nullptr)}, {"value", entry.value}});
  return list;
}

// A membership's id: the pair as a JSON list, unambiguous whatever the ids hold.
std::string membership_id(const std::string& person_id, const std::string& group_id) {
  // The group comes first, the reverse of the parameters: person p1 in group g1 gives ["g1","p1"].
  // Changing the order would give known pairs new ids.
  return rpc::dump(json::array({group_id, person_id}));
}

// Shared by the record and the text form of a membership so the two agree; the reads below look
// for this same "group" key.
json membership_body(const std::string& group_id) { return json{{"group", group_id}}; }

}  // namespace

stores::Record membership(const std::string& person_id, const std::string& group_id) {
  return stores::Record{member_kind,  membership_id(person_id, group_id), person_id, std::nullopt,
                        std::nullopt, membership_body(group_id)};
}

stores::RecordText membership_text(const std::string& person_id, const std::string& group_id) {
  return {member_kind, membership_id(person_id, group_id), person_id, rpc::dump(membership_body(group_id)),
          std::nullopt};
}

namespace {

// Hands `take` each record of a kind with the text under `key` of its body; an unreadable body
// fails the read.
template <class Take>
std::expected<void, std::string> each_top_text(RecordStore& store, const char* kind, std::string_view key,
                                               Take&& take) {
  // The callback can answer only with a bool, so this flag tells an unreadable body apart from a
  // walk that went through.
  bool readable = true;
  auto ran = store.each_stored({.kind = kind}, [&](const stores::StoredView& record) {
    auto text = read_top_text(record.body, key);
    if (!text) return readable = false;
    take(record, std::move(*text));
    return true;
  });
  if (!ran) return ran;
  if (!readable) return std::unexpected(std::string(stores::unreadable_record));
  return {};
}

}  // namespace

Read<std::vector<Group>> all_groups(RecordStore& store) {
  std::vector<Group> groups;
  auto read = each_top_text(store, group_kind, "name", [&](const stores::StoredView& record, std::string name) {
    groups.push_back({std::string(record.id), std::move(name)});
  });
  if (!read) return std::unexpected(read.error());
  return groups;
}

const std::vector<std::string>& GroupsByPerson::of(std::string_view person) const {
  // A person in no group gets a reference too, so the empty list has to outlive the call. Any
  // other reference points into this object and lasts only as long as it does.
  static const std::vector<std::string> none;
  const auto entry = lists_by_person_.find(person);
  return entry == lists_by_person_.end() ? none : lists_[entry->second];
}

// Copies an id into the current block and returns a view of the copy. An id that does not fit
// opens a new block and the old one's tail stays unused: with 10 bytes left, a 36-byte id starts a
// block of 65536 and leaves 65500. A longer id than that gets a block of its own size. Blocks are
// not resized, and growing `blocks_` moves only the pointers, so earlier views hold.
std::string_view GroupsByPerson::keep(std::string_view id) {
  constexpr std::size_t block_size = std::size_t{64} * 1024;
  if (id.size() > block_left_) {
    const std::size_t size = std::max(block_size, id.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_at_ = blocks_.back().get();
    block_left_ = size;
  }
  char* at = block_at_;
  // Before the first block `at` is null, and memcpy may not be given a null pointer even for zero
  // bytes.
  if (!id.empty()) std::memcpy(at, id.data(), id.size());
  block_at_ += id.size();
  block_left_ -= id.size();
  return {at, id.size()};
}

// Numbers the people as they turn up, collects (person, group) pairs, then gives each distinct set
// of groups one list. With groups A, B, C, p1 in B, and p2 and p3 both in A and C, `lists_`
// becomes [A], [B], [C], [A, C]; p1 points at 1, p2 and p3 at 3.
Read<GroupsByPerson> fetch_groups_by_person(RecordStore& store) {
  auto groups = all_groups(store);
  if (!groups) return std::unexpected(groups.error());
  std::unordered_map<std::string_view, std::uint32_t> order;
  // The keys are views into `groups`, which must stay unchanged while this map is used.
  for (std::size_t i = 0; i < groups->size(); ++i) order.try_emplace((*groups)[i].id, static_cast<std::uint32_t>(i));
  GroupsByPerson map;
  // Each membership as (the person's place among the people, the group's place among the groups).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> memberships;
  std::uint32_t people = 0;
  std::string decoded;
  bool readable = true;
  auto read = store.each_stored({.kind = member_kind}, [&](const stores::StoredView& member) {
    auto group_id = read_top_text(member.body, "group", decoded);
    if (!group_id) return readable = false;
    const auto group = order.find(*group_id);
    // A membership of a group that is not there is passed over before its person gets a number. So
    // each numbered person has at least one pair, and the loop over the pairs fills all of
    // `list_of`.
    if (group == order.end()) return true;
    // Keyed by a kept copy of the id: the row's own bytes go with the next row.
    auto person = map.lists_by_person_.find(member.parent);
    if (person == map.lists_by_person_.end())
      person = map.lists_by_person_.emplace(map.keep(member.parent), people++).first;
    memberships.emplace_back(person->second, group->second);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  if (!readable) return std::unexpected(std::string(stores::unreadable_record));
  // A person's groups in the groups' order (a membership given twice stays twice); people in the
  // same groups share their list, and a list of one group is that group's own.
  std::sort(memberships.begin(), memberships.end());
  map.lists_.reserve(groups->size());
  // List i is the list of group i alone, which is what lets a person in one group use the group's
  // place as the list's index.
  for (const auto& group : *groups) map.lists_.push_back({group.name});
  std::map<std::vector<std::uint32_t>, std::uint32_t> shared;
  std::vector<std::uint32_t> places;
  std::vector<std::uint32_t> list_of(people);
  // One pass takes one person's pairs, which lie side by side only because of the sort.
  for (auto at = memberships.begin(); at != memberships.end();) {
    const auto person = at->first;
    places.clear();
    for (; at != memberships.end() && at->first == person; ++at) places.push_back(at->second);
    if (places.size() == 1) {
      list_of[person] = places.front();
      continue;
    }
    // The size before the push is the index the new list will get; for a set seen before, the
    // value given here is ignored and the earlier index stands.
    auto [list, added] = shared.try_emplace(places, static_cast<std::uint32_t>(map.lists_.size()));
    if (added) {
      std::vector<std::string> names;
      names.reserve(places.size());
      for (auto place : places) names.push_back((*groups)[place].name);
      map.lists_.push_back(std::move(names));
    }
    list_of[person] = list->second;
  }
  // Until here the map holds people's numbers; this swaps them for list indexes, so it may run
  // only once and after `list_of` is full.
  for (auto& [_, list] : map.lists_by_person_) list = list_of[list];
  return map;
}

Read<std::vector<std::string>> groups_of_person(RecordStore& store, const std::string& person_id) {
  auto groups = all_groups(store);
  if (!groups) return std::unexpected(groups.error());
  std::unordered_map<std::string_view, std::uint32_t> order;
  for (std::size_t i = 0; i < groups->size(); ++i) order.try_emplace((*groups)[i].id, static_cast<std::uint32_t>(i));
  std::vector<std::uint32_t> places;
  std::string decoded;
  bool readable = true;
  auto read = store.each_stored({.kind = member_kind, .parents = std::vector<std::string>{person_id}},
                                [&](const stores::StoredView& member) {
                                  auto group_id = read_top_text(member.body, "group", decoded);
                                  if (!group_id) return readable = false;
                                  if (const auto group = order.find(*group_id); group != order.end())
                                    places.push_back(group->second);
                                  return true;
                                });
  if (!read) return std::unexpected(read.error());
  if (!readable) return std::unexpected(std::string(stores::unreadable_record));
  // Places sort into the groups' order and repeats stay, as in the read of everyone: places 2, 0,
  // 2 give the names of 0, 2, 2.
  std::sort(places.begin(), places.end());
  std::vector<std::string> names;
  names.reserve(places.size());
  for (auto place : places) names.push_back((*groups)[place].name);
  return names;
}

// Reads through all memberships and compares the group in each body, so the cost grows with all of
// them, not with this group. Ids come in the order of the walk, and a membership given twice gives
// its person twice.
Read<std::vector<std::string>> member_ids(RecordStore& store, const std::string& group_id) {
  std::vector<std::string> ids;
  auto read =
      each_top_text(store, member_kind, "group", [&](const stores::StoredView& member, const std::string& group) {
        if (group == group_id) ids.emplace_back(member.parent);
      });
  if (!read) return std::unexpected(read.error());
  return ids;
}

Read<std::vector<stores::Record>> memberships_of(RecordStore& store, const std::string& person_id) {
  return store.find({.kind = member_kind, .parents = std::vector<std::string>{person_id}});
}

PersonRecord person_of(const stores::Record& record, std::vector<std::string> groups) {
  PersonView view;
  read_person_value(record.body, view);
  auto person = record_of(view);
  // The id and the groups are not taken from the body; they are set from the record and the
  // caller.
  person.id = record.id;
  person.groups = std::move(groups);
  return person;
}

// Works on the body already there, so keys the edit does not touch stay as they were.
stores::Record edited(stores::Record record, const rules::ContactEdit& edit) {
  // Setting a key on a JSON list, text or number throws, so such a body starts over as an empty
  // object.
  if (!record.body.is_object()) record.body = json::object();
  auto& body = record.body;
  // A new given or family name makes a new full name; which, the store says (a card keeps its
  // additional names in it), until then it is the one the name parts make.
  const bool renamed = [&] {
    // Has to look before the names are written below, or old and new would compare equal. Giving
    // the same name again is no rename and keeps the full name.
    PersonView was;
    read_person_value(body, was);
    return (edit.given_name && was.given_name != *edit.given_name) ||
           (edit.family_name && was.family_name != *edit.family_name);
  }();
  if (renamed) body.erase("full_name");
  // Each member points to an optional: unset leaves the key alone, while an empty text is set and
  // overwrites it.
  for (auto [key, member] : {std::pair{"given_name", &edit.given_name}, std::pair{"family_name", &edit.family_name},
                             std::pair{"nickname", &edit.nickname}, std::pair{"organization", &edit.organization}})
    if (*member) body[key] = **member;
  // A given list replaces the stored one whole, so an empty list clears it.
  if (edit.emails) body["emails"] = stored_labeled(*edit.emails);
  if (edit.phones) body["phones"] = stored_labeled(*edit.phones);
  switch (edit.birthday.kind) {
    case rules::BirthdayEdit::Kind::keep:
      break;
    case rules::BirthdayEdit::Kind::clear:
      body.erase("birthday");
      break;
    case rules::BirthdayEdit::Kind::set: {
      // Built afresh, so the year of an earlier birthday does not linger when the new one has
      // none.
      json birthday{{"month", edit.birthday.value.month}, {"day", edit.birthday.value.day}};
      if (edit.birthday.value.year) birthday["year"] = *edit.birthday.value.year;
      body["birthday"] = std::move(birthday);
      break;
    }
  }
  if (!body.contains("has_photo")) body["has_photo"] = false;
  // Comes last, as the words are made from the body as edited.
  record.words = words_of(record);
  return record;
}

std::string words_of(const stores::Record& record) {
  PersonView view;
  read_person_value(record.body, view);
  return rules::name_words(record_of(view), view.additional_names);
}

Read<People> records(RecordStore& store, const std::vector<stores::Record>& people) {
  People read;
  // With nobody to read, the groups are not asked for and cannot fail the call.
  if (people.empty()) return read;
  auto groups = known_groups(store);
  if (!groups) return std::unexpected(groups.error());
  read.people.reserve(people.size());
  for (const auto& record : people) {
    read.people.push_back(person_of(record, (*groups)->of(record.id)));
  }
  return read;
}

Read<std::vector<rules::PersonRecord>> people_by_ids(RecordStore& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<PersonRecord>{};
  // A page asked in byte order comes in it: each record is then the one expected next (ids in
  // strict order hold no repeats, so that is its one place). Other records have their place looked
  // up, in a map made the first time.
  const bool strictly_ordered = std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
  std::unordered_map<std::string_view, std::size_t> order;
  // With ids a, b, c and b gone, a takes place 0 and place 1 is expected next; c is not at 1, so
  // the map is made and gives 2. An id not asked for gets ids.size(), behind all the others.
  const auto place_of = [&](std::string_view id, std::size_t expected) {
    if (strictly_ordered && expected < ids.size() && ids[expected] == id) return expected;
    if (order.empty())
      for (std::size_t i = 0; i < ids.size(); ++i) order.try_emplace(ids[i], i);
    const auto place = order.find(id);
    return place == order.end() ? ids.size() : place->second;
  };
  std::vector<std::pair<std::size_t, PersonRecord>> found;
  found.reserve(ids.size());
  bool readable = true;
  auto read = store.each_stored({.kind = person_kind, .ids = ids}, [&](const stores::StoredView& record) {
    auto person = read_person_body(record.body);
    if (!person) return readable = false;
    person->id = record.id;
    const auto place = place_of(record.id, found.empty() ? 0 : found.back().first + 1);
    found.emplace_back(place, std::move(*person));
    return true;
  });
  if (!read) return std::unexpected(read.error());
  if (!readable) return std::unexpected(std::string(stores::unreadable_record));
  const auto by_place = [](const auto& a, const auto& b) { return a.first < b.first; };
  // The store may hand records over in another order than `ids`; sorting by place restores it.
  if (!std::is_sorted(found.begin(), found.end(), by_place)) std::sort(found.begin(), found.end(), by_place);
  auto groups = known_groups(store);
  if (!groups) return std::unexpected(groups.error());
  std::vector<PersonRecord> people;
  people.reserve(found.size());
  for (auto& [_, person] : found) {
    if (const auto& names = (*groups)->of(person.id); !names.empty()) person.groups = names;
    people.push_back(std::move(person));
  }
  return people;
}

Read<JsonText> page_text_by_ids(RecordStore& store, std::vector<std::string> asked,
                                const std::optional<std::string>& next) {
  // The query holds the ids (moved in, not copied: a page is a thousand of them).
  const stores::Query query{.kind = person_kind, .ids = std::move(asked)};
  // `asked` is empty after the move, so both ways of making the page read the ids from the query,
  // which lives until the return.
  const auto& ids = *query.ids;
  const auto by_people = [&]() -> Read<JsonText> {
    auto people = people_by_ids(store, ids);
    if (!people) return std::unexpected(people.error());
    return rules::contacts_page_text(*people, {}, next);
  };
  // Written as the records come, which is their place when they come in the asked order; any other
  // order, and any failure (whose answer that path gives), goes the way of people_by_ids.
  if (ids.empty() || std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end())
    return by_people();
  auto groups = known_groups(store);
  if (!groups) return by_people();
  JsonWriter out(ids.size() * rules::contact_text_size + 64);
  rules::begin_contacts_page(out);
  ContactBodyWriter writer;
  auto next_place = ids.begin();
  bool straight = true;
  auto read = store.each_stored(query, [&](const stores::StoredView& record) {
    // Usually the one expected next; a gone id before it is skipped.
    if (next_place != ids.end() && *next_place != record.id)
      next_place = std::lower_bound(next_place, ids.end(), record.id);
    // The search above only goes forward. With ids a, b, c, d, records a and c leave the cursor at
    // d, so a late b does not match and ends the straight way.
    if (next_place == ids.end() || *next_place != record.id) return straight = false;
    ++next_place;
    // A body the writer turns down ends the straight way as well.
    return straight = writer.write(out, record.body, record.id, (*groups)->of(record.id));
  });
  // What `out` holds by now may be half a page; it is dropped, and by_people starts again with a
  // writer of its own.
  if (!read || !straight) return by_people();
  return rules::end_contacts_page(std::move(out), {}, next);
}

}  // namespace system_requests::contacts
