#pragma once
// The stored bodies of people, groups and memberships read straight into their values, with no
// document built in between. The store file is the person's and another program may write it, so
// the bounds of the one outside-JSON reader hold here too (depth, size, NUL bytes), and each body
// reads exactly as its parsed document would: fields of the wrong type read as not set, and of a
// key given twice the last one counts.

#include "system/contacts/records.hpp"

#include <optional>
#include <string_view>

namespace system_requests::contacts {

// A person as `person_of` reads the parsed body (without id and groups); none when the text is not
// JSON within the bounds.
std::optional<rules::PersonRecord> read_person_body(std::string_view body);

// The text under a key of the top object (zero-length when absent or not text); none when the text
// is not JSON within the bounds.
std::optional<std::string> read_top_text(std::string_view body, std::string_view key);

}  // namespace system_requests::contacts
