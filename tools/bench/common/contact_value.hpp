#pragma once
// A person of a contacts answer built as a nlohmann value, the shape `rules::write_contact` writes:
// the plain way the benchmarks weigh the hand writer against.

#include "system/contacts/records.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace bench {

// The page's people as plain values, as an answer made with nlohmann would hold them.
inline nlohmann::json contact_value(const system_requests::contacts::rules::PersonRecord& person) {
  using nlohmann::json;
  namespace rules = system_requests::contacts::rules;
  const auto labeled = [](const std::vector<rules::Labeled>& entries) {
    json list = json::array();
    for (const auto& entry : entries)
      list.push_back({{"label", entry.label ? json(*entry.label) : json(nullptr)}, {"value", entry.value}});
    return list;
  };
  json profiles = json::array();
  for (const auto& profile : person.profiles)
    profiles.push_back({{"service", profile.service}, {"value", profile.value}});
  return {{"birthday", person.birthday ? json(rules::birthday_text(*person.birthday)) : json(nullptr)},
          {"emails", labeled(person.emails)},
          {"family_name", person.family_name},
          {"given_name", person.given_name},
          {"groups", person.groups},
          {"has_photo", person.has_photo},
          {"id", person.id},
          {"name", rules::display_name(person)},
          {"nickname", person.nickname},
          {"organization", person.organization},
          {"phones", labeled(person.phones)},
          {"profiles", std::move(profiles)}};
}

}  // namespace bench
