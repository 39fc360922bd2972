/*
 * Reads and edits single cards through the function table of vcards::cards(), and turns a card
 * into the record the copy stores. On the way in, card_of takes the UID and the person out of a
 * card, and person_record makes the body and the search words from them. On the way out, new_card
 * and set_uid put a UID on a card and text_of_card writes it as vCard 3.0. Nothing is kept between
 * calls, and attribute names are compared without regard to ASCII case.
 */
#include "system/contacts/book_cards.hpp"

#include "system/contacts/finding.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/person_body.hpp"

#include <vector>

namespace system_requests::contacts::book_cards {

namespace {

// The first value of the card's first attribute of this name, or none.
const char* first_value(EVCard* card, const char* wanted) {
  const auto& api = *vcards::cards();
  for (GList* at = api.e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* name = api.e_vcard_attribute_get_name(attr);
    if (!name || g_ascii_strcasecmp(name, wanted) != 0) continue;
    GList* values = api.e_vcard_attribute_get_values(attr);
    // An attribute that is there without a value gives "", so null means the card has no such
    // attribute. The pointer is into the card's own data, so callers copy or compare it at once.
    return values && values->data ? static_cast<const char*>(values->data) : "";
  }
  return nullptr;
}

}  // namespace

std::string uid_of(EVCard* card) {
  const char* uid = first_value(card, "UID");
  return uid ? uid : "";
}

bool is_list(EVCard* card) {
  const char* list = first_value(card, "X-EVOLUTION-LIST");
  return list && g_ascii_strcasecmp(list, "TRUE") == 0;
}

void set_uid(EVCard* card, const std::string& uid) {
  const auto& api = *vcards::cards();
  // Gathered first and removed after the walk: removing an attribute frees it and takes its node
  // out of the list being walked. Every UID goes, so the card ends with exactly one.
  std::vector<EVCardAttribute*> old;
  for (GList* at = api.e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const char* name = api.e_vcard_attribute_get_name(attr);
    if (name && g_ascii_strcasecmp(name, "UID") == 0) old.push_back(attr);
  }
  for (auto* attr : old) api.e_vcard_remove_attribute(card, attr);
  auto* attr = api.e_vcard_attribute_new(nullptr, "UID");
  api.e_vcard_attribute_add_value(attr, uid.c_str());
  api.e_vcard_append_attribute(card, attr);
}

std::string text_of_card(EVCard* card) {
  gchar* text = vcards::cards()->e_vcard_to_string(card, EVC_FORMAT_VCARD_30);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

eds::Ref<EContact> new_card(const std::string& id) {
  const auto& api = *vcards::cards();
  eds::Ref<EContact> contact(api.e_contact_new());
  auto* attr = api.e_vcard_attribute_new(nullptr, "UID");
  api.e_vcard_attribute_add_value(attr, id.c_str());
  api.e_vcard_append_attribute(as_card(contact.get()), attr);
  return contact;
}

Card card_of(EVCard* card, vcards::PictureListing* listing) {
  Card read;
  read.id = uid_of(card);
  read.person = listing ? vcards::read(card, *listing) : vcards::read(card);
  return read;
}

std::string words_of(const vcards::Person& person) {
  rules::PersonRecord names;
  names.full_name = person.full_name;
  names.given_name = person.given_name;
  names.family_name = person.family_name;
  names.nickname = person.nickname;
  names.organization = person.organization;
  return rules::name_words(names, person.additional_names);
}

stores::Record person_record(const Card& card) {
  stores::Record record{person_kind, card.id};
  record.body = vcards::body_of(card.person);
  record.words = words_of(card.person);
  return record;
}

}  // namespace system_requests::contacts::book_cards
