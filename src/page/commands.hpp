#pragma once
// The page's six commands: engine calls and subscriptions through the engine client, and the
// window state. Argument rules, results and rejections are the page's contract.

#include "core/handle.hpp"
#include "page/places.hpp"
#include "page/views.hpp"
#include "rpc/protocol.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace page {

// How a command ends for the page: resolved with a value or rejected with a value (a bare text,
// or for engine_call and engine_run_action the engine failure object).
struct Outcome {
  bool ok = true;
  nlohmann::ordered_json value;
};
// Called once, from any thread.
using Reply = std::function<void(Outcome)>;

inline constexpr std::string_view page_commands[] = {"engine_call",        "engine_run_action",
                                                     "engine_subscribe",   "engine_unsubscribe",
                                                     "window_state_read",  "window_state_write"};

std::chrono::seconds call_timeout(std::string_view method);
inline constexpr std::chrono::seconds run_action_timeout{600};

// Events of one page subscription on their way to the page (handed over, not yet taken): past
// either bound the subscription's stream is not read until the page catches up.
struct EventsOnTheirWay {
  std::size_t items = 64;
  std::size_t bytes = std::size_t{16} << 20;
};
inline constexpr EventsOnTheirWay events_on_their_way{};

// The page's engine calls in flight (engine_call and engine_run_action), by web view: a managed
// state object. Each holds a connection until its answer or its time-out; a page has a few dozen.
inline constexpr std::size_t max_calls_per_view = 1000;
inline const std::string too_many_calls = "The window has too many engine calls open.";
struct Calls : Places {
  Calls() : Places(max_calls_per_view, too_many_calls) {}
};

inline const std::string only_window_role = "Only the app's own window can attach as the shell.";
inline const std::string window_closed = "The window closed before the subscription started.";

// {"result", "took" (null when absent)}
nlohmann::ordered_json answer_json(const rpc::Answered& answered);
// {"message", "reason" when present, "spoken": true when spoken}
nlohmann::ordered_json failure_json(const rpc::EngineFailure& failure);

// The role rule of engine_subscribe: nothing when allowed, else the refusal.
std::optional<std::string> role_refusal(std::string_view method, const std::optional<nlohmann::json>& params);

// Runs one of the six commands. The engine commands start a task and return at once; the others
// finish before returning. Must run on the main thread; `reply` may be called from any thread.
// Commands other than the six are not handled here (false).
bool command_handler(const core::Handle& app, const Caller& caller, std::string_view command,
                     const nlohmann::json& args, Reply reply);

}  // namespace page
