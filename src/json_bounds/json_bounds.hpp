#pragma once
// The one reader for JSON that comes from outside (engine lines, page arguments, files of the app
// home, the update host): nesting and size are bounded while parsing, and every problem is a
// value, never an exception. What passes can be copied, compared and written without deep
// recursion, since nothing nests deeper than `Limits::depth`.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace json_bounds {

struct Limits {
  // Levels of objects and arrays; a scalar at the top is level 0, "[]" is level 1.
  std::size_t depth = 512;
  // Bytes of JSON text.
  std::size_t bytes = std::size_t{64} << 20;
};

inline constexpr Limits standard{};

// Called for each object key as it is read, with the key's level (1 for the top object's keys).
// A text refuses the whole input with that text.
using KeyCheck = std::function<std::optional<std::string>(std::size_t depth, const std::string& key)>;

// One JSON text (white space around it allowed, nothing else). The failure says the problem in
// plain words: "the JSON ends before it is whole", "not valid JSON at offset N", "a number out of
// range at offset N", "text that is not valid UTF-8 at offset N", "nesting deeper than N levels",
// "longer than N bytes", "a NUL byte at offset N".
std::expected<nlohmann::json, std::string> read(std::string_view text, const Limits& limits = standard,
                                                const KeyCheck& check_key = {});
// The same, keeping the order of object members as read.
std::expected<nlohmann::ordered_json, std::string> read_ordered(std::string_view text, const Limits& limits = standard,
                                                                const KeyCheck& check_key = {});

// The nesting of a value (as counted by Limits::depth), worked out without recursion.
std::size_t depth_of(const nlohmann::json& value);
std::size_t depth_of(const nlohmann::ordered_json& value);

}  // namespace json_bounds
