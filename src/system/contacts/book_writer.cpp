#include "system/contacts/book_writer.hpp"

#include "eds/calls.hpp"
#include "eds/seams.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/person_body.hpp"
#include "system/contacts/vcard_pictures.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/contacts/vcard_writing.hpp"
#include "system/stores/store_worker.hpp"

#include <algorithm>
#include <set>

namespace system_requests::contacts {

namespace {

using book_cards::as_card;
using book_cards::text_of_card;
using book_cards::uid_of;
using stores::Change;
using stores::Record;

// What one save does to a person.
struct Edit {
  std::optional<stores::json> body;
  bool removed = false;
  vcards::PhotoChange photo;
  std::set<std::string> groups_added, groups_removed;  // group ids
};

// The group id and the person id of a membership's id.
std::optional<std::pair<std::string, std::string>> membership_ids(const std::string& id) {
  auto pair = stores::json::parse(id, nullptr, false);
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
  return std::pair{pair[0].get<std::string>(), pair[1].get<std::string>()};
}

std::string name_in(const stores::json& body) {
  return body.is_object() ? body.value("name", std::string()) : std::string();
}

// A save's changes by person (in id order), and the rest, which are the copy's only. Groups the
// save makes get the id of their name, so they are the same group at the next start.
struct Gathered {
  std::map<std::string, Edit> edits;
  std::vector<Change> rest;
  std::map<std::string, std::string> names;  // group id -> name, of the groups this save makes
};

std::expected<Gathered, std::string> gathered(const std::vector<Change>& changes) {
  Gathered out;
  std::map<std::string, std::string> renamed;  // the service's new id -> the name's id
  for (const auto& change : changes)
    if (const auto* record = std::get_if<Record>(&change); record && record->kind == group_kind) {
      const auto name = name_in(record->body);
      const auto id = group_id_of(name);
      renamed[record->id] = id;
      out.names[id] = name;
    }
  const auto group_of = [&](const std::string& id) {
    auto found = renamed.find(id);
    return found == renamed.end() ? id : found->second;
  };
  auto& edits = out.edits;
  for (const auto& change : changes) {
    if (const auto* record = std::get_if<Record>(&change)) {
      if (record->kind == person_kind) {
        edits[record->id].body = record->body;
        edits[record->id].removed = false;
      } else if (record->kind == member_kind) {
        const auto group = group_of(record->body.is_object() ? record->body.value("group", std::string()) : "");
        auto& edit = edits[record->parent];
        edit.groups_removed.erase(group);
        edit.groups_added.insert(group);
      } else if (record->kind == group_kind) {
        auto kept = *record;
        kept.id = group_of(record->id);
        out.rest.push_back(std::move(kept));
      } else {
        out.rest.push_back(change);
      }
    } else if (const auto* removal = std::get_if<stores::Removal>(&change)) {
      if (removal->kind == person_kind) {
        edits[removal->id].removed = true;
      } else if (removal->kind == member_kind) {
        auto ids = membership_ids(removal->id);
        if (!ids) continue;
        auto& edit = edits[ids->second];
        const auto group = group_of(ids->first);
        edit.groups_added.erase(group);
        edit.groups_removed.insert(group);
      } else {
        out.rest.push_back(change);
      }
    } else if (const auto* picture = std::get_if<stores::Picture>(&change)) {
      if (picture->kind != person_kind) {
        out.rest.push_back(change);
        continue;
      }
      if (picture->bytes && picture->bytes->size() > vcards::photo_limit)
        return std::unexpected("the picture is too large for the address book");
      edits[picture->id].photo = picture->bytes ? vcards::PhotoChange{vcards::PhotoChange::Kind::set, *picture->bytes}
                                                : vcards::PhotoChange{vcards::PhotoChange::Kind::remove, {}};
    }
  }
  return out;
}

}  // namespace

std::string BookWriter::id_given(const std::string& id) const {
  auto given = given_.find(id);
  return given == given_.end() ? id : given->second;
}

std::expected<void, std::string> BookWriter::apply(const std::vector<Change>& changes) {
  owed_.pay();
  given_.clear();
  auto save = gathered(changes);
  if (!save) return std::unexpected(save.error());
  auto& where = copy_.where();
  const auto name_of = [&](const std::string& id) -> std::optional<std::string> {
    if (auto found = save->names.find(id); found != save->names.end()) return found->second;
    auto got = copy_.store().get(group_kind, id);
    if (!got || !*got || !(*got)->body.is_object()) return std::nullopt;
    return (*got)->body.value("name", std::string());
  };

  Writes writes;
  std::vector<eds::Ref<EContact>> held;
  std::vector<std::string> touched;
  Before before;  // each card the save touches as it was, to put back if the save fails
  for (auto& [id, edit] : save->edits) {
    touched.push_back(id);
    auto card = copy_.fetch(id);
    if (!card) return std::unexpected(card.error());
    if (edit.removed) {
      if (*card) {
        writes.removed[where.at(id)].push_back(id);
        before[{where.at(id), id}] = text_of_card(as_card(card->get()));
      }
      // The same person kept in another book too goes from there as well, or the person would be
      // back, read from that book, at the next start. A book that may only be read keeps its card.
      for (std::size_t i = 0; *card && i < books_.size(); ++i) {
        if (i == where.at(id) || !books_[i].open() || !books_[i].writable) continue;
        auto copy = books_.fetch_from(i, id);
        if (!copy) return std::unexpected(copy.error());
        if (*copy) {
          writes.removed[i].push_back(id);
          before[{i, id}] = text_of_card(as_card(copy->get()));
        }
      }
      continue;
    }
    const bool is_new = !*card;
    if (is_new && where.contains(id)) {
      // Removed by another program since the copy last heard: not made again.
      copy_.reread(touched);
      return std::unexpected("another program removed this person from the address book");
    }
    const auto book = is_new ? books_.default_book() : std::optional(where.at(id));
    if (is_new) {
      if (!edit.body) continue;  // a membership of someone no book has: nothing to write
      if (!book) return std::unexpected("there is no address book that can be written to");
      *card = book_cards::new_card(id);
      before[{*book, id}] = std::nullopt;
    } else {
      before[{*book, id}] = text_of_card(as_card(card->get()));
    }
    auto* evcard = as_card(card->get());
    auto wanted = edit.body ? vcards::person_of_body(*edit.body) : vcards::read(evcard);
    wanted.groups = vcards::read(evcard).groups;
    for (const auto& group : edit.groups_removed)
      if (auto name = name_of(group)) std::erase(wanted.groups, *name);
    for (const auto& group : edit.groups_added)
      if (auto name = name_of(group);
          name && std::find(wanted.groups.begin(), wanted.groups.end(), *name) == wanted.groups.end())
        wanted.groups.push_back(*name);
    vcards::write(evcard, wanted, edit.photo);
    (is_new ? writes.added : writes.modified)[*book].push_back(card->get());
    held.push_back(std::move(*card));
  }

  // Owed until its answer is heard: an app that ends first takes it back at its next start.
  std::vector<Undo> on_its_way;
  const auto was = [&](std::size_t book, const std::string& id) {
    auto it = before.find({book, id});
    return it == before.end() ? std::nullopt : it->second;
  };
  for (const auto& by : {&writes.added, &writes.modified})
    for (const auto& [book, cards] : *by)
      for (auto* card : cards) {
        const auto id = uid_of(as_card(card));
        on_its_way.push_back({books_[book].uid, id, was(book, id), text_of_card(as_card(card)), false});
      }
  for (const auto& [book, ids] : writes.removed)
    for (const auto& id : ids) on_its_way.push_back({books_[book].uid, id, was(book, id), std::nullopt, false});
  const bool owes = !on_its_way.empty();
  if (owes)
    stores::change_on_its_way(owed_.on_its_way(std::move(on_its_way)));
  else
    owed_.on_its_way({});
  Sent sent;
  auto written = send(writes, sent);
  if (!written) {
    // What the save sent, as each card went (a new card under the id its book gave it).
    After after;
    for (const auto& by : {&writes.added, &writes.modified})
      for (const auto& [book, cards] : *by)
        for (auto* card : cards) after[{book, uid_of(as_card(card))}] = text_of_card(as_card(card));
    // All or nothing: what went in is taken out again, and the copy says what the books hold.
    put_back(before, after, sent);
    copy_.reread(touched);
    return written;
  }
  if (owes)
    stores::once_answered([owed = &owed_, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) owed->answered();
    });
  // New people under the ids their book gave them.
  for (const auto& [book, cards] : writes.added)
    for (auto* card : cards) where[uid_of(as_card(card))] = book;

