#include "system/contacts/person_body.hpp"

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
  Person person;
  if (!body.is_object()) return person;
  const auto text = [](const json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
  };
  person.full_name = text(body, "full_name");
  person.additional_names = text(body, "additional_names");
  person.given_name = text(body, "given_name");
  person.family_name = text(body, "family_name");
  person.nickname = text(body, "nickname");
  person.organization = text(body, "organization");
  for (auto [key, list] : {std::pair{"emails", &person.emails}, std::pair{"phones", &person.phones}}) {
    auto at = body.find(key);
    if (at == body.end() || !at->is_array()) continue;
    for (const auto& entry : *at) {
      if (!entry.is_object()) continue;
      auto value = entry.find("value");
      if (value == entry.end() || !value->is_string()) continue;
      Entry read{value->get<std::string>(), std::nullopt};
      if (auto label = entry.find("label"); label != entry.end() && label->is_string())
        read.label = label->get<std::string>();
      list->push_back(std::move(read));
    }
  }
  person.profiles = profiles_of_body(body);
  // A card holds neither a year before 0 nor a day that never comes.
  if (auto birthday = birthday_of_body(body)) {
    if (birthday->year && *birthday->year < 0) birthday->year.reset();
    if (rules::birthday_exists(*birthday)) person.birthday = birthday;
  }
  auto photo = body.find("has_photo");
  person.has_photo = photo != body.end() && photo->is_boolean() && photo->get<bool>();
  return person;
}

}  // namespace system_requests::contacts::vcards
