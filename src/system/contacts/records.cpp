/*
 * Converts between the contact tools' JSON and the typed records, with no state beyond one
 * constant table of labels. Arguments pass through parse_edit or parse_photo, which return either
 * a whole edit or one sentence saying what is wrong. Answers go the other way: write_contact
 * writes a person as text, and contact_json parses that same text, so the two forms cannot drift
 * apart. Labels, birthdays and picture bytes have small converters of their own, which hold the
 * rules on what is accepted.
 */
#include "system/contacts/records.hpp"

#include "system/contacts/contact_text.hpp"

#include "base64/base64.hpp"
#include "unicode/text.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace system_requests::contacts::rules {

namespace {

struct LabelWord {
  std::string_view plain;
  std::string_view store;
};
// The plain words must stay ASCII, as same_ascii_case folds nothing else. Each store form must
// lower to its plain word for plain_label to lead back to it: "HomeFAX" gives "homefax".
constexpr std::array<LabelWord, 10> label_words{{{"home", "Home"},
                                                 {"work", "Work"},
                                                 {"school", "School"},
                                                 {"other", "Other"},
                                                 {"mobile", "Mobile"},
                                                 {"main", "Main"},
                                                 {"homefax", "HomeFAX"},
                                                 {"workfax", "WorkFAX"},
                                                 {"otherfax", "OtherFAX"},
                                                 {"pager", "Pager"}}};

// Folds A to Z alone; all other bytes must be equal as they stand.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each value takes the first "{}" still in the text, searched from the front again, so the first
// value must not hold "{}" itself. A value with no place left is dropped.
std::string fill2(std::string_view pattern, std::string_view a, std::string_view b) {
  std::string out(pattern);
  for (auto value : {a, b})
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and never
// reach the bound.
bool plain_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string lower_text(std::string_view text) {
  // One byte outside ASCII sends the whole text to the unicode version, as the loop below would
  // leave such letters unchanged.
  if (!plain_ascii(text)) return unicode::lower(text);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// On the ASCII path the result is a view into the caller's text and lives no longer than it. Text
// of nothing but spaces gives an empty view.
std::string_view trim_text(std::string_view text) {
  if (!plain_ascii(text)) return unicode::trim(text);
  while (!text.empty() && unicode::ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && unicode::ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Letter case does not matter: "MOBILE" becomes "_$!<Mobile>!$_". A label already in the store's
// form matches no plain word, so it is not wrapped twice.
std::string apple_label(std::string_view label) {
  for (const auto& word : label_words)
    if (same_ascii_case(label, word.plain))
      return std::string(label_open) + std::string(word.store) + std::string(label_close);
  return std::string(label);
}

std::string plain_label(std::string_view label) {
  // The two marks are 4 bytes each, hence the 4 and the 8, and the size test keeps size() - 8 from
  // wrapping below zero. "_$!<HomeFAX>!$_" has 15 bytes, so 7 are taken from position 4 and
  // lowered to "homefax". Any wrapped word is opened, not just those in the table.
  if (label.size() > 7 && label.starts_with(label_open) && label.ends_with(label_close))
    return lower_text(label.substr(4, label.size() - 8));
  return std::string(label);
}

// A month or day of 0 passes the bounds test, and ok() then refuses it, as it does 30 February.
bool birthday_exists(const Birthday& birthday) {
  using namespace std::chrono;
  // <chrono> holds months and days up to 255 only.
  if (birthday.month > 12 || birthday.day > 31) return false;
  // As 29 February always exists, the year never matters: a leap year stands for each.
  return year_month_day{year{2000}, month{birthday.month}, day{birthday.day}}.ok();
}

// For "2026-11-10" the first dash is at 4, giving the year 2026 and the rest "11-10", which splits
// into 11 and 10. "--11-10" goes straight to the rest and leaves the year unset. Digits are not
// counted, so "1990-1-5" is read as well.
Read<Birthday> parse_birthday(std::string_view text) {
  const auto refused = [&] {
    return std::unexpected("birthday \"" + std::string(text) + "\" is not like 2026-11-10 or --11-10.");
  };
  Birthday birthday;
  std::string_view rest;
  if (text.starts_with("--")) {
    rest = text.substr(2);
  } else {
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return refused();
    auto year = decimal<std::int32_t>(text.substr(0, dash));
    // A leading minus puts the first dash at 0, so the year's text is empty and is refused, as is
    // a year too large for 32 bits.
    if (!year) return refused();
    birthday.year = *year;
    rest = text.substr(dash + 1);
  }
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return refused();
  auto month = decimal<std::uint32_t>(rest.substr(0, dash));
  // Everything after the dash must be digits, so "11-10-5" is refused rather than cut short.
  auto day = decimal<std::uint32_t>(rest.substr(dash + 1));
  if (!month || !day) return refused();
  birthday.month = *month;
  birthday.day = *day;
  // decimal checks digits only; this turns away "2026-13-01". "2023-02-29" is accepted, since the
  // year plays no part.
  if (!birthday_exists(birthday)) return refused();
  return birthday;
}

namespace {

// The digits of `value` at `at`, with zeros before them up to `width`; the end of what was written.
char* put_padded(char* at, std::uint64_t value, std::size_t width) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error is
  // not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  // The width is a minimum: 7 at width 2 gives "07", while 12345 at width 4 is written whole.
  for (std::size_t i = length; i < width; ++i) *at++ = '0';
  std::memcpy(at, digits, length);
  return at + length;
}

}  // namespace

std::string birthday_text(const Birthday& birthday) {
  // "--MM-DD", or the year with at least four digits (and its sign) before them. Written into a
  // buffer long enough for the longest: a sign, 10 + 10 + 10 digits and two dashes.
  char text[40];
  char* at = text;
  if (!birthday.year) {
    *at++ = '-';
    *at++ = '-';
  } else {
    // Widened first, because the smallest 32-bit year has no positive counterpart in 32 bits. The
    // year -5 comes out as "-0005".
    const long long year = *birthday.year;
    if (year < 0) *at++ = '-';
    at = put_padded(at, static_cast<std::uint64_t>(std::llabs(year)), 4);
    *at++ = '-';
  }
  at = put_padded(at, birthday.month, 2);
  *at++ = '-';
  at = put_padded(at, birthday.day, 2);
  return std::string(text, static_cast<std::size_t>(at - text));
}

// The first part that is not empty wins. Given and family name get a space between them only when
// both are there, and a person with none of these parts gets an empty text.
std::string display_name(const PersonRecord& person) {
  if (!person.full_name.empty()) return person.full_name;
  std::string joined = person.given_name;
  if (!person.family_name.empty()) joined += (joined.empty() ? "" : " ") + person.family_name;
  if (!joined.empty()) return joined;
  if (!person.nickname.empty()) return person.nickname;
  if (!person.organization.empty()) return person.organization;
  if (!person.emails.empty()) return person.emails.front().value;
  if (!person.phones.empty()) return person.phones.front().value;
  return {};
}

void write_contact(JsonWriter& out, const PersonRecord& person) {
  write_contact_text(
      out, person, person.id, person.groups, [&](const std::string& text) { out.string(text); },
      [&](const std::string& label) { out.string(label); },
      [&] {
        // Written straight from the record, which spares the copy display_name would return.
        if (!person.full_name.empty())
          out.string(person.full_name);
        else
          out.string(display_name(person));
      });
}

json contact_json(const PersonRecord& person) {
  JsonWriter out(contact_text_size);
  write_contact(out, person);
  // Our own text, so never refused.
  return json::parse(std::move(out).done().text(), nullptr, false);
}

// Success has two forms: nothing inside when the key is absent, and a list, perhaps empty, when it
// is there. ContactEdit needs that difference. Null under the key is not a list and is refused,
// and one bad entry refuses the whole list.
Read<std::optional<std::vector<Labeled>>> labeled_list(const json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key)) return std::optional<std::vector<Labeled>>{};
  const auto refused = [&] { return std::unexpected(fill2("{} is a list of {}.", key, "{ label, value }")); };
  const auto& list = args.at(key);
  if (!list.is_array()) return refused();
  std::vector<Labeled> entries;
  for (const auto& entry : list) {
    if (!entry.is_object()) return refused();
    auto value = entry.find("value");
    if (value == entry.end() || !value->is_string()) return refused();
    Labeled labeled{value->get<std::string>(), std::nullopt};
    // A null label counts as none, but a label of another type is an error.
    if (auto label = entry.find("label"); label != entry.end() && !label->is_null()) {
      if (!label->is_string()) return refused();
      labeled.label = label->get<std::string>();
    }
    entries.push_back(std::move(labeled));
  }
  return std::optional<std::vector<Labeled>>(std::move(entries));
}

// Stops at the first bad argument, so no half-read edit gets out. Keys it does not know are passed
// over.
Read<ContactEdit> parse_edit(const json& args) {
  ContactEdit edit;
  const auto found = [&](std::string_view key) -> const json* {
    if (!args.is_object()) return nullptr;
    auto at = args.find(key);
    return at == args.end() ? nullptr : &*at;
  };
  if (const auto* birthday = found("birthday")) {
    // Among these arguments null is accepted for the birthday alone: an absent key keeps it, null
    // clears it, text sets it.
    if (birthday->is_null()) {
      edit.birthday.kind = BirthdayEdit::Kind::clear;
    } else if (birthday->is_string()) {
      auto read = parse_birthday(birthday->get<std::string>());
      if (!read) return std::unexpected(read.error());
      edit.birthday = {BirthdayEdit::Kind::set, *read};
    } else {
      return std::unexpected("birthday is text, or null to take it away.");
    }
  }
  for (auto [key, member] : {std::pair{"given_name", &edit.given_name}, std::pair{"family_name", &edit.family_name},
                             std::pair{"nickname", &edit.nickname}, std::pair{"organization", &edit.organization}}) {
    const auto* value = found(key);
    if (!value) continue;
    if (!value->is_string()) return std::unexpected(std::string(key) + " is text.");
    *member = value->get<std::string>();
  }
  for (auto [key, member] : {std::pair{"emails", &edit.emails}, std::pair{"phones", &edit.phones}}) {
    auto list = labeled_list(args, key);
    if (!list) return std::unexpected(list.error());
    *member = std::move(*list);
  }
  if (const auto* groups = found("groups")) {
    const auto refused = std::unexpected(fill2("{} is a list of {}.", "groups", "group names"));
    if (!groups->is_array()) return refused;
    std::vector<std::string> names;
    for (const auto& name : *groups) {
      if (!name.is_string()) return refused;
      names.push_back(name.get<std::string>());
    }
    // An empty list is kept as a value: change_groups then takes the person out of every current
    // group.
    edit.groups = std::move(names);
  }
  return edit;
}

Read<PhotoEdit> parse_photo(const json& args) {
  const json* photo = nullptr;
  if (args.is_object())
    if (auto at = args.find("photo"); at != args.end()) photo = &*at;
  // Null asks for removal, while a missing key is refused below, so a forgotten argument cannot
  // delete the picture.
  if (photo && photo->is_null()) return PhotoEdit{};
  if (!photo || !photo->is_object() || !photo->contains("base64") || !(*photo)["base64"].is_string())
    return std::unexpected("photo is { base64, media_type }, or null to remove it.");
  auto bytes = base64::decode((*photo)["base64"].get<std::string>());
  if (!bytes) return std::unexpected("photo.base64 is not base64.");
  // The decoded bytes decide; the media_type argument is not read.
  if (!picture_kind(*bytes)) return std::unexpected("photo is not a JPEG, PNG, GIF or HEIC picture.");
  return PhotoEdit{std::move(*bytes)};
}

std::optional<std::string_view> picture_kind(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return "image/png";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) return "image/gif";
  // In this container the type mark sits at byte 4 and the brand at byte 8, so 12 bytes are needed
  // to read both.
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
    const auto brand = bytes.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
  }
  return std::nullopt;
}

json contact_with_photo_json(const PersonRecord& person, const std::optional<std::string>& thumbnail) {
  json contact = contact_json(person);
  // "photo" is there in both cases, as null when there is no thumbnail. Bytes that picture_kind
  // does not know are labelled image/jpeg.
  if (thumbnail)
    contact["photo"] = {{"base64", base64::encode(*thumbnail)},
                        {"media_type", std::string(picture_kind(*thumbnail).value_or("image/jpeg"))}};
  else
    contact["photo"] = nullptr;
  return json{{"contact", std::move(contact)}};
}

}  // namespace system_requests::contacts::rules
