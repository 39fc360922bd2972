#pragma once
// A person (see vcards.hpp) as the Contacts service stores it: its JSON body, both ways.

#include "system/contacts/vcards.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace system_requests::contacts::vcards {

// The service's stored body of a person (without groups, which are records of their own): the one
// writer of it, for a first load's rows and a live change's records alike. Byte for byte the compact
// dump of the same body as a value (keys in byte order, invalid UTF-8 replaced), with no document
// built: a first load writes tens of thousands.
std::string body_text_of(const Person& person);
// The same body as a value, for a record: read back from that text, so the store writes the same
// bytes either way.
json body_of(const Person& person);
// The person of a stored body (fields of the wrong type read as not set, as the service reads them).
Person person_of_body(const json& body);

}  // namespace system_requests::contacts::vcards
