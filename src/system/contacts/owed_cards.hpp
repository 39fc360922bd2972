#pragma once
// What the address-book store's saves owe the books: a save is all or nothing, so each card a
// failed save had sent is put back as it was, at once or, when its book does not answer, later
// (owed). While a save waits on its answer, what it would leave if none came is on its way. Both
// are kept in the app home (TakeBack) until paid or answered, so a next start takes them back.

#include "system/contacts/books.hpp"
#include "system/stores/take_back.hpp"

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
  OwedCards(Books& books, std::filesystem::path file) : books_(&books), take_back_(std::move(file)) {}

  // What an earlier run left owed (a save the app ended before hearing the end of), to be taken
  // back by a look at each card, as another program may have changed it since.
  void read_earlier();
  // What failed saves owe, put back where the book takes it now; the rest waits.
  void pay();
  bool owes() const { return !owed_.empty(); }
  // A book no longer there: nothing is left there to put back.
  void drop_book(const std::string& uid);

  // The save under way: what it leaves if its answer never comes, kept in the app home. False when
  // it could not be written there.
  bool on_its_way(std::vector<Undo> undos);
  // Once the save's answer is heard: nothing more on its way.
  void answered();
  // After a save that failed: each card put back, or owed when its book does not answer now.
  void failed(std::vector<Undo> undos);

 private:
  // Puts a card back in its book as it was before a save; false when the book did not take it now.
  bool restore(const Undo& undo);
  // The app home holds what is owed and on its way now; false when it could not be written.
  bool keep(home_files::Lasting lasting = home_files::Lasting::computer_crash);

  Books* books_;
  stores::TakeBack take_back_;
  std::vector<Undo> owed_;
  std::vector<Undo> on_its_way_;
};

}  // namespace system_requests::contacts
