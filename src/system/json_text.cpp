#include "system/json_text.hpp"

#include "rpc/protocol.hpp"
#include "unicode/text.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace system_requests {

namespace {

// What nlohmann writes for each byte below 0x80 that is not written as it is.
const char* escape_of(unsigned char c) {
  static const auto table = [] {
    struct Table {
      char text[0x80][8] = {};
    } t;
    for (unsigned c = 0; c < 0x20; ++c) {
      static const char hex[] = "0123456789abcdef";
      char* e = t.text[c];
      e[0] = '\\', e[1] = 'u', e[2] = '0', e[3] = '0', e[4] = hex[c >> 4], e[5] = hex[c & 15];
    }
    for (const auto& [c, escape] : {std::pair{'\b', "\\b"},
                                    {'\t', "\\t"},
                                    {'\n', "\\n"},
                                    {'\f', "\\f"},
                                    {'\r', "\\r"},
                                    {'"', "\\\""},
                                    {'\\', "\\\\"}})
      std::strcpy(t.text[static_cast<unsigned char>(c)], escape);
    return t;
  }();
  return table.text[c];
}

}  // namespace

namespace {

std::size_t plain_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && json_plain_byte[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace

void JsonWriter::grow(std::size_t more) { open_room(std::max(out_.size() * 2, size_ + more)); }

void JsonWriter::open_room(std::size_t bytes) {
  // The length handed to the writer is not used: libstdc++ 12 passes the grown capacity there.
  const std::size_t length = std::max(bytes, out_.capacity());
  out_.resize_and_overwrite(length, [&](char*, std::size_t) { return length; });
}

Framed JsonText::framed(std::string_view before, std::string_view after) && {
  if (before.size() <= front_ && text_.capacity() - text_.size() >= after.size()) {
    const std::size_t start = front_ - before.size();
    if (!before.empty()) std::memcpy(text_.data() + start, before.data(), before.size());
    text_.append(after);  // within its capacity: the text stays where it is
    front_ = 0;
    return Framed{std::move(text_), start};
  }
  const std::string_view inner = text();
  std::string out;
  out.resize_and_overwrite(before.size() + inner.size() + after.size(), [&](char* at, std::size_t) {
    char* const start = at;
    for (const auto piece : {before, inner, after}) {
      if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    return static_cast<std::size_t>(at - start);
  });
  return Framed{std::move(out), 0};
}

void JsonWriter::key(std::string_view name) {
  if (plain_prefix(name) == name.size()) {
    plain_quoted(comma_, name, ":");
  } else {
    separate();
    quoted(name);
    add(':');
  }
  comma_ = false;
}

void JsonWriter::string(std::string_view text) {
  if (plain_prefix(text) == text.size()) {
    plain_quoted(comma_, text, {});
  } else {
    separate();
    quoted(text);
  }
  comma_ = true;
}

void JsonWriter::quoted(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Most texts are plain: printable ASCII without quotes or backslashes, copied whole.
  std::size_t i = plain_prefix(text);
  if (i == n) {
    plain_quoted(false, text, {});
    return;
  }
  // Bytes before i are plain ASCII; the rest is checked as UTF-8 from its first wide byte.
  for (std::size_t j = i; j < n; ++j)
    if (s[j] >= 0x80) {
      if (!unicode::valid_utf8(text.substr(j))) {
        // Rare (only text from outside our own readers): nlohmann's own replacement of bad bytes.
        add(rpc::dump(json(std::string(text))));
        return;
      }
      break;
    }
  add('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (; i < n; ++i) {
    const unsigned char c = s[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    add(text.substr(plain, i - plain));
    add(escape_of(c));
    plain = i + 1;
  }
  add(text.substr(plain));
  add('"');
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  // The dump's own float writer, so the digits are its digits.
  char digits[64];
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonWriter::value(const json& value) {
  separate();
  add(rpc::dump(value));
  comma_ = true;
}

void JsonWriter::text(const JsonText& written) {
  separate();
  add(written.text());
  comma_ = true;
}

}  // namespace system_requests