  // The copy takes the cards as written, as it would read them from the books.
  std::vector<Change> copied = std::move(save->rest);
  for (const auto& change : copied)
    if (const auto* record = std::get_if<Record>(&change); record && record->kind == group_kind)
      groups_.know(record->id, name_in(record->body));
  for (const auto& card : held) copy_.sync(book_cards::card_of(as_card(card.get())), copied);
  std::set<std::string> removed;  // a person kept in two books is one removal of the copy
  for (const auto& [book, ids] : writes.removed) removed.insert(ids.begin(), ids.end());
  for (const auto& id : removed) {
    where.erase(id);
    copy_.removal_of(id, copied);
  }
  // A group the save made that no card names (its person could not be written) is still made, as
  // the service asked.
  if (copied.empty()) return {};
  return copy_.apply(copied);
}

// A new card the book gave an id of its own is known by that id from then on (given_).
std::expected<void, std::string> BookWriter::send(const Writes& writes, Sent& sent) {
  const auto& api = *book_calls();
  const auto listed = [](const auto& items) {
    GSList* list = nullptr;
    for (auto it = items.rbegin(); it != items.rend(); ++it) list = g_slist_prepend(list, (gpointer)(*it));
    return list;
  };
  // One call for the cards of `ids` in `book`.
  const auto call = [&](std::string_view what, std::size_t book, const std::vector<std::string>& ids,
                        auto&& send_it) -> std::expected<void, std::string> {
    for (const auto& id : ids) sent[{book, id}] = false;
    if (auto refused = eds::refused(what))
      return std::unexpected("the address book could not " + std::string(what) + " a contact: " + *refused);
    eds::Deadline deadline;
    GError* error = nullptr;
    EBookClient* client = books_[book].client();
    if (eds::blocking([&] { return send_it(client, deadline.cancellable(), &error); })) return {};
    if (deadline.passed())
      for (const auto& id : ids) sent[{book, id}] = true;
    return std::unexpected(call_error(deadline, error, std::string(what) + " a contact"));
  };
  for (const auto& [book, cards] : writes.added) {
    std::vector<std::string> ids;
    for (auto* card : cards) {
      ids.push_back(uid_of(as_card(card)));
      // Where a book gives new cards ids of its own.
      if (auto id = eds::given_id(ids.back()); id != ids.back()) book_cards::set_uid(as_card(card), id);
    }
    GSList* list = listed(cards);
    GSList* uids = nullptr;
    auto added = call("add", book, ids, [&](EBookClient* client, GCancellable* cancellable, GError** error) {
      return api.e_book_client_add_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, &uids, cancellable, error);
    });
    g_slist_free(list);
    // The ids the book answers are the people's ids from now on.
    std::size_t k = 0;
    for (GSList* at = uids; at && k < cards.size(); at = at->next, ++k) {
      const char* id = static_cast<const char*>(at->data);
      if (!id || ids[k] == id) continue;
      given_[ids[k]] = id;
      book_cards::set_uid(as_card(cards[k]), id);
      sent[{book, id}] = false;
    }
    g_slist_free_full(uids, g_free);
    if (!added) return added;
  }
  for (const auto& [book, cards] : writes.modified) {
    std::vector<std::string> ids;
    for (auto* card : cards) ids.push_back(uid_of(as_card(card)));
    GSList* list = listed(cards);
    auto changed = call("modify", book, ids, [&](EBookClient* client, GCancellable* cancellable, GError** error) {
      return api.e_book_client_modify_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, cancellable, error);
    });
    g_slist_free(list);
    if (!changed) return changed;
  }
  for (const auto& [book, ids] : writes.removed) {
    std::vector<const char*> texts;
    for (const auto& id : ids) texts.push_back(id.c_str());
    GSList* list = listed(texts);
    auto removed = call("remove", book, ids, [&](EBookClient* client, GCancellable* cancellable, GError** error) {
      return api.e_book_client_remove_contacts_sync(client, list, E_BOOK_OPERATION_FLAG_NONE, cancellable, error);
    });
    g_slist_free(list);
    if (!removed) return removed;
  }
  return {};
}

