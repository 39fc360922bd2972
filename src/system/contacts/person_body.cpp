/*
 * Turns a Person into a JSON body and back. Writing goes through to_json, whether a caller wants
 * the value or its text; reading fills a PersonView first and copies from that into a Person. The
 * way back drops birthday parts a card cannot hold, so a body need not survive the round trip
 * unchanged.
 */
#include "system/contacts/person_body.hpp"

#include "rpc/protocol.hpp"
#include "system/contacts/bodies.hpp"

#include <utility>

namespace system_requests::contacts::vcards {

namespace {

// Labels go in as they are, a missing one as null.
json entries_json(const std::vector<Entry>& list) {
  json out = json::array();
  for (const auto& entry : list)
    out.push_back({{"label", entry.label ? json(*entry.label) : json(nullptr)}, {"value", entry.value}});
  return out;
}

}  // namespace

// nlohmann calls this for json(person), so its name and parameters have to stay.
void to_json(json& body, const Person& person) {
  // Replaces all of `body`; these seven keys are written even when empty, the ones below only when
  // there is something to say.
  body = {{"emails", entries_json(person.emails)}, {"family_name", person.family_name},
          {"given_name", person.given_name},       {"has_photo", person.has_photo},
          {"nickname", person.nickname},           {"organization", person.organization},
          {"phones", entries_json(person.phones)}};
  if (!person.additional_names.empty()) body["additional_names"] = person.additional_names;
  if (const auto& birthday = person.birthday) {
    body["birthday"] = {{"day", birthday->day}, {"month", birthday->month}};
    if (birthday->year) body["birthday"]["year"] = *birthday->year;
  }
  if (!person.full_name.empty()) body["full_name"] = person.full_name;
  if (!person.profiles.empty()) {
    json profiles = json::array();
    for (const auto& profile : person.profiles)
      profiles.push_back({{"service", profile.service}, {"username", profile.value}});
    body["profiles"] = std::move(profiles);
  }
}

std::string body_text_of(const Person& person) { return rpc::dump(json(person)); }

json body_of(const Person& person) { return json(person); }

Person person_of_body(const json& body) {
  PersonView view;
  read_person_value(body, view);
  Person person;
  person.full_name = view.full_name;
  person.additional_names = view.additional_names;
  person.given_name = view.given_name;
  person.family_name = view.family_name;
  person.nickname = view.nickname;
  person.organization = view.organization;
  for (auto [from, to] : {std::pair{&view.emails, &person.emails}, std::pair{&view.phones, &person.phones}})
    for (const auto& entry : *from)
      to->push_back({std::string(entry.value), entry.label ? std::optional<std::string>(*entry.label) : std::nullopt});
  for (const auto& profile : view.profiles)
    person.profiles.push_back({std::string(profile.service), std::string(profile.value)});
  // A card holds neither a year before 0 nor a day that never comes.
  if (auto birthday = view.birthday) {
    // The year goes first, so the check judges the date as it will be kept: 3 May of year -5 is
    // tried as 3 May without a year.
    if (birthday->year && *birthday->year < 0) birthday->year.reset();
    if (rules::birthday_exists(*birthday)) person.birthday = birthday;
  }
  person.has_photo = view.has_photo;
  return person;
}

}  // namespace system_requests::contacts::vcards
