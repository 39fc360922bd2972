/*
 * Builds a Person from a card in one walk over its attributes, told apart by name. Single fields
 * settle on one line, while e-mails, phones, profiles and groups gather from every line. Labels
 * are collected before the walk and the given name is settled after it, since both depend on the
 * whole card. Both read functions share this walk and differ in how they treat the picture.
 */
#include "system/contacts/vcard_reading.hpp"

#include "system/contacts/vcard_attributes.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>

namespace system_requests::contacts::vcards {

namespace {

// "1990-05-17", "19900517", "--05-17" or "--0517", a time after a "T" ignored. A year the writer
// marks as left out (X-APPLE-OMIT-YEAR) is none.
std::optional<rules::Birthday> birthday_of(EVCardAttribute* attr) {
  std::string text = first_value(attr);
  if (auto t = text.find('T'); t != std::string::npos) text.resize(t);
  rules::Birthday birthday;
  std::string_view rest = text;
  if (rest.starts_with("--")) {
    rest.remove_prefix(2);
  } else {
    const auto dash = rest.find('-');
    const auto year_text = dash == std::string_view::npos ? rest.substr(0, 4) : rest.substr(0, dash);
    auto year = digits_of<std::int32_t>(year_text);
    if (!year) return std::nullopt;
    birthday.year = *year;
    rest.remove_prefix(dash == std::string_view::npos ? 4 : dash + 1);
    // The mark is compared as text with the year as written: 1604-05-17 marked 1604 keeps its
    // month and day only, while a mark naming another year changes nothing.
    if (const auto omitted = param_text(attr, "X-APPLE-OMIT-YEAR"); !omitted.empty() && omitted == year_text)
      birthday.year.reset();
  }
  std::string_view month_text, day_text;
  // What is left here is "05-17" or "0517"; text without a dash must be exactly four characters,
  // so "517" is no date.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    month_text = rest.substr(0, dash);
    day_text = rest.substr(dash + 1);
  } else if (rest.size() == 4) {
    month_text = rest.substr(0, 2);
    day_text = rest.substr(2);
  } else {
    return std::nullopt;
  }
  auto month = digits_of<std::uint32_t>(month_text);
  auto day = digits_of<std::uint32_t>(day_text);
  if (!month || !day) return std::nullopt;
  birthday.month = *month;
  birthday.day = *day;
  if (!rules::birthday_exists(birthday)) return std::nullopt;
  return birthday;
}

Person read_card(EVCard* card, std::optional<std::string>* photo, PictureListing* listing) {
  Person person;
  // Gathered first because a group's label line may stand after the entry it labels.
  const auto labels = labels_by_group(card);
  std::string full_name;
  // Flags rather than tests for empty text: an empty first N or FN still shuts out later ones, and
  // has_n decides below whether the full name stands in for the given one.
  bool has_n = false, has_fn = false;
  bool photo_seen = false;
  for (GList* at = api().e_vcard_get_attributes(card); at; at = at->next) {
    auto* attr = static_cast<EVCardAttribute*>(at->data);
    const auto name = [attr](const char* wanted) { return named(attr, wanted); };
    // Names as the contacts library reads them: the first line of each (a card may give the same
    // name in two languages), its values stripped.
    if (name("N")) {
      if (has_n) continue;
      has_n = true;
      const auto values = values_of(attr);
      if (!values.empty()) person.family_name = stripped(values[0]);
      if (values.size() > 1) person.given_name = stripped(values[1]);
      if (values.size() > 2) person.additional_names = values[2];
    } else if (name("FN")) {
      if (has_fn) continue;
      has_fn = true;
      full_name = stripped(first_value(attr));
    } else if (name("NICKNAME")) {
      // Unlike N and FN, an empty line does not count here: the first NICKNAME with text wins.
      if (person.nickname.empty()) person.nickname = stripped(first_value(attr));
    } else if (name("ORG")) {
      if (person.organization.empty()) person.organization = stripped(first_value(attr));
    } else if (name("EMAIL")) {
      person.emails.push_back(entry_of(attr, labels, false));
    } else if (name("TEL")) {
      person.phones.push_back(entry_of(attr, labels, true));
    } else if (name("X-SOCIALPROFILE")) {
      rules::Profile profile{param_text(attr, "TYPE"), first_value(attr)};
      if (profile.value.empty()) profile.value = param_text(attr, "X-USER");
      person.profiles.push_back(std::move(profile));
    } else if (name("BDAY")) {
      // A BDAY that cannot be read leaves this unset, so a later one gets its turn.
      if (!person.birthday) person.birthday = birthday_of(attr);
    } else if (name("CATEGORIES")) {
      for (auto& group : values_of(attr))
        if (!group.empty() && std::find(person.groups.begin(), person.groups.end(), group) == person.groups.end())
          person.groups.push_back(std::move(group));
    } else if (!photo_seen && name("PHOTO")) {
      // With nowhere to put the bytes, only the picture's presence is asked. A PHOTO that gives
      // nothing leaves photo_seen false, so the next one is tried.
      auto bytes = photo_of(attr, photo != nullptr, listing);
      if (bytes) {
        photo_seen = true;
        person.has_photo = true;
        if (photo) *photo = std::move(bytes);
      }
    }
  }
  // A card with a full name only (some programs write no N) keeps that name as the given one.
  if (!has_n) person.given_name = full_name;
  // Moved only now, as the given name may have needed a copy.
  person.full_name = std::move(full_name);
  return person;
}

}  // namespace

// When no picture can be read, `*photo` keeps whatever the caller had in it.
Person read(EVCard* card, std::optional<std::string>* photo) { return read_card(card, photo, nullptr); }

Person read(EVCard* card, PictureListing& listing) { return read_card(card, nullptr, &listing); }

}  // namespace system_requests::contacts::vcards
