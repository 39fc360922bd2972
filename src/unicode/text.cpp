/*
 * Implements the text operations by walking UTF-8 one code point at a time with ICU, or by handing
 * the whole text to ICU or simdjson. The walkers share each_code_point, which gives a callback the
 * byte range and value of each character until the callback returns false. Because they work on
 * byte ranges, trim and split_blank give views into the caller's text, which must outlive them.
 */
#include "unicode/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include <optional>

namespace unicode {

namespace {

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// U8_NEXT gives a negative code point for an invalid sequence and steps over it.
template <class F>
void each_code_point(std::string_view text, F&& visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // The range from start to at covers the bytes just read, also for an invalid sequence, so
    // callers can cut or copy the text at these offsets.
    if (!visit(start, at, c)) return;
  }
}

}  // namespace

std::string lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result the same on every desktop; under Turkish rules "I" would
  // become a dotless i.
  return utf8_of(unicode.toLower(icu::Locale::getRoot()));
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* normalizer = icu::Normalizer2::getNFCInstance(status);
  // Without a usable normalizer the text comes back uncomposed, but still as valid UTF-8.
  if (U_FAILURE(status)) return decode_lossy(text);
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  auto normal = normalizer->normalize(unicode, status);
  if (U_FAILURE(status)) return decode_lossy(text);
  return utf8_of(normal);
}

Direction base_direction(std::string_view text) {
  Direction found = Direction::neutral;
  each_code_point(text, [&](std::int32_t, std::int32_t, UChar32 c) {
    // Invalid bytes have no direction, and digits, spaces and punctuation fall to the default, so
    // the walk goes on: "12 " before a Hebrew word gives right_to_left.
    if (c < 0) return true;
    switch (u_charDirection(c)) {
      case U_LEFT_TO_RIGHT:
        found = Direction::left_to_right;
        return false;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        found = Direction::right_to_left;
        return false;
      default:
        return true;
    }
  });
  return found;
}

std::string_view trim(std::string_view text) {
  // The text's size stands for "no character found yet". For " ab " first becomes 1 and end 3,
  // which leaves "ab"; invalid bytes count as characters to keep.
  std::size_t first = text.size();
  std::size_t end = 0;
  each_code_point(text, [&](std::int32_t start, std::int32_t next, UChar32 c) {
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
    if (first == text.size()) first = static_cast<std::size_t>(start);
    end = static_cast<std::size_t>(next);
    return true;
  });
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, end - first);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::vector<std::string_view> split_blank(std::string_view text) {
  std::vector<std::string_view> runs;
  std::optional<std::size_t> start;
  each_code_point(text, [&](std::int32_t at, std::int32_t, UChar32 c) {
    const bool blank = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (blank && start) {
      runs.push_back(text.substr(*start, static_cast<std::size_t>(at) - *start));
      start.reset();
    } else if (!blank && !start) {
      start = static_cast<std::size_t>(at);
    }
    return true;
  });
  // A run that reaches the end has no blank after it to close it: " a bc" pushes "a" at the second
  // blank and "bc" here.
  if (start) runs.push_back(text.substr(*start));
  return runs;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  each_code_point(bytes, [&](std::int32_t start, std::int32_t next, UChar32 c) {
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(next - start)));
    return true;
  });
  return out;
}

bool valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

bool valid_utf8_without_nul(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && valid_utf8(bytes);
}

std::optional<std::size_t> utf8_cut_at_end(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // A cut character has at most three of its four bytes, so only the last three are looked at. For
  // the bytes 61 E2 82 the lead is found at tail 2, needs 3 bytes, becomes valid with 80 added,
  // and the answer is 1.
  for (std::size_t tail = 1; tail <= 3 && tail <= size; ++tail) {
    const auto lead = static_cast<unsigned char>(bytes[size - tail]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead comes before it
    const std::size_t needs = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (needs <= tail) return std::nullopt;
    // Whether some ending makes it a character: every lead's range for the byte after it holds
    // the lowest continuation byte or the highest.
    for (const char ending : {'\x80', '\xBF'}) {
      std::string whole(bytes.substr(size - tail));
      whole.append(needs - tail, ending);
      if (valid_utf8(whole))
        return valid_utf8(bytes.substr(0, size - tail)) ? std::optional(size - tail) : std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace unicode
