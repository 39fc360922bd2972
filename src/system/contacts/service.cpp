/*
 * Answers the contact tools from the record store and builds the row the service table calls. call
 * reads the arguments of the changing tools at once, while the other tools read theirs inside
 * their job; both go through behind_gate, which settles access before the tool runs. A change is
 * gathered into one list of records, removals and pictures and applied in a single step. After
 * that the shared known-contacts cache is forgotten and, except for a deletion, the person is read
 * back from the store for the answer.
 */
#include "system/contacts/service.hpp"

#include "pictures/pictures.hpp"
#include "system/contacts/finding.hpp"
#include "system/contacts/known.hpp"
#include "system/contacts/listing.hpp"
#include "system/contacts/people.hpp"
#include "system/fields.hpp"
#include "system/local_time.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace system_requests::contacts {

namespace {

using rules::ContactEdit;
using stores::Record;

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }

std::optional<std::string> id_of(const json& args) {
  const auto* id = fields::find(args, "id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The result has two layers: the outer error is a failing store, and an empty value inside means
// there is no such person. Callers must test both before they use the record.
Read<std::optional<Record>> person_record(RecordStore& store, const std::string& id) {
  return store.get(person_kind, id);
}

// One person, read back as the tools answer it.
Read<rules::PersonRecord> one_record(RecordStore& store, const std::string& id) {
  auto record = person_record(store, id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(std::string(rules::person_gone));
  // The person's own groups: after a save the known-contacts cache is forgotten, and building it
  // again for everyone waits for the next read that needs it.
  auto groups = groups_of_person(store, id);
  if (!groups) return std::unexpected(groups.error());
  return person_of(**record, std::move(*groups));
}

Outcome with_photo(RecordStore& store, const std::string& id, const Options& options) {
  auto person = one_record(store, id);
  if (!person) return problem(person.error());
  std::optional<std::string> small;
  // The flag decides whether the picture is read at all. If it is set but the store holds no
  // picture, small stays empty and the answer's photo is null.
  if (person->has_photo) {
    auto bytes = store.picture(person_kind, id);
    if (!bytes) return problem(bytes.error());
    if (*bytes) small = options.thumbnail ? options.thumbnail(**bytes) : pictures::thumbnail(**bytes);
  }
  return rules::contact_with_photo_json(*person, small);
}

Outcome saved_contact(RecordStore& store, const std::string& id) {
  // Forgotten before the reading back, so that the cache goes even when that reading fails.
  forget_known();
  auto person = one_record(store, id);
  if (!person) return problem(person.error());
  return json{{"contact", rules::contact_json(*person)}};
}

// The membership changes that leave the person in exactly the groups named `wanted`. Groups that
// do not exist are made, one per name even when a name is wanted twice.
Read<std::vector<stores::Change>> change_groups(RecordStore& store, const std::string& person_id,
                                                const std::vector<std::string>& wanted,
                                                const std::vector<std::string>& current) {
  // All groups are needed, not just the person's, to tell a group to join from one to make. Say
  // the store has Family and Work, and a person in Family is wanted in Work, Club and Club: the
  // Family membership is removed, one for Work is added, and Club is made and joined once.
  auto groups = all_groups(store);
  if (!groups) return std::unexpected(groups.error());
  const auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<stores::Change> changes;
  std::unordered_set<std::string> existing;
  for (const auto& group : *groups) {
    // Each name goes in, wanted or not, so that the second loop makes only groups the store lacks.
    // Names must match byte for byte: "work" is not "Work".
    existing.insert(group.name);
    const bool in_current = has(current, group.name);
    const bool in_wanted = has(wanted, group.name);
    // A group in both lists, or in neither, needs no change. The removal finds its record by
    // rebuilding the membership's id, which works only as long as membership gives the same person
    // and group the same id.
    if (in_current && !in_wanted)
      changes.emplace_back(stores::Removal{member_kind, membership(person_id, group.id).id});
    else if (!in_current && in_wanted)
      changes.emplace_back(membership(person_id, group.id));
  }
  for (const auto& name : wanted) {
    // The insert fails for a name the store already has as well as for one met earlier in this
    // loop, so both are passed over.
    if (!existing.insert(name).second) continue;
    const auto group_id = stores::new_id();
    // The id is made here, so that the membership can point at the group before either is stored.
    changes.emplace_back(Record{group_kind, group_id, "", std::nullopt, std::nullopt, json{{"name", name}}});
    changes.emplace_back(membership(person_id, group_id));
  }
  return changes;
}

Outcome create_contact(RecordStore& store, const ContactEdit& edit) {
  const auto id = stores::new_id();
  // The edit is laid over a bare record that holds nothing but its kind and the new id.
  std::vector<stores::Change> changes{edited(Record{person_kind, id}, edit)};
  if (edit.groups) {
    // A new person is in no group yet, so the current list is empty and no removal can arise.
    auto grouped = change_groups(store, id, *edit.groups, {});
    if (!grouped) return problem(grouped.error());
    changes.insert(changes.end(), grouped->begin(), grouped->end());
  }
  // The person, any new groups and the memberships are applied together; on failure the cache is
  // left as it was.
  if (auto saved = store.apply(changes); !saved) return problem(saved.error());
  // The address book may have given the new person an id of its own.
  return saved_contact(store, store.id_given(person_kind, id));
}

Outcome update_contact(RecordStore& store, const std::string& id, const ContactEdit& edit) {
  // The stored record is the base of the edit, since parts the edit does not mention must keep
  // their values.
  auto record = person_record(store, id);
  if (!record) return problem(record.error());
  if (!*record) return problem(std::string(rules::person_gone));
  // The record is moved from here, so the lines below work with the id alone.
  std::vector<stores::Change> changes{edited(std::move(**record), edit)};
  // Without groups in the edit the memberships are left alone. An empty list counts as given and
  // removes them all.
  if (edit.groups) {
    auto current = groups_of_person(store, id);
    if (!current) return problem(current.error());
    auto grouped = change_groups(store, id, *edit.groups, *current);
    if (!grouped) return problem(grouped.error());
    changes.insert(changes.end(), grouped->begin(), grouped->end());
  }
  if (auto saved = store.apply(changes); !saved) return problem(saved.error());
  return saved_contact(store, id);
}

Outcome delete_contact(RecordStore& store, const std::string& id) {
  auto record = person_record(store, id);
  if (!record) return problem(record.error());
  if (!*record) return problem(std::string(rules::person_gone));
  // Memberships are records with ids of their own, so they must be looked up and removed one by
  // one, or they would stay behind pointing at nobody.
  auto memberships = memberships_of(store, id);
  if (!memberships) return problem(memberships.error());
  // The person, its memberships and its picture go in one transaction.
  std::vector<stores::Change> changes{stores::Removal{person_kind, id}};
  for (const auto& member : *memberships) changes.emplace_back(stores::Removal{member_kind, member.id});
  if (auto saved = store.apply(changes); !saved) return problem(saved.error());
  // Done here rather than through saved_contact, as there is no person left to read back.
  forget_known();
  return json{{"deleted", true}};
}

Outcome set_contact_photo(RecordStore& store, const std::string& id, const rules::PhotoEdit& photo,
                          const Options& options) {
  auto record = person_record(store, id);
  if (!record) return problem(record.error());
  if (!*record) return problem(std::string(rules::person_gone));
  // The empty edit leaves the person's parts as they are; the flag is what this tool changes in
  // the body.
  auto person = edited(std::move(**record), {});
  person.body["has_photo"] = photo.bytes.has_value();
  // The flag and the picture go in the same step, because with_photo reads the picture only when
  // the flag is set. Without bytes the flag is false and the Picture entry carries the removal.
  std::vector<stores::Change> changes{std::move(person), stores::Picture{person_kind, id, photo.bytes}};
  if (auto saved = store.apply(changes); !saved) return problem(saved.error());
  forget_known();
  return with_photo(store, id, options);
}

Outcome list_groups(RecordStore& store) {
  auto groups = all_groups(store);
  if (!groups) return problem(groups.error());
  // Made an array from the start, so that a store without groups answers [] and not null.
  json list = json::array();
  for (const auto& group : *groups) list.push_back({{"id", group.id}, {"name", group.name}});
  return json{{"groups", std::move(list)}};
}

Outcome list_contacts(RecordStore& store, const json& args) {
  auto asked = rules::parse_list(args);
  if (!asked) return problem(asked.error());
  rules::Page page;
  // The members of a group are read whole and cut to a page by page_of; without a group the store
  // is asked for just the ids it needs.
  if (asked->group) {
    auto groups = all_groups(store);
    if (!groups) return problem(groups.error());
    auto group = std::find_if(groups->begin(), groups->end(), [&](const Group& g) { return g.name == *asked->group; });
    // An unknown group is a problem, not an empty page, so a misspelt name is noticed.
    if (group == groups->end()) return problem("Contacts has no group named \"" + *asked->group + "\".");
    auto members = member_ids(store, group->id);
    if (!members) return problem(members.error());
    page = rules::page_of(*asked, std::move(*members));
  } else {
    // One more than the page tells whether more follow.
    auto ids = store.ids_after(person_kind, asked->after.value_or(""), asked->limit + 1);
    if (!ids) return problem(ids.error());
    // With a limit of 50, 51 ids are asked for. If all 51 come, the last is dropped and next
    // becomes the 50th, the id the following page starts after. With 50 or fewer, next stays
    // empty.
    if (ids->size() > asked->limit) {
      ids->resize(asked->limit);
      page.next = ids->back();
    }
    page.ids = std::move(*ids);
  }
  // An empty group, or a page past the last person, is answered without asking the store for
  // anyone.
  if (page.ids.empty()) return rules::contacts_page_text({}, {}, std::nullopt);
  auto text = page_text_by_ids(store, std::move(page.ids), page.next);
  if (!text) return problem(text.error());
  return std::move(*text);
}

Outcome find_contacts(RecordStore& store, const json& args) {
  auto asked = rules::parse_addresses(args);
  if (!asked) return problem(asked.error());
  auto text = found_text(store, *asked);
  if (!text) return problem(text.error());
  return std::move(*text);
}

Outcome list_birthdays(RecordStore& store, const json& args, const Options& options) {
  auto days = rules::parse_days(args);
  if (!days) return problem(days.error());
  auto everyone = store.find({.kind = person_kind});
  if (!everyone) return problem(everyone.error());
  // People without a birthday are dropped before records turns the rest into persons, which keeps
  // that work to those who can appear in the answer.
  std::erase_if(*everyone,
                [](const Record& record) { return !record.body.is_object() || !record.body.contains("birthday"); });
  auto read = records(store, *everyone);
  if (!read) return problem(read.error());
  return rules::birthdays_json(read->people, options.today ? options.today() : local_today(), *days);
}

// People written by another program have no words yet; they are given theirs before a search.
std::expected<void, std::string> word_everyone(RecordStore& store) {
  auto ids = store.unworded(person_kind);
  if (!ids) return std::unexpected(ids.error());
  // Once everyone has words, a search pays for this one query and no more.
  if (ids->empty()) return {};
  auto found = store.find({.kind = person_kind, .ids = *ids});
  if (!found) return std::unexpected(found.error());
  // The first failure ends the loop and is reported by the search. People not reached still have
  // no words, so a later search takes them up.
  for (const auto& record : *found)
    if (auto set = store.set_words(person_kind, record.id, words_of(record)); !set) return set;
  return {};
}

Outcome search_contacts(RecordStore& store, const json& args) {
  auto asked = rules::parse_search(args);
  if (!asked) return problem(asked.error());
  // This must come before store.search, which would miss people without words. It also means that
  // a search can write to the store.
  if (auto worded = word_everyone(store); !worded) return problem(worded.error());
  // A query that leaves nothing to match is answered with an empty list and is not handed to the
  // store.
  const auto match = rules::name_match(asked->query);
  if (match.empty()) return rules::contacts_text({});
  auto ids = store.search(person_kind, match, asked->limit);
  if (!ids) return problem(ids.error());
  auto people = people_by_ids(store, *ids);
  if (!people) return problem(people.error());
  return rules::contacts_text(*people);
}

// The changing tools do not come here, as call takes them first. An unknown name falls through to
// the last line, by which time it has already passed the access gate.
Outcome read_tool(RecordStore& store, const std::string& tool, const json& args, const Options& options) {
  if (tool == "get_contact") {
    auto id = id_of(args);
    if (!id) return problem(std::string(rules::id_required));
    return with_photo(store, *id, options);
  }
  if (tool == "list_groups") return list_groups(store);
  if (tool == "list_contacts") return list_contacts(store, args);
  if (tool == "find_contacts") return find_contacts(store, args);
  if (tool == "list_birthdays") return list_birthdays(store, args, options);
  if (tool == "search_contacts") return search_contacts(store, args);
  return problem(no_tool("Contacts", tool));
}

// One job: the access gate, then the tool. A read may be answered while a change waits on the
// address book. The tool holds its own request: at the app's end its caller may be answered and
// gone first.
Outcome behind_gate(const Options& options, std::function<Outcome(RecordStore&)> tool,
                    stores::Worker::Kind kind = stores::Worker::Kind::change) {
  // The gate and the tool share one job, so the tool starts only after access is settled on that
  // same store. The kind is change unless the caller says otherwise, so a new reading tool has to
  // pass read.
  return stores::on_store(
      contacts_service,
      [&options, tool = std::move(tool)](RecordStore& store) {
        return stores::with_access(store, contacts_service, options.ask, tool);
      },
      kind);
}

}  // namespace

// Shifts the UTC seconds by the local offset and counts whole days. At 23:30 UTC with an offset of
// 3600 seconds, the sum is 00:30 of the next day, and that day is returned.
std::chrono::sys_days local_today() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto seconds = now.time_since_epoch().count();
  const auto local = seconds + local_time::local_offset_near(static_cast<double>(seconds));
  // The floor matters before 1970: -3600 seconds is -0.04 days, which must become day -1, while a
  // plain cast would give day 0.
  return std::chrono::sys_days(
      std::chrono::days(static_cast<std::int64_t>(std::floor(static_cast<double>(local) / 86400.0))));
}

// The changing tools have their arguments read before behind_gate, so a malformed request is
// answered without an access question or a place on the worker. What was read is moved into the
// job, which then owns it.
Outcome call(const std::string& tool, const json& args, const Options& options) {
  if (tool == "create_contact") {
    auto edit = rules::parse_edit(args);
    if (!edit) return problem(edit.error());
    return behind_gate(options, [edit = *std::move(edit)](RecordStore& store) { return create_contact(store, edit); });
  }
  if (tool == "update_contact" || tool == "delete_contact" || tool == "set_contact_photo") {
    auto id = id_of(args);
    if (!id) return problem(std::string(rules::id_required));
    if (tool == "delete_contact")
      return behind_gate(options, [id = *id](RecordStore& store) { return delete_contact(store, id); });
    if (tool == "update_contact") {
      auto edit = rules::parse_edit(args);
      if (!edit) return problem(edit.error());
      return behind_gate(
          options, [id = *id, edit = *std::move(edit)](RecordStore& store) { return update_contact(store, id, edit); });
    }
    // Only set_contact_photo is left at this point, the other two names having returned above.
    auto photo = rules::parse_photo(args);
    if (!photo) return problem(photo.error());
    return behind_gate(options, [id = *id, photo = *std::move(photo), &options](RecordStore& store) {
      return set_contact_photo(store, id, photo, options);
    });
  }
  // Any name not handled above goes in as a read. The name and arguments are copied into the job,
  // because read_tool looks at them only when it runs.
  return behind_gate(
      options, [tool, args, &options](RecordStore& store) { return read_tool(store, tool, args, options); },
      stores::Worker::Kind::read);
}

SystemService row(Options options) {
  // The call function below holds a share of these options, so they live as long as it does, and
  // its copies all use the same ones.
  auto shared = std::make_shared<const Options>(std::move(options));
  return SystemService{
      std::string(contacts_service.name),
      [] { return stores::access_state(contacts_service); },
      [shared](const std::string& tool, const json& args) { return call(tool, args, *shared); },
      [](ChangeCallback callback) {
        // The cache is forgotten before the engine hears of the change.
        stores::watch(contacts_service, [callback = std::move(callback)] {
          forget_known();
          callback();
        });
      },
  };
}

}  // namespace system_requests::contacts
