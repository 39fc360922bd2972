#pragma once
// One request of the "system" role, read from its event params, and the answers it gets.

#include "system/confirm.hpp"
#include "system/failure.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace system_requests {

struct Access {
  std::string service;
};
struct Call {
  std::string service;
  std::string tool;
  json args;  // as it came; null stays null
};
// A sign-in step ("signIn.*"); the sign-in windows read the rest of the request themselves.
struct SignIn {
  std::string kind;
  json request;
};
using Ask = std::variant<Access, Call, confirm::Confirmation, SignIn>;

struct SystemRequest {
  Ask ask;
  std::uint64_t id = 0;
};

std::expected<SystemRequest, std::string> parse_system_request(const json& params);
// The "id" when it is a non-negative whole number.
std::optional<std::uint64_t> readable_id(const json& params);

// {"id", "result": {"answer": v}}, {"id", "result": {"denied"|"unavailable": true}} or
// {"id", "problem"}; written as text when the service wrote its answer as text.
Answer answer_params(std::uint64_t id, const Outcome& outcome);
Answer answer_params(std::uint64_t id, Outcome&& outcome);
// {"id", "result": "allowed"|"not_asked"|"denied"}.
json access_params(std::uint64_t id, std::string_view state);
// {"id", "result": v} (not wrapped) or {"id", "problem"}.
Answer result_params(std::uint64_t id, const std::expected<json, std::string>& value);

inline const std::string unreadable_problem = "The window could not read the request: {}";

}  // namespace system_requests
