#pragma once
// The table of the computer's services that the engine may use: a name, an access check, a call
// by tool name, and a change watcher each, in a fixed order.

#include "system/failure.hpp"

#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace system_requests {

using ChangeCallback = std::function<void()>;

// The access state of a service whose store is not on this computer.
inline constexpr std::string_view unavailable_state = "unavailable";

struct SystemService {
  std::string name;
  // "allowed", "not_asked" or "denied"; only reads, never asks the person. A store that cannot be
  // read gives a problem text instead; a store this computer does not have gives
  // `unavailable_state`, answered as the Unavailable failure.
  std::function<std::expected<std::string, std::string>()> access;
  // Blocks until the tool is done; runs on a blocking-pool worker.
  std::function<Outcome(const std::string& tool, const json& args)> call;
  // Returns at once; the callback may be called from any thread, any number of times.
  std::function<void(ChangeCallback)> watch_changes;
};

using ServiceTable = std::span<const SystemService>;

// Exact, byte for byte.
const SystemService* service_named(ServiceTable table, std::string_view name);

std::string no_tool(std::string_view display, std::string_view tool);

}  // namespace system_requests
