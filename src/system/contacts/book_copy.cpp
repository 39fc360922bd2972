/*
 * Keeps an in-memory store of people, groups and memberships in step with the cards of several
 * books. Cards heard from a view or read from a book go through sync, which compares them with the
 * store and lists the changes; the list is then written as one batch, new group names are saved
 * and the feed is told. where_ decides which book may change a person. read_from and make must
 * come first, since the other methods use the books and the store unchecked.
 */
#include "system/contacts/book_copy.hpp"

#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"

#include <cstdio>
#include <iterator>
#include <set>

namespace system_requests::contacts {

using book_cards::as_card;
using book_cards::Card;
using stores::Change;
using stores::Record;

std::expected<void, std::string> PeopleCopy::make() {
  auto copy = stores::SqliteRecordStore::in_memory(quiet_);
  if (!copy) return std::unexpected(copy.error());
  copy_.emplace(std::move(*copy));
  return {};
}

std::expected<void, std::string> PeopleCopy::apply(const std::vector<Change>& changes) {
  if (auto applied = copy_->apply(changes); !applied) return applied;
  groups_->keep();
  feed_->publish();
  return {};
}

void PeopleCopy::told(const std::vector<Change>& changes, const char* what) {
  if (auto applied = copy_->apply(changes); !applied)
    std::fprintf(stderr, "the contacts copy could not take %s: %s\n", what, applied.error().c_str());
  groups_->keep();
  feed_->publish();
}

// True means the card may be taken. An unknown view, a person not yet in where_ and one whose book
// is not open all let it in; a person shown from book 0 while that is open turns away a card from
// book 1.
bool PeopleCopy::shown_from(std::optional<std::size_t> book, const std::string& id) const {
  if (!book) return true;
  auto where = where_.find(id);
  return where == where_.end() || where->second == *book || !(*books_)[where->second].open();
}

void PeopleCopy::on_cards(EBookClientView* view, const GSList* contacts, gpointer self) {
  auto* copy = static_cast<PeopleCopy*>(self);
  const auto book = copy->books_->of_view(view);
  std::vector<Card> read;
  for (const GSList* at = contacts; at; at = at->next) {
    auto* card = as_card(static_cast<EContact*>(at->data));
    if (book_cards::is_list(card) || !copy->shown_from(book, book_cards::uid_of(card))) continue;
    read.push_back(book_cards::card_of(card));
    if (book && !read.back().id.empty()) copy->where_[read.back().id] = *book;
  }
  copy->take(read);
}

void PeopleCopy::on_removed(EBookClientView* view, const GSList* uids, gpointer self) {
  auto* copy = static_cast<PeopleCopy*>(self);
  const auto book = copy->books_->of_view(view);
  // Only a card the copy shows from this book takes the person away (our own removals have left
  // the copy already).
  std::vector<std::string> gone;
  for (const GSList* at = uids; at; at = at->next) {
    if (!at->data) continue;
    auto where = copy->where_.find(static_cast<const char*>(at->data));
    if (where != copy->where_.end() && (!book || where->second == *book)) gone.push_back(where->first);
  }
  copy->fall_back(gone, book);
}

void PeopleCopy::take(const std::vector<Card>& cards) {
  std::vector<Change> changes;
  for (const auto& card : cards)
    if (!card.id.empty()) sync(card, changes);
  if (!changes.empty()) told(changes, "a change");
}

void PeopleCopy::removal_of(const std::string& id, std::vector<Change>& changes) {
  changes.push_back(stores::Removal{person_kind, id});
  // The memberships come from the copy as it stands, so one that is only listed in `changes` gets
  // no removal here.
  if (auto members = memberships_of(*copy_, id))
    for (const auto& member : *members) changes.push_back(stores::Removal{member_kind, member.id});
}

void PeopleCopy::forget(const std::vector<std::string>& ids) {
  std::vector<Change> changes;
  for (const auto& id : ids) {
    where_.erase(id);
    auto had = copy_->get(person_kind, id);
    if (!had || !*had) continue;
    removal_of(id, changes);
  }
  if (changes.empty()) return;
  if (auto applied = copy_->apply(changes); !applied)
    std::fprintf(stderr, "the contacts copy could not take a removal: %s\n", applied.error().c_str());
  feed_->publish();
}

// Only lists changes; the copy stays as it was until the caller applies them. With memberships of
// groups A and B in the copy and a card naming B and C, the list gets the removal of A's
// membership and a new one for C. A new group's record goes ahead of the membership that names it.
void PeopleCopy::sync(const Card& card, std::vector<Change>& changes) {
  auto record = book_cards::person_record(card);
  std::optional<Record> had;
  if (auto got = copy_->get(person_kind, card.id); got) had = std::move(*got);
  // Words are made from the body, and a read gives none back.
  if (!had || had->body != record.body) changes.push_back(record);
  std::set<std::string> wanted;
  for (const auto& name : card.person.groups) {
    const auto id = group_id_of(name);
    wanted.insert(id);
    if (!groups_->known(id)) {
      auto got = copy_->get(group_kind, id);
      if (!got || !*got) changes.push_back(group_record(id, name));
      // Known before the list is applied, so a second card of the batch naming the same group adds
      // no second record.
      groups_->know(id, name);
    }
  }
  std::set<std::string> current;
  if (auto members = memberships_of(*copy_, card.id); members)
    for (const auto& member : *members) {
      const auto group = member.body.value("group", std::string());
      current.insert(group);
      if (!wanted.contains(group)) changes.push_back(stores::Removal{member_kind, member.id});
    }
  for (const auto& group : wanted)
    if (!current.contains(group)) changes.push_back(membership(card.id, group));
}

// `ids` holds those still without a card and shrinks as books answer, so an earlier book wins and
// the walk ends once it is empty. With no `gone_from`, only closed books are skipped.
void PeopleCopy::fall_back(std::vector<std::string> ids, std::optional<std::size_t> gone_from) {
  auto& books = *books_;
  std::vector<Card> found;
  for (std::size_t i = 0; i < books.size() && !ids.empty(); ++i) {
    if (!books[i].open() || i == gone_from) continue;
    // Many people: the book's ids first, so only the cards it has are asked for.
    std::optional<std::set<std::string>> held;
    // Up to 16 people are fetched one by one; from 17 on the book's ids are listed once. A book
    // that fails to list them is given up through lose, and the next is tried.
    if (ids.size() > 16) {
      auto uids = books.uids_in(i);
      if (!uids) {
        books.lose(i, uids.error());
        continue;
      }
      held.emplace(std::make_move_iterator(uids->begin()), std::make_move_iterator(uids->end()));
    }
    std::erase_if(ids, [&](const std::string& id) {
      if (held && !held->contains(id)) return false;
      auto card = books.fetch_from(i, id);
      // A failed fetch, a missing card and a contact list all leave the id for the next book.
      if (!card || !*card || book_cards::is_list(as_card(card->get()))) return false;
      found.push_back(book_cards::card_of(as_card(card->get())));
      where_[id] = i;
      return true;
    });
  }
  forget(ids);
  take(found);
}

std::expected<void, std::string> PeopleCopy::read_whole(std::size_t index) {
  auto& books = *books_;
  auto cards = books.read_cards(index);
  if (!cards) return std::unexpected(cards.error());
  std::set<std::string> there;
  std::vector<Card> read;
  for (auto* contact : *cards) {
    auto* card = as_card(contact);
    if (!book_cards::is_list(card)) {
      auto one = book_cards::card_of(card);
      if (!one.id.empty()) {
        there.insert(one.id);
        auto where = where_.find(one.id);
        // A person shown from another open book stays with it; one whose book is closed moves
        // here.
        if (where == where_.end() || where->second == index || !books[where->second].open()) {
          where_[one.id] = index;
          read.push_back(std::move(one));
        }
      }
    }
    g_object_unref(contact);
  }
  // Gathered before fall_back runs, because that may erase from where_, which would break this
  // walk.
  std::vector<std::string> gone;
  for (const auto& [id, at] : where_)
    if (at == index && !there.contains(id)) gone.push_back(id);
  take(read);
  fall_back(gone, index);
  return {};
}

std::expected<void, std::string> PeopleCopy::read_new_book(std::size_t index) {
  auto cards = books_->read_cards(index);
  if (!cards) return std::unexpected(cards.error());
  std::vector<Change> changes;
  for (auto* contact : *cards) {
    auto* card = as_card(contact);
    if (!book_cards::is_list(card)) {
      auto read = book_cards::card_of(card);
      // try_emplace succeeds only for an id with no entry, so even a person whose book is closed
      // stays with that book, unlike in read_whole.
      if (!read.id.empty() && where_.try_emplace(read.id, index).second) sync(read, changes);
    }
    g_object_unref(contact);
  }
  if (!changes.empty()) told(changes, "a book");
  return {};
}

void PeopleCopy::reread(const std::vector<std::string>& ids) {
  std::vector<Card> cards;
  std::vector<std::string> gone;
  for (const auto& id : ids) {
    auto card = fetch(id);
    // A failed read says nothing about the person, so the copy keeps what it has; only an empty
    // answer counts as gone.
    if (!card) continue;
    if (*card)
      cards.push_back(book_cards::card_of(as_card(card->get())));
    else
      gone.push_back(id);
  }
  take(cards);
  forget(gone);
}

std::expected<eds::Ref<EContact>, std::string> PeopleCopy::fetch(const std::string& id) {
  auto where = where_.find(id);
  if (where == where_.end()) return eds::Ref<EContact>();
  return books_->fetch_from(where->second, id);
}

}  // namespace system_requests::contacts
