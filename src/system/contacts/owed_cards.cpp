#include "system/contacts/owed_cards.hpp"

#include "eds/calls.hpp"
#include "system/contacts/book_cards.hpp"
#include "system/contacts/person_body.hpp"
#include "system/contacts/vcard_reading.hpp"

namespace system_requests::contacts {

namespace {

using nlohmann::json;

// An Undo as the app home keeps it, and back; none for an entry that is not one.
json kept_of(const Undo& undo) {
  const auto text = [](const std::optional<std::string>& card) { return card ? json(*card) : json(nullptr); };
  return {{"book", undo.book},
          {"id", undo.id},
          {"card", text(undo.card)},
          {"sent", text(undo.sent)},
          {"unknown", undo.unknown}};
}

std::optional<Undo> undo_of(const json& entry) {
  const auto card = [&](const char* key, bool& ok) -> std::optional<std::string> {
    auto at = entry.find(key);
    if (at == entry.end() || at->is_null()) return std::nullopt;
    if (!at->is_string()) ok = false;
    return at->is_string() ? std::optional(at->get<std::string>()) : std::nullopt;
  };
  auto book = entry.find("book");
  auto id = entry.find("id");
  if (book == entry.end() || !book->is_string() || id == entry.end() || !id->is_string() ||
      id->get_ref<const std::string&>().empty())
    return std::nullopt;
  bool ok = true;
  Undo undo{book->get<std::string>(), id->get<std::string>(), card("card", ok), card("sent", ok), false};
  if (!ok) return std::nullopt;
  // A call of an earlier run is no longer on its way: the card is looked at before it is put back,
  // so what another program made of it since stays.
  return undo;
}

// A card as the copy reads it (its person and picture), from the book or from a card's text:
// whether a card is as the app left it, whatever the book added.
std::optional<std::pair<json, std::optional<std::string>>> seen_as(EVCard* card) {
  if (!card) return std::nullopt;
  std::optional<std::string> photo;
  auto person = vcards::read(card, &photo);
  return std::pair{vcards::body_of(person), std::move(photo)};
}
std::optional<std::pair<json, std::optional<std::string>>> seen_as(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  eds::Ref<EContact> card(vcards::cards()->e_contact_new_from_vcard(text->c_str()));
  return seen_as(book_cards::as_card(card.get()));
}

}  // namespace

OwedCards::OwedCards(Books& books, std::filesystem::path file)
    : books_(&books), undos_(std::move(file), kept_of, undo_of) {}

// A card the book answered for is looked at first: as it was, it needs nothing; one another
// program changed since (or that this one never wrote: an id that was taken) is theirs to keep.
// A call the book did not answer in time may still be taken after anything read now (a book
// read straight from its files is read past the data server's queue), so that card is put back
// unread, by calls that queue behind it.
bool OwedCards::restore(const Undo& undo) {
  auto index = books_->index_of(undo.book);
  if (!index) return true;  // the book went: nothing is left there to put back
  auto& book = (*books_)[*index];
  if (!book.open()) return false;
  if (!undo.unknown) {
    auto now = books_->fetch_from(*index, undo.id);
    if (!now) return false;
    const auto held = seen_as(*now ? book_cards::as_card(now->get()) : nullptr);
    if (held == seen_as(undo.card) || held != seen_as(undo.sent)) return true;
  }
  const auto& api = *book_calls();
  {
    GSList* ids = g_slist_prepend(nullptr, const_cast<char*>(undo.id.c_str()));
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool removed = eds::blocking([&] {
      return api.e_book_client_remove_contacts_sync(book.client(), ids, E_BOOK_OPERATION_FLAG_NONE,
                                                    deadline.cancellable(), &error);
    });
    g_slist_free(ids);
    if (!removed) {
      const bool gone =
          error && g_error_matches(error, api.e_book_client_error_quark(), E_BOOK_CLIENT_ERROR_CONTACT_NOT_FOUND);
      g_clear_error(&error);
      if (!gone) return false;
    }
  }
  if (!undo.card) return true;
  eds::Ref<EContact> contact(vcards::cards()->e_contact_new_from_vcard(undo.card->c_str()));
  if (!contact) return true;
  GSList* cards = g_slist_prepend(nullptr, contact.get());
  eds::Deadline deadline;
  GError* error = nullptr;
  const bool added = eds::blocking([&] {
    return api.e_book_client_add_contacts_sync(book.client(), cards, E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                               deadline.cancellable(), &error);
  });
  g_slist_free(cards);
  g_clear_error(&error);
  return added;
}

void OwedCards::pay() {
  undos_.pay([&](const Undo& undo) { return restore(undo); });
}

void OwedCards::drop_book(const std::string& uid) {
  undos_.drop([&](const Undo& undo) { return undo.book == uid; });
}

void OwedCards::failed(std::vector<Undo> undos) {
  undos_.failed(std::move(undos), [&](const Undo& undo) { return restore(undo); });
}

}  // namespace system_requests::contacts
