#include "system/contacts/bodies.hpp"

#include "system/contacts/contact_text.hpp"

#include "json_bounds/json_bounds.hpp"

#include <array>
#include <bit>
#include <bitset>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <utility>
#include <vector>

namespace system_requests::contacts {

namespace {

using rules::Labeled;
using rules::PersonRecord;

// A strict reader of one JSON text that calls `Reader`'s events as it goes and builds nothing. It
// accepts what nlohmann's parser accepts (a leading UTF-8 byte order mark, then RFC 8259: valid
// UTF-8, paired surrogate escapes, a float that overflows refused, an integer out of range read as
// a float), so a body reads the same either way; the bounds of json_bounds::standard hold: the
// size and NUL bytes before reading, the nesting while reading.
template <class Reader>
class Scanner {
 public:
  Scanner(std::string_view text, Reader& reader) : at_(text.data()), end_(text.data() + text.size()), reader_(reader) {}

  bool run() {
    if (at_ < end_ && byte() == 0xEF) {
      if (end_ - at_ < 3 || byte(1) != 0xBB || byte(2) != 0xBF) return false;
      at_ += 3;
    }
    return values() && (space(), at_ == end_);
  }

 private:
  unsigned char byte(std::ptrdiff_t ahead = 0) const { return static_cast<unsigned char>(at_[ahead]); }

