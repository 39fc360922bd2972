#pragma once
// A contact's answer text, shared by the writer of a read person and the writer that works straight
// from a stored body: one list of keys, so the two cannot drift apart.

#include "system/contacts/records.hpp"
#include "system/json_text.hpp"

#include <string_view>

namespace system_requests::contacts::rules {

// Keys in byte order, as the value's map holds them. The person type gives the texts; `label`
// writes an entry's label and `name` the display name.
template <class Person, class Groups, class WriteLabel, class WriteName>
void write_contact_text(JsonWriter& out, const Person& person, std::string_view id, const Groups& groups,
                        WriteLabel label, WriteName name) {
  const auto entries = [&](const auto& list) {
    out.begin_array();
    for (const auto& entry : list) {
      out.begin_object();
      out.key("label");
      if (entry.label)
        label(*entry.label);
      else
        out.null();
      out.key("value");
      out.string(entry.value);
      out.end_object();
    }
    out.end_array();
  };
  out.begin_object();
  out.key("birthday");
  if (person.birthday)
    out.string(birthday_text(*person.birthday));
  else
    out.null();
  out.key("emails");
  entries(person.emails);
  out.key("family_name");
  out.string(person.family_name);
  out.key("given_name");
  out.string(person.given_name);
  out.key("groups");
  out.begin_array();
  for (const auto& group : groups) out.string(group);
  out.end_array();
  out.key("has_photo");
  out.boolean(person.has_photo);
  out.key("id");
  out.string(id);
  out.key("name");
  name();
  out.key("nickname");
  out.string(person.nickname);
  out.key("organization");
  out.string(person.organization);
  out.key("phones");
  entries(person.phones);
  out.key("profiles");
  out.begin_array();
  for (const auto& profile : person.profiles) {
    out.begin_object();
    out.key("service");
    out.string(profile.service);
    out.key("value");
    out.string(profile.value);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace system_requests::contacts::rules
