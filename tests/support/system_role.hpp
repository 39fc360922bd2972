#pragma once
// The "system" role as the role tests drive it: served over the stand-in engine, requests pushed
// by the stand-in, answers read back from its log.

#include "core/handle.hpp"
#include "support/standin.hpp"
#include "system/system.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace testsupport {

// True once the stand-in counts one subscriber of the role.
bool system_role_attached(StandIn& standin);

// Serves the role with `context` and waits until the stand-in has it.
bool serve_system_role(const core::Handle& app, StandIn& standin,
                       std::shared_ptr<const system_requests::Context> context);

// Pushes one request and gives the params of its "shell.answer" without the id; null when the
// push was not delivered or no answer came within `limit`.
nlohmann::json ask_system_role(StandIn& standin, const nlohmann::json& params,
                               std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testsupport