void BookWriter::put_back(const Before& before, const After& after, const Sent& sent) {
  std::map<std::string, std::string> sent_as;  // the id given -> the id it was sent with
  for (const auto& [from, to] : given_) sent_as[to] = from;
  std::vector<Undo> undos;
  for (const auto& [at, unknown] : sent) {
    const auto& [book, id] = at;
    const auto original = sent_as.contains(id) ? sent_as[id] : id;
    Undo undo{books_[book].uid, id, std::nullopt, std::nullopt, unknown};
    // A card the book gave another id was not there under that id before.
    if (original == id)
      if (auto it = before.find({book, id}); it != before.end()) undo.card = it->second;
    if (auto it = after.find({book, id}); it != after.end()) undo.sent = it->second;
    undos.push_back(std::move(undo));
  }
  given_.clear();
  owed_.failed(std::move(undos));
}

std::expected<void, std::string> BookWriter::copy_in(stores::RecordStore& old) {
  const auto book = books_.default_book();
  if (!book) return std::unexpected("there is no address book that can be written to");
  auto people = old.find({.kind = person_kind});
  if (!people) return std::unexpected(people.error());
  std::map<std::string, std::string> group_names;
  if (auto groups = all_groups(old); groups)
    for (const auto& group : *groups) {
      group_names[group.id] = group.name;
      groups_.keep_old(group.name);  // kept, with or without members
    }
  std::map<std::string, std::vector<std::string>> groups_of;
  if (auto members = old.find({.kind = member_kind}); members)
    for (const auto& member : *members) {
      auto name = group_names.find(member.body.is_object() ? member.body.value("group", std::string()) : "");
      if (name != group_names.end()) groups_of[member.parent].push_back(name->second);
    }
  // The ids the book has already: a copy that failed part-way left them, and they are replaced.
  auto uids = books_.uids_in(*book);
  if (!uids) return std::unexpected(uids.error());
  const std::set<std::string> there(std::make_move_iterator(uids->begin()), std::make_move_iterator(uids->end()));
  // In batches, each new or replacing the card of the same id: a second copy replaces.
  constexpr std::size_t batch = 200;
  for (std::size_t first = 0; first < people->size(); first += batch) {
    Writes writes;
    std::vector<eds::Ref<EContact>> held;
    for (std::size_t i = first; i < std::min(people->size(), first + batch); ++i) {
      const auto& record = (*people)[i];
      eds::Ref<EContact> card;
      const bool replaced = there.contains(record.id);
      if (replaced) {
        copy_.where()[record.id] = *book;
        auto fetched = copy_.fetch(record.id);
        if (!fetched) return std::unexpected(fetched.error());
        card = std::move(*fetched);
      }
      if (!card) card = book_cards::new_card(record.id);
      auto person = vcards::person_of_body(record.body);
      person.groups = groups_of[record.id];
      vcards::PhotoChange photo;
      if (auto bytes = old.picture(person_kind, record.id); bytes && *bytes)
        photo = {vcards::PhotoChange::Kind::set, **bytes};
      vcards::write(as_card(card.get()), person, photo);
      (replaced ? writes.modified : writes.added)[*book].push_back(card.get());
      held.push_back(std::move(card));
    }
    Sent sent;
    if (auto written = send(writes, sent); !written) return written;
  }
  return {};
}

}  // namespace system_requests::contacts
