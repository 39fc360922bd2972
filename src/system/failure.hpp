#pragma once
// What a service call gives back: a JSON value, or why there is none.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace system_requests {

using nlohmann::json;

struct Failure {
  enum class Kind { denied, unavailable, problem };
  Kind kind = Kind::problem;
  std::string text;  // only for a problem

  static Failure denied() { return {Kind::denied, {}}; }
  static Failure unavailable() { return {Kind::unavailable, {}}; }
  static Failure problem(std::string text) { return {Kind::problem, std::move(text)}; }
  bool operator==(const Failure&) const = default;
};

using Outcome = std::expected<json, Failure>;

// Fills the one "{}" of a message template.
std::string fill(std::string_view pattern, std::string_view value);

}  // namespace system_requests
