#pragma once
// The address-book store's saves: the service's changes of people, groups, memberships and
// pictures made into card writes, each book taking its adds, changes and removals each in one
// call, whole or not at all; what went in of a save that failed is taken out again (OwedCards).
// The copy takes the cards as written. Also the one-time copy of an old private store's people
// into the default book.

#include "system/contacts/book_copy.hpp"
#include "system/contacts/book_groups.hpp"
#include "system/contacts/books.hpp"
#include "system/contacts/owed_cards.hpp"

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace system_requests::contacts {

class BookWriter {
 public:
  BookWriter(Books& books, PeopleCopy& copy, BookGroups& groups, OwedCards& owed)
      : books_(books), copy_(copy), groups_(groups), owed_(owed) {}

  std::expected<void, std::string> apply(const std::vector<stores::Change>& changes);
  // The id a book gave a new person of the last save, or the id it was sent with.
  std::string id_given(const std::string& id) const;
  // The people, groups and pictures of an old private store, into the default book: each new, or
  // replacing the card of the same id (a copy that failed part-way left it).
  std::expected<void, std::string> copy_in(stores::RecordStore& old);

 private:
  struct Writes {
    std::map<std::size_t, std::vector<EContact*>> added, modified;
    std::map<std::size_t, std::vector<std::string>> removed;
  };
  // The cards whose calls went out, by book and id, each with whether the book's answer is unknown
  // (the call ran out of time: it may still be taken).
  using Sent = std::map<std::pair<std::size_t, std::string>, bool>;
  // Cards by book and id: as they were before a save (none: not there), or as it sent them.
  using Before = std::map<std::pair<std::size_t, std::string>, std::optional<std::string>>;
  using After = std::map<std::pair<std::size_t, std::string>, std::string>;

  // Writes cards to their books: new ones to theirs, the rest where they are. `sent` gains each
  // card whose call went out.
  std::expected<void, std::string> send(const Writes& writes, Sent& sent);
  // After a save that failed: each card a call went out for put back as it was, or owed.
  void put_back(const Before& before, const After& after, const Sent& sent);

  Books& books_;
  PeopleCopy& copy_;
  BookGroups& groups_;
  OwedCards& owed_;
  std::map<std::string, std::string> given_;                    // ids the books gave the last save's new people
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for what runs once a job is answered
};

}  // namespace system_requests::contacts