  // The loops walk a local pointer: a byte read through at_ could, for the compiler, be at_ itself.
  void space() {
    // Stored bodies are compact: most tokens have no space before them.
    if (at_ < end_ && static_cast<unsigned char>(*at_) > ' ') return;
    const char* at = at_;
    while (at < end_ && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
    at_ = at;
  }

  bool take(char c) {
    space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // One value with everything nested in it, without recursion.
  bool values() {
    for (;;) {
      space();
      if (at_ == end_) return false;
      const char c = *at_;
      if (c == '{' || c == '[') {
        ++at_;
        const bool object = c == '{';
        if (++depth_ > json_bounds::standard.depth) return false;
        objects_[depth_] = object;
        if (!reader_.open(depth_, object)) return false;
        space();
        if (at_ < end_ && *at_ == (object ? '}' : ']')) {
          ++at_;
          if (!close()) return false;
        } else {
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close what ends here, then the next member or element, or the end.
      for (;;) {
        if (depth_ == 0) return true;
        space();
        if (at_ == end_) return false;
        if (*at_ == ',') {
          ++at_;
          if (objects_[depth_] && !key()) return false;
          break;
        }
        if (*at_ != (objects_[depth_] ? '}' : ']')) return false;
        ++at_;
        if (!close()) return false;
      }
    }
  }

  bool close() { return reader_.close(depth_--); }

  bool key() {
    space();
    if (at_ == end_ || *at_ != '"' || !string()) return false;
    return take(':') && reader_.key(depth_, value_);
  }

  bool scalar() {
    switch (*at_) {
      case '"':
        return string() && reader_.text(depth_, value_, raw_);
      case 't':
        return word("true") && reader_.boolean(depth_, true);
      case 'f':
        return word("false") && reader_.boolean(depth_, false);
      case 'n':
        return word("null") && reader_.other(depth_);
      default:
        return number();
    }
  }

  bool word(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() || std::string_view(at_, expected.size()) != expected)
      return false;
    at_ += expected.size();
    return true;
  }

  bool digits() {
    const char* first = at_;
    while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != first;
  }

  bool number() {
    const char* first = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0') ++at_;
    else digits();
    const char* whole_end = at_;
    bool integral = true;
    if (at_ < end_ && *at_ == '.') {
      ++at_;
      if (!digits()) return false;
      integral = false;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return false;
      integral = false;
    }
    if (integral) {
      std::uint64_t value = 0;
      bool fits = true;
      for (const char* d = first + (negative ? 1 : 0); d < whole_end && fits; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        fits = value <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
        value = value * 10 + digit;
      }
      if (fits && !negative) return reader_.whole(depth_, value);
      constexpr auto most_negative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (fits && value <= most_negative)
        return reader_.integer(depth_, value == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(value));
    }
    // Any other number is a float, and one beyond the doubles is refused.
    static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string token(first, at_);
    const double value = plain ? ::strtod_l(token.c_str(), nullptr, plain) : std::strtod(token.c_str(), nullptr);
    return std::isfinite(value) && reader_.other(depth_);
  }

  // Of eight bytes read in memory order (the first in the low bits), the high bit of each that is
  // not plain is set; the lowest set bit is exact (a borrow only runs upward from a byte that is
  // set). Not plain: from 0x80, below 0x20, a quote or a backslash.
  static_assert(std::endian::native == std::endian::little);
  static std::uint64_t not_plain(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto zero_byte = [](std::uint64_t y) { return (y - ones) & ~y & highs; };
    return (x & highs) | ((x - ones * 0x20) & ~x & highs) | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\'));
  }

  // The text of a string (at its opening quote) into value_: the body's own bytes when it holds no
  // escape (raw_ true), else its text decoded into text_.
  bool string() {
    ++at_;
    const char* first = at_;
    bool escaped = false;
    for (;;) {
      const char* run = at_;
      {
        const char* at = at_;
        const char* const end = end_;
        // Eight bytes a step while eight are left, then one by one.
        for (;;) {
          if (end - at < 8) {
            while (at < end && json_plain_byte[static_cast<unsigned char>(*at)]) ++at;
            break;
          }
          std::uint64_t eight;
          std::memcpy(&eight, at, sizeof eight);
          if (const auto odd = not_plain(eight)) {
            at += std::countr_zero(odd) / 8;
            break;
          }
          at += 8;
        }
        at_ = at;
      }
      if (escaped) text_.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      if (*at_ == '"') {
        raw_ = !escaped;
        value_ = escaped ? std::string_view(text_) : std::string_view(first, static_cast<std::size_t>(at_ - first));
        ++at_;
        return true;
      }
      if (*at_ == '\\') {
        if (!escaped) text_.assign(first, static_cast<std::size_t>(at_ - first));
        escaped = true;
        if (!escape()) return false;
        continue;
      }
      const int length = utf8_length();
      if (length == 0) return false;
      if (escaped) text_.append(at_, static_cast<std::size_t>(length));
      at_ += length;
    }
  }

  // The length of the well-formed UTF-8 sequence at at_, or 0 (a control character too).
  int utf8_length() const {
    const auto lead = byte();
    const auto left = end_ - at_;
    const auto within = [&](std::ptrdiff_t i, unsigned char low, unsigned char high) {
      return i < left && byte(i) >= low && byte(i) <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  std::optional<std::uint32_t> hex4() {
    if (end_ - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  bool escape() {
    ++at_;
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        text_ += c;
        return true;
      case 'b':
        text_ += '\b';
        return true;
      case 'f':
        text_ += '\f';
        return true;
      case 'n':
        text_ += '\n';
        return true;
      case 'r':
        text_ += '\r';
        return true;
      case 't':
        text_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    auto unit = hex4();
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    std::uint32_t code = *unit;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (code < 0x80) {
      text_ += static_cast<char>(code);
    } else if (code < 0x800) {
      text_ += static_cast<char>(0xC0 | (code >> 6));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text_ += static_cast<char>(0xE0 | (code >> 12));
      text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text_ += static_cast<char>(0xF0 | (code >> 18));
      text_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text_ += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  const char* at_;
  const char* end_;
  Reader& reader_;
  std::size_t depth_ = 0;
  std::bitset<json_bounds::standard.depth + 1> objects_;  // by level, while open: true for an object
  std::string text_;
  std::string_view value_;
  bool raw_ = false;
};

template <class Reader>
bool read_bounded(std::string_view text, Reader& reader) {
  if (text.size() > json_bounds::standard.bytes || text.find('\0') != std::string_view::npos) return false;
  try {
    return Scanner<Reader>(text, reader).run();
  } catch (const std::exception&) {
    // Out of memory for a huge text: unreadable, as the document reader answers it.
    return false;
  }
}

// What both person readers share: which level of the body is which, the key last seen at each,
// what a repeated key resets (a key given again replaces what the earlier one set), and the
// numbers of a birthday. The reader keeps the texts (`Text`) and makes the entries.
template <class Reader, class Text>
class PersonWalk {
 public:
  bool other(std::size_t) { return true; }

  bool boolean(std::size_t depth, bool value) {
    if (depth == 1 && places_[1] == Place::top && top_ == Top::has_photo) person().has_photo = value;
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

  bool key(std::size_t depth, std::string_view name) {
    if (depth == 1 && places_[1] == Place::top) {
      top_ = key_of(name, top_keys, Top::other);
      auto& person = this->person();
      switch (top_) {
        case Top::given_name:
        case Top::family_name:
        case Top::nickname:
        case Top::organization:
          *top_text() = {};
          break;
        case Top::emails:
          person.emails.clear();
          break;
        case Top::phones:
          person.phones.clear();
          break;
        case Top::profiles:
          person.profiles.clear();
          break;
        case Top::birthday:
          person.birthday.reset();
          break;
        case Top::has_photo:
          person.has_photo = false;
          break;
        case Top::other:
          break;
      }
    } else if (depth == 2 && places_[2] == Place::birthday) {
      day_key_ = key_of(name, day_keys, DayKey::other);
      if (day_key_ == DayKey::month) month_.reset();
      if (day_key_ == DayKey::day) day_.reset();
      if (day_key_ == DayKey::year) year_.reset();
    } else if (depth == 3 && places_[3] == Place::entry) {
      entry_key_ = key_of(name, entry_keys, EntryKey::other);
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
    if (places_[depth] == Place::entry) static_cast<Reader&>(*this).take_entry();
    if (places_[depth] == Place::birthday && month_ && day_)
      person().birthday = rules::Birthday{*month_, *day_, year_};
    places_[depth] = Place::ignored;
    return true;
  }

 protected:
  enum class Place : std::uint8_t { ignored, top, list, birthday, entry };
  enum class Top : std::uint8_t {
    other, given_name, family_name, nickname, organization, emails, phones, profiles, birthday, has_photo
  };
  enum class DayKey : std::uint8_t { other, month, day, year };
  enum class EntryKey : std::uint8_t { value, label, service, username, user_identifier, url, other };

  // A key's meaning from a short table; string_view's == compares the lengths first, so most
  // entries cost one comparison.
  template <typename Key, std::size_t N>
  static Key key_of(std::string_view name, const std::pair<std::string_view, Key> (&keys)[N], Key other) {
    for (const auto& [text, key] : keys)
      if (text == name) return key;
    return other;
  }

  static constexpr std::pair<std::string_view, Top> top_keys[] = {
      {"given_name", Top::given_name}, {"family_name", Top::family_name}, {"nickname", Top::nickname},
      {"organization", Top::organization}, {"emails", Top::emails}, {"phones", Top::phones},
      {"profiles", Top::profiles}, {"birthday", Top::birthday}, {"has_photo", Top::has_photo}};
  static constexpr std::pair<std::string_view, EntryKey> entry_keys[] = {
      {"value", EntryKey::value}, {"label", EntryKey::label}, {"service", EntryKey::service},
      {"username", EntryKey::username}, {"user_identifier", EntryKey::user_identifier}, {"url", EntryKey::url}};
  static constexpr std::pair<std::string_view, DayKey> day_keys[] = {
      {"month", DayKey::month}, {"day", DayKey::day}, {"year", DayKey::year}};

  static std::optional<std::int32_t> year_of(std::int64_t n) {
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(n);
  }

  auto& person() { return static_cast<Reader&>(*this).person(); }

  Text* top_text() {
    auto& person = this->person();
    switch (top_) {
      case Top::given_name:
        return &person.given_name;
      case Top::family_name:
        return &person.family_name;
      case Top::nickname:
        return &person.nickname;
      case Top::organization:
        return &person.organization;
      default:
        return nullptr;
    }
  }

  Text entry_or_empty(EntryKey key) {
    auto& field = entry_[static_cast<std::size_t>(key)];
    return field ? std::move(*field) : Text();
  }

  // What each open level is, for the levels that matter (1: the body, 2: a list or the birthday,
  // 3: an entry of a list); deeper levels are never kept.
  std::array<Place, 4> places_{};
  Top top_ = Top::other;
  DayKey day_key_ = DayKey::other;
  EntryKey entry_key_ = EntryKey::other;
  std::optional<std::uint32_t> month_, day_;
  std::optional<std::int32_t> year_;
  std::array<std::optional<Text>, 6> entry_;
};

// Reads a person's body the way `person_of` reads its document.
class PersonReader : public PersonWalk<PersonReader, std::string> {
 public:
  bool text(std::size_t depth, std::string_view value, bool) {
    if (depth == 1 && places_[1] == Place::top) {
      if (auto* field = top_text()) *field = value;
    } else if (depth == 3 && places_[3] == Place::entry && entry_key_ != EntryKey::other) {
      entry_[static_cast<std::size_t>(entry_key_)] = std::string(value);
    }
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
  friend PersonWalk;

  PersonRecord& person() { return person_; }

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
    auto& list = top_ == Top::emails ? person_.emails : person_.phones;
    if (list.empty()) list.reserve(2);  // room for a second entry, which people often have
    list.push_back(std::move(labeled));
  }

  PersonRecord person_;
};

// Reads a person's body as PersonReader does, keeping views of the body's own bytes instead of
// copies; a text that holds an escape, where a field would take it, stops the read (the caller
// then takes the copying path for that body).
class PersonViewReader : public PersonWalk<PersonViewReader, std::string_view> {
 public:
  explicit PersonViewReader(PersonView& person) : person_(person) {
    person_.given_name = person_.family_name = person_.nickname = person_.organization = {};
    person_.emails.clear();
    person_.phones.clear();
    person_.profiles.clear();
    person_.birthday.reset();
    person_.has_photo = false;
  }

  bool text(std::size_t depth, std::string_view raw, bool is_raw) {
    std::string_view* field = nullptr;
    if (depth == 1 && places_[1] == Place::top) {
      field = top_text();
    } else if (depth == 3 && places_[3] == Place::entry && entry_key_ != EntryKey::other) {
      auto& entry = entry_[static_cast<std::size_t>(entry_key_)];
      entry.emplace();
      field = &*entry;
    }
    if (!field) return true;
    if (!is_raw) return false;
    *field = raw;
    return true;
  }

 private:
  friend PersonWalk;

  PersonView& person() { return person_; }

  void take_entry() {
    if (top_ == Top::profiles) {
      PersonView::Profile read{entry_or_empty(EntryKey::service), {}};
      for (auto key : {EntryKey::username, EntryKey::user_identifier, EntryKey::url})
        if (read.value.empty()) read.value = entry_or_empty(key);
      person_.profiles.push_back(read);
      return;
    }
    const auto& value = entry_[static_cast<std::size_t>(EntryKey::value)];
    if (!value) return;
    auto& list = top_ == Top::emails ? person_.emails : person_.phones;
    list.push_back({*value, entry_[static_cast<std::size_t>(EntryKey::label)]});
  }

  PersonView& person_;
};

// Reads the text under one key of the top object.
class TopTextReader {
 public:
  TopTextReader(std::string_view wanted, std::string& decoded) : wanted_(wanted), decoded_(decoded) {}

  bool other(std::size_t) { return true; }
  bool boolean(std::size_t, bool) { return true; }
  bool integer(std::size_t, std::int64_t) { return true; }
  bool whole(std::size_t, std::uint64_t) { return true; }
  bool text(std::size_t depth, std::string_view value, bool raw) {
    if (depth == 1 && top_object_ && at_wanted_) {
      // The scanner's own buffer is reused for the next escaped text: such a text is copied.
      if (raw) {
        found_ = value;
      } else {
        decoded_.assign(value);
        found_ = decoded_;
      }
    }
    return true;
  }
  bool key(std::size_t depth, std::string_view name) {
    if (depth == 1 && top_object_) {
      at_wanted_ = name == wanted_;
      if (at_wanted_) found_ = {};
    }
    return true;
  }
  bool open(std::size_t depth, bool object) {
    if (depth == 1) top_object_ = object;
    if (depth == 2) at_wanted_ = false;
    return true;
  }
  bool close(std::size_t) { return true; }

  std::string_view found() const { return found_; }

 private:
  std::string_view wanted_;
  std::string& decoded_;
  bool top_object_ = false;
  bool at_wanted_ = false;
  std::string_view found_;
};

}  // namespace

std::optional<PersonRecord> read_person_body(std::string_view body) {
  PersonReader reader;
  if (!read_bounded(body, reader)) return std::nullopt;
  return reader.take();
}

std::optional<std::string_view> read_top_text(std::string_view body, std::string_view key, std::string& decoded) {
  TopTextReader reader(key, decoded);
  if (!read_bounded(body, reader)) return std::nullopt;
  return reader.found();
}

std::optional<std::string> read_top_text(std::string_view body, std::string_view key) {
  std::string decoded;
  auto text = read_top_text(body, key, decoded);
  if (!text) return std::nullopt;
  return std::string(*text);
}

bool read_person_view(std::string_view body, PersonView& person) {
  PersonViewReader reader(person);
  return read_bounded(body, reader);
}

bool ContactBodyWriter::write(JsonWriter& out, std::string_view body, std::string_view id,
                              const std::vector<std::string>& groups) {
  if (!read_person_view(body, person_)) return false;
  const auto& p = person_;
  // The body's texts are read as they stand only when they hold no escape, so they need none.
  const auto text = [&](std::string_view raw) { out.verbatim(raw); };
  // The stored label in its plain form, as plain_label gives it; a custom label as it stands.
  const auto label = [&](std::string_view stored) {
    if (!stored.starts_with(rules::label_open)) return out.verbatim(stored);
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
      if (n == word.size()) return out.verbatim({lowered, n});
    }
    out.string(rules::plain_label(stored));
  };
  // The display name: the given and family names, else the first of the fallbacks there is.
  const auto name = [&] {
    if (!p.given_name.empty() && !p.family_name.empty()) {
      name_.assign(p.given_name);
      name_ += ' ';
      name_.append(p.family_name);
      out.verbatim(name_);
    } else if (!p.given_name.empty() || !p.family_name.empty()) {
      out.verbatim(p.given_name.empty() ? p.family_name : p.given_name);
    } else if (!p.nickname.empty()) {
      out.verbatim(p.nickname);
    } else if (!p.organization.empty()) {
      out.verbatim(p.organization);
    } else if (!p.emails.empty()) {
      out.verbatim(p.emails.front().value);
    } else if (!p.phones.empty()) {
      out.verbatim(p.phones.front().value);
    } else {
      out.verbatim({});
    }
  };
  rules::write_contact_text(out, p, id, groups, text, label, name);
  return true;
}

bool ContactBodyWriter::write_any(JsonWriter& out, std::string_view body, std::string_view id,
                                  const std::vector<std::string>& groups) {
  if (write(out, body, id, groups)) return true;
  auto person = read_person_body(body);
  if (!person) return false;
  person->id = id;
  person->groups = groups;
  rules::write_contact(out, *person);
  return true;
}

}  // namespace system_requests::contacts
