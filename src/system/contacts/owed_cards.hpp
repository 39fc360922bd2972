#pragma once
// What the address-book store's saves owe the books: a save is all or nothing, so each card a
// failed save had sent is put back as it was, at once or, when its book does not answer, later
// (owed). While a save waits on its answer, what it would leave if none came is on its way. Both
// are kept in the app home (stores::OwedUndos) until paid or answered, so a next start takes them
// back; here, what a card's undo is and how it is put back.

#include "system/contacts/books.hpp"
#include "system/stores/owed_undos.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace system_requests::contacts {

// A card as it was before a save that failed, owed to its book until it is put back there.
struct Undo {
  std::string book;  // its uid
  std::string id;
  std::optional<std::string> card;  // none: it was not there
  std::optional<std::string> sent;  // what the save would have made of it there
  // The book did not answer the call in time: it may take it still, after anything read now.
  bool unknown = false;
};

class OwedCards {
 public:
  OwedCards(Books& books, std::filesystem::path file);

  // What an earlier run left owed (a save the app ended before hearing the end of), to be taken
  // back by a look at each card, as another program may have changed it since.
  void read_earlier() { undos_.read_earlier(); }
  // What failed saves owe, put back where the book takes it now; the rest waits.
  void pay();
  bool owes() const { return undos_.owes(); }
  // A book no longer there: nothing is left there to put back.
  void drop_book(const std::string& uid);

  // The save under way: what it leaves if its answer never comes, kept in the app home. False when
  // it could not be written there.
  bool on_its_way(std::vector<Undo> undos) { return undos_.on_its_way(std::move(undos)); }
  // Once the save's answer is heard: nothing more on its way.
  void answered() { undos_.answered(); }
  // After a save that failed: each card put back, or owed when its book does not answer now.
  void failed(std::vector<Undo> undos);

 private:
  // Puts a card back in its book as it was before a save; false when the book did not take it now.
  bool restore(const Undo& undo);

  Books* books_;
  stores::OwedUndos<Undo> undos_;
};

}  // namespace system_requests::contacts
