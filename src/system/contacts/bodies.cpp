#include "system/contacts/bodies.hpp"

#include "system/contacts/contact_text.hpp"
#include "system/contacts/people.hpp"

#include "json_bounds/json_bounds.hpp"

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace system_requests::contacts {

namespace {

namespace dom = simdjson::dom;
using rules::PersonRecord;

// How a body reads through simdjson: read, not JSON within the bounds, or left to the document
// reader, which reads a few numbers simdjson cannot tell apart.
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

// A field read as the document path reads it: of the wrong type, not set.
std::optional<std::string_view> text_or_none(dom::element value) {
  std::string_view text;
  if (value.get_string().get(text)) return std::nullopt;
  return text;
}

std::string_view text_of(dom::element value) { return text_or_none(value).value_or(std::string_view()); }

// A month or day: a whole number written without a sign that fits. "-0" reads as a zero here and
// as a signed number to the document reader: `zero` tells the caller to look.
std::optional<std::uint32_t> day_number(dom::element value, bool& zero) {
  std::int64_t n = 0;
  if (value.type() != dom::element_type::INT64 || value.get_int64().get(n) || n < 0 ||
      n > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  zero = zero || n == 0;
  return static_cast<std::uint32_t>(n);
}

// A year: any whole number that fits, one beyond the signed ones taken as the document reader
// takes it (as a signed number).
std::optional<std::int32_t> year_number(dom::element value) {
  std::int64_t n = 0;
  if (value.type() == dom::element_type::UINT64) {
    std::uint64_t u = 0;
    if (value.get_uint64().get(u)) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else if (value.type() != dom::element_type::INT64 || value.get_int64().get(n)) {
    return std::nullopt;
  }
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::optional<rules::Birthday> birthday_of(dom::element value, bool& zero) {
  dom::object day_of_year;
  if (value.get_object().get(day_of_year)) return std::nullopt;
  std::optional<std::uint32_t> month, day;
  std::optional<std::int32_t> year;
  // Of a key given twice the last counts, as in every object here.
  for (const auto field : day_of_year) {
    if (field.key == "month")
      month = day_number(field.value, zero);
    else if (field.key == "day")
      day = day_number(field.value, zero);
    else if (field.key == "year")
      year = year_number(field.value);
  }
  if (!month || !day) return std::nullopt;
  return rules::Birthday{*month, *day, year};
}

// Each object of a list; nothing when it is not a list, and other items are passed over.
template <class Take>
void each_object(dom::element value, Take take) {
  dom::array items;
  if (value.get_array().get(items)) return;
  for (const auto item : items) {
    dom::object object;
    if (!item.get_object().get(object)) take(object);
  }
}

void entries_of(dom::element value, std::vector<PersonView::Entry>& list) {
  list.clear();
  each_object(value, [&](dom::object entry) {
    std::optional<std::string_view> text, label;
    for (const auto field : entry) {
      if (field.key == "value")
        text = text_or_none(field.value);
      else if (field.key == "label")
        label = text_or_none(field.value);
    }
    if (text) list.push_back({*text, label});
  });
}

void profiles_of(dom::element value, std::vector<PersonView::Profile>& list) {
  list.clear();
  each_object(value, [&](dom::object profile) {
    std::string_view service, username, user_identifier, url;
    for (const auto field : profile) {
      if (field.key == "service")
        service = text_of(field.value);
      else if (field.key == "username")
        username = text_of(field.value);
      else if (field.key == "user_identifier")
        user_identifier = text_of(field.value);
      else if (field.key == "url")
        url = text_of(field.value);
    }
    list.push_back({service, !username.empty() ? username : !user_identifier.empty() ? user_identifier : url});
  });
}

// The person of a body as person_of reads its document, as views of the parser's texts. With
// `whole_days`, a month or day of zero is taken as read even where the text holds "-0".
Reading person_of_body(std::string_view body, PersonView& p, bool whole_days = false) {
  p.full_name = p.additional_names = p.given_name = p.family_name = p.nickname = p.organization = {};
  p.emails.clear();
  p.phones.clear();
  p.profiles.clear();
  p.birthday.reset();
  p.has_photo = false;
  dom::element root;
  if (const auto parsed = parse(body, root); parsed != Reading::read) return parsed;
  dom::object top;
  if (root.get_object().get(top)) return Reading::read;
  bool zero = false;
  for (const auto field : top) {
    const auto key = field.key;
    if (key == "full_name")
      p.full_name = text_of(field.value);
    else if (key == "additional_names")
      p.additional_names = text_of(field.value);
    else if (key == "given_name")
      p.given_name = text_of(field.value);
    else if (key == "family_name")
      p.family_name = text_of(field.value);
    else if (key == "nickname")
      p.nickname = text_of(field.value);
    else if (key == "organization")
      p.organization = text_of(field.value);
    else if (key == "emails")
      entries_of(field.value, p.emails);
    else if (key == "phones")
      entries_of(field.value, p.phones);
    else if (key == "profiles")
      profiles_of(field.value, p.profiles);
    else if (key == "birthday")
      p.birthday = birthday_of(field.value, zero);
    else if (key == "has_photo") {
      bool has = false;
      p.has_photo = !field.value.get_bool().get(has) && has;
    }
  }
  return zero && !whole_days && body.find("-0") != std::string_view::npos ? Reading::by_document : Reading::read;
}

std::optional<PersonRecord> person_by_document(std::string_view body) {
  auto document = json_bounds::read(body);
  if (!document) return std::nullopt;
  return person_of(stores::Record{person_kind, "", "", std::nullopt, std::nullopt, std::move(*document)}, {});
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

}  // namespace

std::optional<PersonRecord> read_person_body(std::string_view body) {
  PersonView view;
  switch (person_of_body(body, view)) {
    case Reading::read:
      return record_of(view);
    case Reading::by_document:
      return person_by_document(body);
    case Reading::unreadable:
      break;
  }
  return std::nullopt;
}

bool read_person_view(std::string_view body, PersonView& person) {
  return person_of_body(body, person) == Reading::read;
}

bool read_person_view_whole_days(std::string_view body, PersonView& person) {
  return person_of_body(body, person, true) == Reading::read;
}

std::optional<std::string_view> read_top_text(std::string_view body, std::string_view key, std::string& decoded) {
  dom::element root;
  switch (parse(body, root)) {
    case Reading::read:
      break;
    case Reading::by_document: {
      auto document = json_bounds::read(body);
      if (!document) return std::nullopt;
      const auto at = document->is_object() ? document->find(key) : document->end();
      decoded = at != document->end() && at->is_string() ? at->get<std::string>() : std::string();
      return decoded;
    }
    case Reading::unreadable:
      return std::nullopt;
  }
  decoded.clear();
  dom::object top;
  if (!root.get_object().get(top))
    for (const auto field : top)
      if (field.key == key) decoded.assign(text_of(field.value));
  return decoded;
}

std::optional<std::string> read_top_text(std::string_view body, std::string_view key) {
  std::string decoded;
  if (!read_top_text(body, key, decoded)) return std::nullopt;
  return decoded;
}

bool ContactBodyWriter::write(JsonWriter& out, std::string_view body, std::string_view id,
                              const std::vector<std::string>& groups) {
  switch (person_of_body(body, person_)) {
    case Reading::read:
      break;
    case Reading::by_document: {
      auto person = person_by_document(body);
      if (!person) return false;
      person->id = id;
      person->groups = groups;
      rules::write_contact(out, *person);
      return true;
    }
    case Reading::unreadable:
      return false;
  }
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
