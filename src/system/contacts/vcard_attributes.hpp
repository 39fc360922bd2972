#pragma once
// What the card files (reading, writing, pictures) read of a card's attributes through the card
// functions: names, groups, values, parameters and the labels of grouped entries.

#include "system/contacts/vcards.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::contacts::vcards {

// The card functions, once they are known to be there.
inline const Cards& api() { return *cards(); }

std::string upper(std::string_view text);
std::string lower(std::string_view text);

// An attribute's name upper-cased, its group lower-cased.
std::string name_of(EVCardAttribute* attr);
std::string group_of(EVCardAttribute* attr);
std::vector<EVCardAttribute*> attributes(EVCard* card);
std::vector<std::string> values_of(EVCardAttribute* attr);
std::string first_value(EVCardAttribute* attr);
// A value as the contacts library answers it: its white space (ASCII) taken off both ends.
std::string stripped(std::string text);
// Whether the attribute has this (upper-case) name, with no text made: a load reads every card.
bool named(EVCardAttribute* attr, const char* name);
// The values of a parameter, upper-cased and split at commas (some writers put several in one).
std::vector<std::string> param_words(EVCardAttribute* attr, std::string_view param);
// The first value of a parameter, as written.
std::string param_text(EVCardAttribute* attr, std::string_view param);

// A number of decimal digits only (no sign), none when it is anything else or out of range.
template <class T>
std::optional<T> digits_of(std::string_view text) {
  if (text.starts_with('+')) return std::nullopt;
  return rules::decimal<T>(text);
}

// The labels of a card's grouped entries (X-ABLABEL), by group.
std::map<std::string, std::string> labels_by_group(EVCard* card);
// An e-mail or phone entry, its value stripped, with its label: its group's own, else one of its
// TYPE parameters.
Entry entry_of(EVCardAttribute* attr, const std::map<std::string, std::string>& labels, bool phone);

}  // namespace system_requests::contacts::vcards
