#pragma once
// What the address-book store reads of a card and does to one, apart from the person it holds
// (vcards): its UID, whether it is a contact list, its text, and the record the copy keeps of it.

#include "eds/eds.hpp"
#include "system/contacts/vcard_reading.hpp"
#include "system/stores/record_store.hpp"

#include <libebook/libebook.h>

#include <string>

namespace system_requests::contacts::book_cards {

inline EVCard* as_card(EContact* contact) { return reinterpret_cast<EVCard*>(contact); }

// The card's UID ("" when it has none).
std::string uid_of(EVCard* card);
// Whether it is a contact list (a card of addresses, not a person).
bool is_list(EVCard* card);
// Gives a card another UID: the one its address book gave it.
void set_uid(EVCard* card, const std::string& uid);
// A card's text, for putting it back as it was.
std::string text_of_card(EVCard* card);
// An empty card with this UID.
eds::Ref<EContact> new_card(const std::string& id);

// What a card is in the copy: the person and its groups by name. Of its picture the copy keeps
// only whether there is one (the body's has_photo): the bytes are read from the card when asked.
struct Card {
  std::string id;
  vcards::Person person;
};
Card card_of(EVCard* card, vcards::PictureListing* listing = nullptr);

// The words a person is found by: the names the body holds, as the service reads them back.
std::string words_of(const vcards::Person& person);

// The person's record of the copy.
stores::Record person_record(const Card& card);

}  // namespace system_requests::contacts::book_cards
