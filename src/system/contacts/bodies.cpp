#include "system/contacts/bodies.hpp"

#include "json_bounds/json_bounds.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace system_requests::contacts {

namespace {

using rules::Labeled;
using rules::PersonRecord;

// nlohmann's parser drives `Reader` (a reader of one kind of body) through these events, and the
// bounds of json_bounds::standard are kept here: the nesting while parsing, the size and NUL bytes
// before. Each reader only keeps the values it knows the place of and lets the rest pass.
template <class Reader>
class Bounded {
 public:
  using Json = nlohmann::json;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Bounded(Reader& reader) : reader_(reader) {}

  bool null() { return reader_.other(depth_); }
  bool boolean(bool value) { return reader_.boolean(depth_, value); }
  bool number_integer(Json::number_integer_t value) { return reader_.integer(depth_, value); }
  bool number_unsigned(Json::number_unsigned_t value) { return reader_.whole(depth_, value); }
  bool number_float(Json::number_float_t, const string_t&) { return reader_.other(depth_); }
  bool string(string_t& value) { return reader_.text(depth_, value); }
  bool binary(binary_t&) { return reader_.other(depth_); }
  bool key(string_t& value) { return reader_.key(depth_, value); }
  bool start_object(std::size_t) { return deeper() && reader_.open(depth_, true); }
  bool start_array(std::size_t) { return deeper() && reader_.open(depth_, false); }
  bool end_object() { return reader_.close(depth_--); }
  bool end_array() { return reader_.close(depth_--); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  bool deeper() {
    if (++depth_ > json_bounds::standard.depth) {
      failed_ = true;
      return false;
    }
    return true;
  }

  Reader& reader_;
  std::size_t depth_ = 0;
  bool failed_ = false;
};

template <class Reader>
bool read_bounded(std::string_view text, Reader& reader) {
  if (text.size() > json_bounds::standard.bytes || text.find('\0') != std::string_view::npos) return false;
  Bounded<Reader> events(reader);
  try {
    const bool parsed =
        nlohmann::json::sax_parse(text.begin(), text.end(), &events, nlohmann::json::input_format_t::json, true);
    return parsed && !events.failed();
  } catch (const std::exception&) {
    return false;
  }
}

// Reads a person's body the way `person_of` reads its document.
class PersonReader {
 public:
  bool other(std::size_t) { return true; }

  bool boolean(std::size_t depth, bool value) {
    if (depth == 1 && places_[1] == Place::top && top_ == Top::has_photo) person_.has_photo = value;
    return true;
  }

  bool integer(std::size_t depth, std::int64_t value) {
    if (depth == 2 && places_[2] == Place::birthday && day_key_ == DayKey::year) year_ = year_of(value);
    return true;
  }

  bool whole(std::size_t depth, std::uint64_t value) {
    if (depth != 2 || places_[2] != Place::birthday) return true;
    const auto small = value <= std::numeric_limits<std::uint32_t>::max()
                           ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value))
                           : std::nullopt;
    switch (day_key_) {
      case DayKey::month:
        month_ = small;
        break;
      case DayKey::day:
        day_ = small;
        break;
      case DayKey::year:
        // As the document reads an unsigned number as a signed one.
        year_ = year_of(static_cast<std::int64_t>(value));
        break;
      case DayKey::other:
        break;
    }
    return true;
  }

  bool text(std::size_t depth, std::string& value) {
    if (depth == 1 && places_[1] == Place::top) {
      if (auto* field = top_text()) *field = std::move(value);
    } else if (depth == 3 && places_[3] == Place::entry) {
      if (auto* field = entry_text()) *field = std::move(value);
    }
    return true;
  }

  bool key(std::size_t depth, const std::string& name) {
    // A key given again replaces what the earlier one set.
    if (depth == 1 && places_[1] == Place::top) {
      top_ = top_of(name);
      switch (top_) {
        case Top::given_name:
        case Top::family_name:
        case Top::nickname:
        case Top::organization:
          top_text()->clear();
          break;
        case Top::emails:
          person_.emails.clear();
          break;
        case Top::phones:
          person_.phones.clear();
          break;
        case Top::profiles:
          person_.profiles.clear();
          break;
        case Top::birthday:
          person_.birthday.reset();
          break;
        case Top::has_photo:
          person_.has_photo = false;
          break;
        case Top::other:
          break;
      }
    } else if (depth == 2 && places_[2] == Place::birthday) {
      day_key_ = name == "month" ? DayKey::month : name == "day" ? DayKey::day : name == "year" ? DayKey::year
                                                                                               : DayKey::other;
      if (day_key_ == DayKey::month) month_.reset();
      if (day_key_ == DayKey::day) day_.reset();
      if (day_key_ == DayKey::year) year_.reset();
    } else if (depth == 3 && places_[3] == Place::entry) {
      entry_key_ = entry_key_of(name);
      if (entry_key_ != EntryKey::other) entry_[static_cast<std::size_t>(entry_key_)].reset();
    }
    return true;
  }

  bool open(std::size_t depth, bool object) {
    if (depth >= places_.size()) return true;
    Place place = Place::ignored;
    if (depth == 1) {
      if (object) place = Place::top;
    } else if (depth == 2 && places_[1] == Place::top) {
      if (!object && (top_ == Top::emails || top_ == Top::phones || top_ == Top::profiles)) place = Place::list;
      if (object && top_ == Top::birthday) {
        place = Place::birthday;
        month_.reset();
        day_.reset();
        year_.reset();
      }
    } else if (depth == 3 && places_[2] == Place::list && object) {
      place = Place::entry;
      for (auto& field : entry_) field.reset();
    }
    // A list or an object where text or a number belongs leaves the key's field as its key reset
    // it: scalars inside it are one level deeper than the ones read.
    places_[depth] = place;
    return true;
  }

