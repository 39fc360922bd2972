#pragma once
// The stored bodies of people, groups and memberships read straight into their values, with no
// document built in between, through simdjson. The store file is the person's and another program
// may write it, so the bounds of the one outside-JSON reader hold here too (depth, size, NUL
// bytes), and each body reads exactly as its parsed document would: fields of the wrong type read
// as not set, and of a key given twice the last one counts.

#include "system/contacts/records.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace system_requests::contacts {

// A person as `person_of` reads the parsed body (without id and groups); none when the text is not
// JSON within the bounds.
std::optional<rules::PersonRecord> read_person_body(std::string_view body);

// The text under a key of the top object (zero-length when absent or not text); none when the text
// is not JSON within the bounds.
std::optional<std::string> read_top_text(std::string_view body, std::string_view key);
// The same, as a view of `decoded`, which keeps its room from call to call.
std::optional<std::string_view> read_top_text(std::string_view body, std::string_view key, std::string& decoded);

// A person's fields as views of the parser's texts, for writing a listing without copying them:
// valid until the next body is read on this thread.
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
};

// The person of a body as read_person_body reads it, into views; false when the text is not JSON
// within the bounds, or holds a number only the document reader tells apart (read_person_body
// reads those).
bool read_person_view(std::string_view body, PersonView& person);
// The same for a reader to which a month or day of zero is no day at all, however it is written:
// a "-0" there needs no document. False only when the text is not JSON within the bounds or holds
// a number simdjson refuses (an integer past 64 bits, a float past its range).
bool read_person_view_whole_days(std::string_view body, PersonView& person);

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
