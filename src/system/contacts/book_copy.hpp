#pragma once
// The address-book store's copy of the people in memory, and the live view that keeps it current:
// each book's view tells of cards added, changed and removed, and the copy takes what differs.
// A person kept in two books is shown from one of them (the first in the books' order at the
// first load; after that the book that last brought it): another book's changes of the same
// person are not theirs, and a person whose shown card goes is read again from another book that
// keeps it before it is taken out.

#include "system/contacts/book_cards.hpp"
#include "system/contacts/book_groups.hpp"
#include "system/contacts/books.hpp"
#include "system/stores/change_feed.hpp"
#include "system/stores/record_store.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace system_requests::contacts {

class PeopleCopy {
 public:
  // The copy's own feed is quiet: this one tells `feed`, once per change.
  PeopleCopy(stores::ChangeFeed& feed, BookGroups& groups) : feed_(&feed), groups_(&groups) {}

  // What the books' views tell, handed to `Books`.
  Books::Watcher watcher() { return {this, &PeopleCopy::on_cards, &PeopleCopy::on_removed}; }
  // The books the copy reads; set once, before anything else.
  void read_from(Books& books) { books_ = &books; }

  // Makes the empty copy.
  std::expected<void, std::string> make();
  stores::SqliteRecordStore& store() { return *copy_; }
  // Person id -> the book the copy shows it from.
  std::unordered_map<std::string, std::size_t>& where() { return where_; }

  // Reports a change made elsewhere once the copy has it; a card that reads as the copy already
  // holds it (our own write coming back) is no change.
  void take(const std::vector<book_cards::Card>& cards);
  // People no book shows any more, out of the copy with their memberships.
  void forget(const std::vector<std::string>& ids);
  // The changes that bring the copy to this card: the person (whether it has a picture with it),
  // the groups its categories name and its memberships. Only what differs from the copy is changed.
  void sync(const book_cards::Card& card, std::vector<stores::Change>& changes);
  // The removals of a person and its memberships.
  void removal_of(const std::string& id, std::vector<stores::Change>& changes);
  // People whose shown card went from book `gone_from`: each read again from another open book
  // that keeps the same person (the first in the books' order), and only the rest taken out.
  void fall_back(std::vector<std::string> ids, std::optional<std::size_t> gone_from);
  // A book read again whole: its people as it has them now, those it lost taken out (or shown
  // from another book that has them).
  std::expected<void, std::string> read_whole(std::size_t index);
  // A book that came while the app runs, into the copy; a person the copy shows from another book
  // stays that book's. Told as a change when it brought anyone.
  std::expected<void, std::string> read_new_book(std::size_t index);
  // After a failed write: the touched people read again from their books, so the copy says what
  // the books hold.
  void reread(const std::vector<std::string>& ids);

  // The card of a person in its book, or none when no book has it.
  std::expected<eds::Ref<EContact>, std::string> fetch(const std::string& id);

  // Changes of the copy's own, with the groups they bring kept and the change told.
  std::expected<void, std::string> apply(const std::vector<stores::Change>& changes);
  void publish() { feed_->publish(); }

 private:
  static void on_cards(EBookClientView* view, const GSList* contacts, gpointer self);
  static void on_removed(EBookClientView* view, const GSList* uids, gpointer self);
  // Changes heard from the books: one the copy cannot take is said, and the change told anyway.
  void told(const std::vector<stores::Change>& changes, const char* what);
  // Whether a card of this book is the one the copy shows.
  bool shown_from(std::optional<std::size_t> book, const std::string& id) const;

  stores::ChangeFeed* feed_;
  stores::ChangeFeed quiet_;
  BookGroups* groups_;
  Books* books_ = nullptr;
  std::optional<stores::SqliteRecordStore> copy_;
  std::unordered_map<std::string, std::size_t> where_;
};

}  // namespace system_requests::contacts
