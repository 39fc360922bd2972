#pragma once
// A person (see vcards.hpp) as the Contacts service stores it: its JSON body, both ways.

#include "system/contacts/vcards.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace system_requests::contacts::vcards {

// The service's stored body of a person (without groups, which are records of their own): the one
// description of it, for a first load's rows (as the store writes it: the compact dump, invalid
// UTF-8 replaced) and a live change's records alike.
void to_json(json& body, const Person& person);
std::string body_text_of(const Person& person);
json body_of(const Person& person);
// The person of a stored body, as the service's one reader of bodies reads it (bodies.hpp), with
// what a card cannot hold left out.
Person person_of_body(const json& body);

}  // namespace system_requests::contacts::vcards