  bool close(std::size_t depth) {
    if (depth >= places_.size()) return true;
    if (places_[depth] == Place::entry) take_entry();
    if (places_[depth] == Place::birthday && month_ && day_) person_.birthday = rules::Birthday{*month_, *day_, year_};
    places_[depth] = Place::ignored;
    return true;
  }

  PersonRecord take() {
    // The full name as our formatter writes it: the given and family names.
    person_.full_name = person_.given_name;
    if (!person_.family_name.empty())
      person_.full_name += (person_.full_name.empty() ? "" : " ") + person_.family_name;
    return std::move(person_);
  }

 private:
  enum class Place : std::uint8_t { ignored, top, list, birthday, entry };
  enum class Top : std::uint8_t {
    other, given_name, family_name, nickname, organization, emails, phones, profiles, birthday, has_photo
  };
  enum class DayKey : std::uint8_t { other, month, day, year };
  enum class EntryKey : std::uint8_t { value, label, service, username, user_identifier, url, other };

  static Top top_of(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Top>, 9> keys{{{"given_name", Top::given_name},
                                                                            {"family_name", Top::family_name},
                                                                            {"nickname", Top::nickname},
                                                                            {"organization", Top::organization},
                                                                            {"emails", Top::emails},
                                                                            {"phones", Top::phones},
                                                                            {"profiles", Top::profiles},
                                                                            {"birthday", Top::birthday},
                                                                            {"has_photo", Top::has_photo}}};
    for (const auto& [text, top] : keys)
      if (name == text) return top;
    return Top::other;
  }

  static EntryKey entry_key_of(std::string_view name) {
    static constexpr std::array<std::string_view, 6> keys{"value", "label", "service", "username", "user_identifier",
                                                          "url"};
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (name == keys[i]) return static_cast<EntryKey>(i);
    return EntryKey::other;
  }

  static std::optional<std::int32_t> year_of(std::int64_t n) {
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(n);
  }

  std::string* top_text() {
    switch (top_) {
      case Top::given_name:
        return &person_.given_name;
      case Top::family_name:
        return &person_.family_name;
      case Top::nickname:
        return &person_.nickname;
      case Top::organization:
        return &person_.organization;
      default:
        return nullptr;
    }
  }

  std::optional<std::string>* entry_text() {
    if (entry_key_ == EntryKey::other) return nullptr;
    return &entry_[static_cast<std::size_t>(entry_key_)];
  }

  std::string entry_or_empty(EntryKey key) {
    auto& field = entry_[static_cast<std::size_t>(key)];
    return field ? std::move(*field) : std::string();
  }

  // The list an entry belongs to is the top key that opened the list.
  void take_entry() {
    if (top_ == Top::profiles) {
      rules::Profile read{entry_or_empty(EntryKey::service), {}};
      for (auto key : {EntryKey::username, EntryKey::user_identifier, EntryKey::url})
        if (read.value.empty()) read.value = entry_or_empty(key);
      person_.profiles.push_back(std::move(read));
      return;
    }
    auto& value = entry_[static_cast<std::size_t>(EntryKey::value)];
    if (!value) return;
    Labeled labeled{std::move(*value), std::nullopt};
    if (auto& label = entry_[static_cast<std::size_t>(EntryKey::label)]) labeled.label = rules::plain_label(*label);
    (top_ == Top::emails ? person_.emails : person_.phones).push_back(std::move(labeled));
  }

  PersonRecord person_;
  // What each open level is, for the levels that matter (1: the body, 2: a list or the birthday,
  // 3: an entry of a list); deeper levels are never kept.
  std::array<Place, 4> places_{};
  Top top_ = Top::other;
  DayKey day_key_ = DayKey::other;
  EntryKey entry_key_ = EntryKey::other;
  std::optional<std::uint32_t> month_, day_;
  std::optional<std::int32_t> year_;
  std::array<std::optional<std::string>, 6> entry_;
};

// Reads the text under one key of the top object.
class TopTextReader {
 public:
  explicit TopTextReader(std::string_view wanted) : wanted_(wanted) {}

  bool other(std::size_t) { return true; }
  bool boolean(std::size_t, bool) { return true; }
  bool integer(std::size_t, std::int64_t) { return true; }
  bool whole(std::size_t, std::uint64_t) { return true; }
  bool text(std::size_t depth, std::string& value) {
    if (depth == 1 && top_object_ && at_wanted_) found_ = std::move(value);
    return true;
  }
  bool key(std::size_t depth, const std::string& name) {
    if (depth == 1 && top_object_) {
      at_wanted_ = name == wanted_;
      if (at_wanted_) found_.clear();
    }
    return true;
  }
  bool open(std::size_t depth, bool object) {
    if (depth == 1) top_object_ = object;
    if (depth == 2) at_wanted_ = false;
    return true;
  }
  bool close(std::size_t) { return true; }

  std::string take() { return std::move(found_); }

 private:
  std::string_view wanted_;
  bool top_object_ = false;
  bool at_wanted_ = false;
  std::string found_;
};

}  // namespace

std::optional<PersonRecord> read_person_body(std::string_view body) {
  PersonReader reader;
  if (!read_bounded(body, reader)) return std::nullopt;
  return reader.take();
}

std::optional<std::string> read_top_text(std::string_view body, std::string_view key) {
  TopTextReader reader(key);
  if (!read_bounded(body, reader)) return std::nullopt;
  return reader.take();
}

}  // namespace system_requests::contacts
