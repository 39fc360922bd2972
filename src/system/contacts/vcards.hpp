#pragma once
// A person as an address book of the data server keeps it (a vCard 3.0) and as the Contacts service
// stores it (a JSON body, its groups, a picture), both ways. A card that another program wrote
// carries more than the service knows of (addresses, notes, web pages, its own labels and
// parameters): writing changes only the parts whose reading differs from what is wanted, so the
// rest stays as that program left it.
//
// Here: the card functions and the person both ways share, and the label table. Reading a card is
// in vcard_reading, writing one in vcard_writing, its picture in vcard_pictures, the stored body
// in person_body.

#include "lazy_library/lazy_library.hpp"
#include "system/contacts/records.hpp"

#include <libebook-contacts/libebook-contacts.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::contacts::vcards {

using nlohmann::json;

// clang-format off
#define EDS_CARD_FUNCTIONS(X)                                                                                   \
  X(e_contact_new) X(e_contact_new_from_vcard) X(e_vcard_to_string) X(e_vcard_get_attributes)                  \
  X(e_vcard_attribute_new) X(e_vcard_attribute_copy) X(e_vcard_remove_attribute)               \
  X(e_vcard_append_attribute) X(e_vcard_attribute_add_value) X(e_vcard_attribute_add_value_decoded)             \
  X(e_vcard_attribute_get_group) X(e_vcard_attribute_get_name) X(e_vcard_attribute_get_values)                  \
  X(e_vcard_attribute_get_value_decoded) X(e_vcard_attribute_get_params) X(e_vcard_attribute_param_get_name)    \
  X(e_vcard_attribute_param_get_values) X(e_vcard_attribute_param_new) X(e_vcard_attribute_param_add_value)     \
  X(e_vcard_attribute_add_param)
// clang-format on

// The card functions, from libebook-contacts: opened at the first use, like the rest of the data
// server's libraries.
struct Cards {
  EDS_CARD_FUNCTIONS(TOVRA_LAZY_MEMBER)
};
const std::expected<Cards, std::string>& cards();

// An e-mail address or phone number with its label in the service's stored form ("_$!<Home>!$_",
// a custom text, or none).
struct Entry {
  std::string value;
  std::optional<std::string> label;
  bool operator==(const Entry&) const = default;
};

struct Person {
  // The full name as the card writes it (FN), with the additional names and titles another
  // program put there; zero-length when it writes none.
  std::string full_name;
  std::string given_name, family_name, nickname, organization;
  // The middle names of the card's N, which the desktop's own name search finds a person by; kept
  // as the card has them (the service writes no such part).
  std::string additional_names;
  std::vector<Entry> emails, phones;
  std::vector<rules::Profile> profiles;
  std::optional<rules::Birthday> birthday;
  std::vector<std::string> groups;  // group names
  bool has_photo = false;
  bool operator==(const Person&) const = default;
};

// The store-form label of a card entry's TYPE parameters (upper-case words), and the words for a
// label: both directions of the label table, for entries that carry no label of their own.
std::optional<std::string> label_of_types(const std::vector<std::string>& types, bool phone);
std::vector<std::string> types_of_label(std::string_view label, bool phone);

}  // namespace system_requests::contacts::vcards
