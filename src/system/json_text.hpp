#pragma once
// Answers written straight as compact JSON text, byte for byte as the answer line would carry the
// same answer built as a value (nlohmann's compact dump with invalid UTF-8 replaced): the caller
// writes object keys in byte order, as a value's map would hold them.

#include "system/failure.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace system_requests {

// The bytes a JSON string holds as they are, in a strict reader's input and in our output: ASCII
// from the space up, other than a quote or a backslash. (Bytes from 0x80 are UTF-8, checked apart.)
inline constexpr auto json_plain_byte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

class JsonWriter {
 public:
  // A key known when the program is built, checked then to be plain (ASCII of json_plain_byte),
  // kept as it is written: quoted, with its colon.
  template <std::size_t N>
  class Key {
   public:
    consteval Key(const char (&name)[N]) {  // NOLINT: made from a literal
      text_[0] = '"';
      for (std::size_t i = 0; i + 1 < N; ++i) {
        const char c = name[i];
        if (!json_plain_byte[static_cast<unsigned char>(c)]) throw "a key written as it is must be plain";
        text_[i + 1] = c;
      }
      text_[N] = '"';
      text_[N + 1] = ':';
    }
    std::string_view text() const { return {text_, N + 2}; }

   private:
    char text_[N + 2]{};
  };

  explicit JsonWriter(std::size_t expected_size = 0) { open_room(std::max<std::size_t>(expected_size, 64)); }
  // Writes into `buffer`'s memory (what it held is dropped), leaving `front` bytes free before the
  // text and `back` bytes after what was expected, for what will enclose the text
  // (JsonText::framed): a large answer then goes out from where it was written.
  JsonWriter(std::string buffer, std::size_t expected_size, std::size_t front, std::size_t back)
      : out_(std::move(buffer)), size_(front), front_(front) {
    open_room(front + expected_size + back);
  }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member's key; its value comes next.
  void key(std::string_view name);
  template <std::size_t N>
  void key(const Key<N>& name) {
    separate();
    add(name.text());
    comma_ = false;
  }

  void string(std::string_view text);
  // A text that needs no escape: well-formed UTF-8 with no control character, quote or backslash
  // (as a strict reader hands a string that held no escape). Written as it stands, unchecked.
  void verbatim(std::string_view text) {
    plain_quoted(comma_, text, {});
    comma_ = true;
  }
  // The same made in place, a piece at a time (Base64 as it is encoded): `begin_verbatim`, then for
  // each piece `verbatim_room` (where its bytes go, room for `bytes`) and `verbatim_wrote` (how
  // many were written there), then `end_verbatim`.
  void begin_verbatim() {
    separate();
    add('"');
  }
  char* verbatim_room(std::size_t bytes) {
    room(bytes);
    return out_.data() + size_;
  }
  void verbatim_wrote(std::size_t bytes) { size_ += bytes; }
  void end_verbatim() {
    add('"');
    comma_ = true;
  }
  void null() { put("null"); }
  void boolean(bool value) { put(value ? "true" : "false"); }
  void number(std::int64_t value) { integer(value); }
  void number(std::uint64_t value) { integer(value); }
  // A float as the dump writes one: its shortest text that reads back the same, null when not finite.
  void number(double value);
  // Any other value, written as the answer line writes it.
  void value(const json& value);
  // Text our writer made before, as it stands.
  void text(const JsonText& written);

  // Bytes written so far.
  std::size_t size() const { return size_ - front_; }

  JsonText done() && {
    out_.resize(size_);
    return JsonText(std::move(out_), front_);
  }

 private:
  // Bytes go straight into out_, which is kept longer than what is written so far (size_): no
  // check of its own per byte, and no end mark written after each.
  void room(std::size_t more) {
    if (out_.size() - size_ < more) grow(more);
  }
  void grow(std::size_t more);
  // Makes out_ `bytes` long at least (all its capacity), keeping what is written; the bytes past
  // size_ are not set: only what is written is ever read.
  void open_room(std::size_t bytes);
  void add(char c) {
    room(1);
    out_[size_++] = c;
  }
  void add(std::string_view bytes) {
    room(bytes.size());
    std::memcpy(out_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void separate() {
    if (comma_) add(',');
  }
  void open(char bracket) {
    separate();
    add(bracket);
    comma_ = false;
  }
  void close(char bracket) {
    add(bracket);
    comma_ = true;
  }
  void put(std::string_view literal) {
    separate();
    add(literal);
    comma_ = true;
  }
  void quoted(std::string_view text);
  template <class Integer>
  void integer(Integer value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    comma_ = true;
  }
  // A plain text (see quoted) in quotes with what goes before and after it, written in one go.
  void plain_quoted(bool comma, std::string_view text, std::string_view after) {
    room(text.size() + after.size() + 3);
    char* at = out_.data() + size_;
    if (comma) *at++ = ',';
    *at++ = '"';
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    if (!after.empty()) std::memcpy(at, after.data(), after.size());
    at += after.size();
    size_ = static_cast<std::size_t>(at - out_.data());
  }

  std::string out_;
  std::size_t size_ = 0;
  std::size_t front_ = 0;  // room kept before the text
  bool comma_ = false;     // a member or element came before, so the next needs a comma
};

}  // namespace system_requests
