#pragma once
// The one reader of the stored bodies of people, groups and memberships. A stored text is parsed by
// simdjson and read straight into views, with no document built (but for the few numbers only the
// bounded reader's document tells apart); a value the store hands over is read by the same rules.
// The store file is the person's and another program may write it, so the bounds of the one
// outside-JSON reader hold here too (depth, size, NUL bytes), and a text takes and refuses what
// that reader does.

#include "system/contacts/records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace system_requests::contacts {

// A person's fields as views, for reading them without copying: of the parser's texts, valid until
// the next body is read on this thread or into this view; of a value, valid while the value is.
struct PersonView {
  struct Entry {
    std::string_view value;
    std::optional<std::string_view> label;  // as stored
  };
  struct Profile {
    std::string_view service;
    std::string_view value;
  };
  std::string_view full_name, additional_names, given_name, family_name, nickname, organization;
  std::vector<Entry> emails, phones;
  std::vector<Profile> profiles;
  std::optional<rules::Birthday> birthday;
  bool has_photo = false;
  // The bounded reader's document of a body whose numbers simdjson cannot tell apart: the views are
  // of its texts then.
  nlohmann::json document;
};

// A person's body, from its stored text or from a value: fields of the wrong type read as not set,
// of a key given twice the last counts; a month or day is a whole number from 0 that fits (a zero
// written "-0" is none), a year any whole number that fits. False when the text is not JSON within
// the bounds.
bool read_person_view(std::string_view body, PersonView& person);
void read_person_value(const nlohmann::json& body, PersonView& person);

// The person of a view as the tools answer it (without id and groups): labels in their plain form,
// and the full name the card writes, else the given and family names.
rules::PersonRecord record_of(const PersonView& person);
// The person of a stored body's text; none when the text is not JSON within the bounds.
std::optional<rules::PersonRecord> read_person_body(std::string_view body);

// The text under a key of the top object (zero-length when absent or not text); none when the text
// is not JSON within the bounds.
std::optional<std::string> read_top_text(std::string_view body, std::string_view key);
// The same, as a view of `decoded`, which keeps its room from call to call.
std::optional<std::string_view> read_top_text(std::string_view body, std::string_view key, std::string& decoded);

// Writes the person of a stored body, exactly as write_contact writes read_person_body's person
// with this id and groups. False, with nothing written, only for a body that cannot be read. Kept
// across people so their lists keep their room.
class ContactBodyWriter {
 public:
  bool write(JsonWriter& out, std::string_view body, std::string_view id, const std::vector<std::string>& groups);

 private:
  PersonView person_;
  std::string name_;
};

}  // namespace system_requests::contacts
