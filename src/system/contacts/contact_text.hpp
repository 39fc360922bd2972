#pragma once
// A contact's answer text, shared by the writer of a read person and the writer that works straight
// from a stored body: one list of keys, so the two cannot drift apart.

#include "system/contacts/records.hpp"
#include "system/json_text.hpp"

#include <string_view>

namespace system_requests::contacts::rules {

namespace contact_keys {
inline constexpr JsonWriter::Key birthday{"birthday"};
inline constexpr JsonWriter::Key emails{"emails"};
inline constexpr JsonWriter::Key family_name{"family_name"};
inline constexpr JsonWriter::Key given_name{"given_name"};
inline constexpr JsonWriter::Key groups{"groups"};
inline constexpr JsonWriter::Key has_photo{"has_photo"};
inline constexpr JsonWriter::Key id{"id"};
inline constexpr JsonWriter::Key label{"label"};
inline constexpr JsonWriter::Key name{"name"};
inline constexpr JsonWriter::Key nickname{"nickname"};
inline constexpr JsonWriter::Key organization{"organization"};
inline constexpr JsonWriter::Key phones{"phones"};
inline constexpr JsonWriter::Key profiles{"profiles"};
inline constexpr JsonWriter::Key service{"service"};
inline constexpr JsonWriter::Key value{"value"};
}  // namespace contact_keys

// Keys in byte order, as the value's map holds them. The person type gives the texts, written by
// `text`; `label` writes an entry's label and `name` the display name.
template <class Person, class Groups, class WriteText, class WriteLabel, class WriteName>
void write_contact_text(JsonWriter& out, const Person& person, std::string_view id, const Groups& groups,
                        WriteText text, WriteLabel label, WriteName name) {
  namespace keys = contact_keys;
  const auto field = [&](const auto& key, const auto& value) {
    out.key(key);
    text(value);
  };
  const auto entries = [&](const auto& key, const auto& list) {
    out.key(key);
    out.begin_array();
    for (const auto& entry : list) {
      out.begin_object();
      out.key(keys::label);
      if (entry.label)
        label(*entry.label);
      else
        out.null();
      field(keys::value, entry.value);
      out.end_object();
    }
    out.end_array();
  };
  out.begin_object();
  out.key(keys::birthday);
  if (person.birthday)
    out.verbatim(birthday_text(*person.birthday));  // digits and dashes
  else
    out.null();
  entries(keys::emails, person.emails);
  field(keys::family_name, person.family_name);
  field(keys::given_name, person.given_name);
  out.key(keys::groups);
  out.begin_array();
  for (const auto& group : groups) out.string(group);
  out.end_array();
  out.key(keys::has_photo);
  out.boolean(person.has_photo);
  out.key(keys::id);
  out.string(id);
  out.key(keys::name);
  name();
  field(keys::nickname, person.nickname);
  field(keys::organization, person.organization);
  entries(keys::phones, person.phones);
  out.key(keys::profiles);
  out.begin_array();
  for (const auto& profile : person.profiles) {
    out.begin_object();
    field(keys::service, profile.service);
    field(keys::value, profile.value);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace system_requests::contacts::rules
