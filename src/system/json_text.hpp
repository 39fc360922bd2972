#pragma once
// Answers written straight as compact JSON text, byte for byte as the answer line would carry the
// same answer built as a value (nlohmann's compact dump with invalid UTF-8 replaced): the caller
// writes object keys in byte order, as a value's map would hold them.

#include "system/failure.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace system_requests {

class JsonWriter {
 public:
  explicit JsonWriter(std::size_t expected_size = 0) { out_.reserve(expected_size); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member's key; its value comes next.
  void key(std::string_view name);

  void string(std::string_view text);
  void null() { put("null"); }
  void boolean(bool value) { put(value ? "true" : "false"); }
  void number(std::int64_t value);
  void number(std::uint64_t value);
  // Any other value, written as the answer line writes it.
  void value(const json& value);
  // Text our writer made before, as it stands.
  void text(const JsonText& written);

  JsonText done() && { return JsonText(std::move(out_)); }

 private:
  void separate() {
    if (comma_) out_ += ',';
  }
  void open(char bracket) {
    separate();
    out_ += bracket;
    comma_ = false;
  }
  void close(char bracket) {
    out_ += bracket;
    comma_ = true;
  }
  void put(std::string_view literal) {
    separate();
    out_ += literal;
    comma_ = true;
  }
  void quoted(std::string_view text);

  std::string out_;
  bool comma_ = false;  // a member or element came before, so the next needs a comma
};

// Compact JSON of a value as the answer line writes it: raw UTF-8, invalid UTF-8 replaced.
std::string dump_answer(const json& value);

}  // namespace system_requests
