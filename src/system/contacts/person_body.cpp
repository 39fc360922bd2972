#include "system/contacts/person_body.hpp"

#include "rpc/protocol.hpp"
#include "system/contacts/bodies.hpp"
#include "system/contacts/people.hpp"
#include "system/json_text.hpp"

#include <cstdint>
#include <utility>

namespace system_requests::contacts::vcards {

std::string body_text_of(const Person& person) {
  // Keys in byte order, as the document's map holds them.
  JsonWriter out(256);
  const auto entries = [&](const std::vector<Entry>& list) {
    out.begin_array();
    for (const auto& entry : list) {
      out.begin_object();
      out.key(JsonWriter::Key("label"));
      if (entry.label)
        out.string(*entry.label);
      else
        out.null();
      out.key(JsonWriter::Key("value"));
      out.string(entry.value);
      out.end_object();
    }
    out.end_array();
  };
  out.begin_object();
  if (!person.additional_names.empty()) {
    out.key(JsonWriter::Key("additional_names"));
    out.string(person.additional_names);
  }
  if (person.birthday) {
    out.key(JsonWriter::Key("birthday"));
    out.begin_object();
    out.key(JsonWriter::Key("day"));
    out.number(std::uint64_t{person.birthday->day});
    out.key(JsonWriter::Key("month"));
    out.number(std::uint64_t{person.birthday->month});
    if (person.birthday->year) {
      out.key(JsonWriter::Key("year"));
      out.number(std::int64_t{*person.birthday->year});
    }
    out.end_object();
  }
  out.key(JsonWriter::Key("emails"));
  entries(person.emails);
  out.key(JsonWriter::Key("family_name"));
  out.string(person.family_name);
  if (!person.full_name.empty()) {
    out.key(JsonWriter::Key("full_name"));
    out.string(person.full_name);
  }
  out.key(JsonWriter::Key("given_name"));
  out.string(person.given_name);
  out.key(JsonWriter::Key("has_photo"));
  out.boolean(person.has_photo);
  out.key(JsonWriter::Key("nickname"));
  out.string(person.nickname);
  out.key(JsonWriter::Key("organization"));
  out.string(person.organization);
  out.key(JsonWriter::Key("phones"));
  entries(person.phones);
  if (!person.profiles.empty()) {
    out.key(JsonWriter::Key("profiles"));
    out.begin_array();
    for (const auto& profile : person.profiles) {
      out.begin_object();
      out.key(JsonWriter::Key("service"));
      out.string(profile.service);
      out.key(JsonWriter::Key("username"));
      out.string(profile.value);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
  return std::move(out).done().text();
}

json body_of(const Person& person) {
  // Our own text, so never refused; the store dumps the value back to the same bytes.
  return json::parse(body_text_of(person), nullptr, false);
}

Person person_of_body(const json& body) {
  // Read by the one reader of stored bodies, from the text the store keeps of this value. A month
  // or day of zero is no day to a card, so a "-0" there needs no document; a number simdjson
  // refuses is not in the text nlohmann writes of a value (it writes a float or null).
  PersonView view;
  Person person;
  if (!read_person_view_whole_days(rpc::dump(body), view)) return person;
  person.full_name = view.full_name;
  person.additional_names = view.additional_names;
  person.given_name = view.given_name;
  person.family_name = view.family_name;
  person.nickname = view.nickname;
  person.organization = view.organization;
  for (auto [from, to] : {std::pair{&view.emails, &person.emails}, std::pair{&view.phones, &person.phones}})
    for (const auto& entry : *from)
      to->push_back({std::string(entry.value), entry.label ? std::optional<std::string>(*entry.label) : std::nullopt});
  for (const auto& profile : view.profiles) person.profiles.push_back({std::string(profile.service), std::string(profile.value)});
  // A card holds neither a year before 0 nor a day that never comes.
  if (auto birthday = view.birthday) {
    if (birthday->year && *birthday->year < 0) birthday->year.reset();
    if (rules::birthday_exists(*birthday)) person.birthday = birthday;
  }
  person.has_photo = view.has_photo;
  return person;
}

}  // namespace system_requests::contacts::vcards
