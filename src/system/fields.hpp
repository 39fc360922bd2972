#pragma once
// Typed readers of request keys, so every wrong argument gets the same words wherever it is read.
// Each takes the arguments (normally an object; anything else has no keys) and the key name.

#include "system/moments.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace system_requests::fields {

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// An edit field with three outcomes: missing leaves it, null clears it, a text sets it.
struct NullableText {
  enum class Kind { leave, clear, set } kind = Kind::leave;
  std::string text;
  bool operator==(const NullableText&) const = default;
};

// The value at `key`, or nothing when missing or when `args` is not an object.
const json* find(const json& args, std::string_view key);

// A JSON number held as a non-negative whole number (no fraction, exponent or minus sign).
std::optional<std::uint64_t> whole_number(const json& value);

Read<std::optional<std::string>> text_field(const json& args, std::string_view key);
Read<std::string> required_text(const json& args, std::string_view key);
Read<std::string> id_field(const json& args);
Read<NullableText> nullable_text(const json& args, std::string_view key);
Read<std::optional<moments::Moment>> moment_field(const json& args, std::string_view key);
Read<std::chrono::milliseconds> milliseconds_field(const json& args, std::string_view key);
Read<std::vector<std::string>> text_list(const json& args, std::string_view key);

}  // namespace system_requests::fields
