#pragma once
// One person as the Contacts service reads and writes it: the record and its JSON, the display
// name, labels in both forms, birthdays, and the edits and pictures the changing tools carry.
// Pure functions; no store here.

#include "system/json_text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::contacts::rules {

// A decimal number with an optional leading "+" and at least one digit, fitting T.
template <class T>
std::optional<T> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// One e-mail address or phone number.
struct Labeled {
  std::string value;
  std::optional<std::string> label;
  bool operator==(const Labeled&) const = default;
};

struct Profile {
  std::string service;
  std::string value;
  bool operator==(const Profile&) const = default;
};

struct Birthday {
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::optional<std::int32_t> year;
  bool operator==(const Birthday&) const = default;
};

struct PersonRecord {
  std::string id;
  std::string full_name;
  std::string given_name;
  std::string family_name;
  std::string nickname;
  std::string organization;
  std::vector<Labeled> emails;
  std::vector<Labeled> phones;
  std::vector<Profile> profiles;
  std::optional<Birthday> birthday;
  std::vector<std::string> groups;
  bool has_photo = false;
  bool operator==(const PersonRecord&) const = default;
};

struct BirthdayEdit {
  enum class Kind { keep, clear, set } kind = Kind::keep;
  Birthday value;
};

// Absent members leave that part of the person as it is.
struct ContactEdit {
  std::optional<std::string> given_name;
  std::optional<std::string> family_name;
  std::optional<std::string> nickname;
  std::optional<std::string> organization;
  std::optional<std::vector<Labeled>> emails;
  std::optional<std::vector<Labeled>> phones;
  std::optional<std::vector<std::string>> groups;
  BirthdayEdit birthday;
};

// The picture's bytes, or none to remove it.
struct PhotoEdit {
  std::optional<std::string> bytes;
};

// A person as the engine is answered it, written straight into an answer (a listing holds
// thousands); the one description of it, with the stored body's writer (contact_text.hpp).
void write_contact(JsonWriter& out, const PersonRecord& person);
// The same as a value, for answers that hold it among other values.
json contact_json(const PersonRecord& person);
// About the bytes of a person written as text, for a writer's first buffer.
inline constexpr std::size_t contact_text_size = 512;
std::string display_name(const PersonRecord& person);

// The store's own form of the ten built-in labels ("home" -> "_$!<Home>!$_"); others unchanged.
std::string apple_label(std::string_view label);
// A store label in its plain lower-case form; others (custom labels) unchanged.
std::string plain_label(std::string_view label);
// What the store's form of a label is wrapped in.
inline constexpr std::string_view label_open = "_$!<";
inline constexpr std::string_view label_close = ">!$_";

// As unicode::lower and unicode::trim, without their conversions when the text is plain ASCII: the
// listing and the address book call them for every label and address.
std::string lower_text(std::string_view text);
std::string_view trim_text(std::string_view text);

Read<Birthday> parse_birthday(std::string_view text);
std::string birthday_text(const Birthday& birthday);
// Whether the month and day exist in some year (29 February always does; the year is not looked at).
bool birthday_exists(const Birthday& birthday);

Read<ContactEdit> parse_edit(const json& args);
Read<std::optional<std::vector<Labeled>>> labeled_list(const json& args, std::string_view key);
Read<PhotoEdit> parse_photo(const json& args);

// "image/jpeg", "image/png", "image/gif" or "image/heic" by the first bytes, or none.
std::optional<std::string_view> picture_kind(std::string_view bytes);

// {"contact": the person with "photo"}.
json contact_with_photo_json(const PersonRecord& person, const std::optional<std::string>& thumbnail);

inline constexpr std::string_view id_required = "id is required.";
inline constexpr std::string_view person_gone = "That person is no longer in Contacts.";

}  // namespace system_requests::contacts::rules
