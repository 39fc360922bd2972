#include "system/contacts/bodies.hpp"

#include "system/contacts/contact_text.hpp"

#include "json_bounds/json_bounds.hpp"

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace system_requests::contacts {

namespace {

namespace dom = simdjson::dom;
using nlohmann::json;
using rules::PersonRecord;

// How a text reads through simdjson: read, not JSON within the bounds, or left to the bounded
// reader's document, which reads a few numbers simdjson cannot tell apart.
enum class Reading { read, unreadable, by_document };

// This thread's parser, kept for its room from body to body; one a large body grew is let go at
// the next read. None when it cannot make its room (out of memory: unreadable, as the document
// reader answers it).
dom::parser* parser() {
  constexpr std::size_t kept = std::size_t{1} << 20;
  thread_local std::unique_ptr<dom::parser> parser;
  if (!parser || parser->capacity() > kept) {
    parser = std::make_unique<dom::parser>(json_bounds::standard.bytes);
    // Levels as json_bounds counts them.
    if (parser->allocate(4096, json_bounds::standard.depth)) parser.reset();
  }
  return parser.get();
}

// A stored body parsed within the bounds of the document reader (size and NUL bytes, nesting),
// taking what it takes: simdjson is as strict, but for a leading byte order mark, which it leaves
// to the caller, and integers beyond 64 bits, which the document reader reads as floats.
Reading parse(std::string_view body, dom::element& root) {
  if (body.size() > json_bounds::standard.bytes || body.find('\0') != std::string_view::npos)
    return Reading::unreadable;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto* reader = parser();
  if (!reader) return Reading::unreadable;
  const auto error = reader->parse(body.data(), body.size()).get(root);
  if (!error) return Reading::read;
  return error == simdjson::NUMBER_ERROR ? Reading::by_document : Reading::unreadable;
}

// What the reader below asks of a parsed value, once for simdjson's elements and once for
// nlohmann's values, so the two read alike.

std::optional<std::string_view> text_or_none(dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) return std::nullopt;
  return text;
}
std::optional<std::string_view> text_or_none(const json& value) {
  const auto* text = value.get_ptr<const std::string*>();
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

bool is_true(dom::element value) {
  bool is = false;
  return !value.get_bool().get(is) && is;
}
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// Each member of an object, in the order written: a key given twice is seen twice, the last last.
// False when the value is not an object.
template <class Take>
bool each_field(dom::element value, Take take) {
  dom::object object;
  if (value.get_object().get(object)) return false;
  for (const auto field : object) take(field.key, field.value);
  return true;
}
template <class Take>
bool each_field(const json& value, Take take) {
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.get_ref<const json::object_t&>()) take(std::string_view(key), member);
  return true;
}

template <class Take>
void each_item(dom::element value, Take take) {
  dom::array items;
  if (value.get_array().get(items)) return;
  for (const auto item : items) take(item);
}
template <class Take>
void each_item(const json& value, Take take) {
  if (!value.is_array()) return;
  for (const auto& item : value.get_ref<const json::array_t&>()) take(item);
}

// A month or day: a whole number from 0 that fits, a zero not written "-0". simdjson reads "-0" as
// a zero like any other: `zero` tells the caller to look.
std::optional<std::uint32_t> day_number(dom::element value, bool& zero) {
  std::int64_t n = 0;
  if (value.type() != dom::element_type::INT64 || value.get_int64().get(n) || n < 0 ||
      n > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  zero = zero || n == 0;
  return static_cast<std::uint32_t>(n);
}
// nlohmann's document reads a number written with a sign as a signed one: "-0" is its one signed
// zero.
std::optional<std::uint32_t> day_number(const json& value, bool&) {
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n <= most ? std::optional(static_cast<std::uint32_t>(n)) : std::nullopt;
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto n = value.get<std::int64_t>();
  return n > 0 && n <= most ? std::optional(static_cast<std::uint32_t>(n)) : std::nullopt;
}

// A year: any whole number that fits, one beyond the signed ones taken as a signed number.
std::optional<std::int64_t> whole_number(dom::element value) {
  if (value.type() == dom::element_type::UINT64) {
    std::uint64_t u = 0;
    if (value.get_uint64().get(u)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  std::int64_t n = 0;
  if (value.type() != dom::element_type::INT64 || value.get_int64().get(n)) return std::nullopt;
  return n;
}
std::optional<std::int64_t> whole_number(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

template <class Value>
std::optional<std::int32_t> year_number(const Value& value) {
  const auto n = whole_number(value);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

std::string_view text_of(const auto& value) { return text_or_none(value).value_or(std::string_view()); }

template <class Value>
std::optional<rules::Birthday> birthday_of(const Value& value, bool& zero) {
  std::optional<std::uint32_t> month, day;
  std::optional<std::int32_t> year;
  const bool object = each_field(value, [&](std::string_view key, const Value& field) {
    if (key == "month")
      month = day_number(field, zero);
    else if (key == "day")
      day = day_number(field, zero);
    else if (key == "year")
      year = year_number(field);
  });
  if (!object || !month || !day) return std::nullopt;
  return rules::Birthday{*month, *day, year};
}

template <class Value>
void entries_of(const Value& value, std::vector<PersonView::Entry>& list) {
  list.clear();
  // Items that are not objects read as no text, and are passed over.
  each_item(value, [&](const Value& entry) {
    std::optional<std::string_view> text, label;
    each_field(entry, [&](std::string_view key, const Value& field) {
      if (key == "value")
        text = text_or_none(field);
      else if (key == "label")
        label = text_or_none(field);
    });
    if (text) list.push_back({*text, label});
  });
}

template <class Value>
void profiles_of(const Value& value, std::vector<PersonView::Profile>& list) {
  list.clear();
  each_item(value, [&](const Value& profile) {
    std::string_view service, username, user_identifier, url;
    const bool object = each_field(profile, [&](std::string_view key, const Value& field) {
      if (key == "service")
        service = text_of(field);
      else if (key == "username")
        username = text_of(field);
      else if (key == "user_identifier")
        user_identifier = text_of(field);
      else if (key == "url")
        url = text_of(field);
    });
    if (object)
      list.push_back({service, !username.empty() ? username : !user_identifier.empty() ? user_identifier : url});
  });
}

void clear(PersonView& p) {
  p.full_name = p.additional_names = p.given_name = p.family_name = p.nickname = p.organization = {};
  p.emails.clear();
  p.phones.clear();
  p.profiles.clear();
  p.birthday.reset();
  p.has_photo = false;
  if (!p.document.is_null()) p.document = nullptr;
}

// The person's fields of a parsed body, into a cleared view; `zero` is set when a month or day
// read as zero.
template <class Value>
void fields_of(const Value& root, PersonView& p, bool& zero) {
  each_field(root, [&](std::string_view key, const Value& field) {
    if (key == "full_name")
      p.full_name = text_of(field);
    else if (key == "additional_names")
      p.additional_names = text_of(field);
    else if (key == "given_name")
      p.given_name = text_of(field);
    else if (key == "family_name")
      p.family_name = text_of(field);
    else if (key == "nickname")
      p.nickname = text_of(field);
    else if (key == "organization")
      p.organization = text_of(field);
    else if (key == "emails")
      entries_of(field, p.emails);
    else if (key == "phones")
      entries_of(field, p.phones);
    else if (key == "profiles")
      profiles_of(field, p.profiles);
    else if (key == "birthday")
      p.birthday = birthday_of(field, zero);
    else if (key == "has_photo")
      p.has_photo = is_true(field);
  });
}

// The text under a key of a parsed body's top object; zero-length when absent or not text.
template <class Value>
std::string_view top_text(const Value& root, std::string_view key) {
  std::string_view found;
  each_field(root, [&](std::string_view name, const Value& field) {
    if (name == key) found = text_of(field);
  });
  return found;
}

}  // namespace

bool read_person_view(std::string_view body, PersonView& person) {
  clear(person);
  dom::element root;
  switch (parse(body, root)) {
    case Reading::read: {
      bool zero = false;
      fields_of(root, person, zero);
      // A zero month or day read from a text holding "-0" may be the document's signed zero.
      if (!zero || body.find("-0") == std::string_view::npos) return true;
      clear(person);
      break;
    }
    case Reading::by_document:
      break;
    case Reading::unreadable:
      return false;
  }
  auto document = json_bounds::read(body);
  if (!document) return false;
  person.document = std::move(*document);
  bool zero = false;
  fields_of(person.document, person, zero);
  return true;
}

void read_person_value(const json& body, PersonView& person) {
  clear(person);
  bool zero = false;
  fields_of(body, person, zero);
}

PersonRecord record_of(const PersonView& p) {
  PersonRecord person;
  person.given_name = p.given_name;
  person.family_name = p.family_name;
  person.nickname = p.nickname;
  person.organization = p.organization;
  // The full name the card writes, else as our formatter writes it: the given and family names.
  person.full_name = p.full_name;
  if (person.full_name.empty()) {
    person.full_name = person.given_name;
    if (!person.family_name.empty()) person.full_name += (person.full_name.empty() ? "" : " ") + person.family_name;
  }
  for (auto [from, to] : {std::pair{&p.emails, &person.emails}, std::pair{&p.phones, &person.phones}}) {
    to->reserve(from->size());
    for (const auto& entry : *from)
      to->push_back(
          {std::string(entry.value), entry.label ? std::optional(rules::plain_label(*entry.label)) : std::nullopt});
  }
  for (const auto& profile : p.profiles)
    person.profiles.push_back({std::string(profile.service), std::string(profile.value)});
  person.birthday = p.birthday;
  person.has_photo = p.has_photo;
  return person;
}

std::optional<PersonRecord> read_person_body(std::string_view body) {
  PersonView view;
  if (!read_person_view(body, view)) return std::nullopt;
  return record_of(view);
}

std::optional<std::string_view> read_top_text(std::string_view body, std::string_view key, std::string& decoded) {
  dom::element root;
  switch (parse(body, root)) {
    case Reading::read:
      decoded.assign(top_text(root, key));
      return decoded;
    case Reading::by_document: {
      auto document = json_bounds::read(body);
      if (!document) return std::nullopt;
      decoded.assign(top_text(*document, key));
      return decoded;
    }
    case Reading::unreadable:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> read_top_text(std::string_view body, std::string_view key) {
  std::string decoded;
  if (!read_top_text(body, key, decoded)) return std::nullopt;
  return decoded;
}

bool ContactBodyWriter::write(JsonWriter& out, std::string_view body, std::string_view id,
                              const std::vector<std::string>& groups) {
  if (!read_person_view(body, person_)) return false;
  const auto& p = person_;
  const auto text = [&](std::string_view value) { out.string(value); };
  // The stored label in its plain form, as plain_label gives it; a custom label as it stands.
  const auto label = [&](std::string_view stored) {
    if (!stored.starts_with(rules::label_open)) return out.string(stored);
    // The usual stored label, a short ASCII word: lower-cased here, as lower_text does.
    constexpr std::size_t most = 32;
    const std::size_t words = rules::label_open.size() + rules::label_close.size();
    if (stored.size() >= words && stored.size() <= most + words && stored.ends_with(rules::label_close)) {
      const auto word = stored.substr(rules::label_open.size(), stored.size() - words);
      char lowered[most];
      std::size_t n = 0;
      for (const char c : word) {
        if (static_cast<unsigned char>(c) >= 0x80) break;
        lowered[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      if (n == word.size()) return out.string({lowered, n});
    }
    out.string(rules::plain_label(stored));
  };
  // The display name: the full name the card writes, else the given and family names, else the
  // first of the fallbacks there is.
  const auto name = [&] {
    if (!p.full_name.empty()) {
      out.string(p.full_name);
    } else if (!p.given_name.empty() && !p.family_name.empty()) {
      name_.assign(p.given_name);
      name_ += ' ';
      name_.append(p.family_name);
      out.string(name_);
    } else if (!p.given_name.empty() || !p.family_name.empty()) {
      out.string(p.given_name.empty() ? p.family_name : p.given_name);
    } else if (!p.nickname.empty()) {
      out.string(p.nickname);
    } else if (!p.organization.empty()) {
      out.string(p.organization);
    } else if (!p.emails.empty()) {
      out.string(p.emails.front().value);
    } else if (!p.phones.empty()) {
      out.string(p.phones.front().value);
    } else {
      out.string({});
    }
  };
  rules::write_contact_text(out, p, id, groups, text, label, name);
  return true;
}

}  // namespace system_requests::contacts
