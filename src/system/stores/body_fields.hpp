#pragma once
// Reading a stored body's fields. Another program may have written the body, so a field of the
// wrong type reads as not set (or as the given default), never as an error.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace system_requests::stores {

inline std::optional<std::string> text_at(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::optional<std::int64_t> integer_at(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

inline double number_at(const nlohmann::json& body, const char* key, double otherwise = 0) {
  auto it = body.find(key);
  return it != body.end() && it->is_number() ? it->get<double>() : otherwise;
}

inline bool flag_at(const nlohmann::json& body, const char* key, bool otherwise) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// A text that may be missing, as it is stored: the text or null.
inline nlohmann::json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace system_requests::stores
