#pragma once
// The page's six commands: engine calls and subscriptions through the engine client, and the
// window state. Argument rules, results and rejections are the page's contract.

#include "core/handle.hpp"
#include "page/places.hpp"
#include "page/subscriptions.hpp"
#include "page/views.hpp"
#include "rpc/protocol.hpp"
#include "runtime/serial.hpp"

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
  // A value already written as JSON text, in place of `value`: a large one is handed on as it is.
  std::optional<std::string> text;
};
// Called once, from any thread.
using Reply = std::function<void(Outcome)>;

inline constexpr std::string_view page_commands[] = {"engine_call",        "engine_run_action", "engine_subscribe",
                                                     "engine_unsubscribe", "window_state_read", "window_state_write"};

std::chrono::seconds call_timeout(std::string_view method);
inline constexpr std::chrono::seconds run_action_timeout{600};

// The page's engine calls in flight (engine_call and engine_run_action), by web view: a managed
// state object. Each holds a connection until its answer or its time-out; a page has a few dozen.
inline constexpr std::size_t max_calls_per_view = 1000;
inline const std::string too_many_calls = "The window has too many engine calls open.";
struct Calls : Places {
  Calls() : Places(max_calls_per_view, too_many_calls) {}
};

// The window state commands run one at a time, in the order the page sent them, on the blocking
// pool: a large state costs copies and a file write with its sync that the window should not wait
// for. A managed state object; without it they run where they are handled.
struct WindowStateLane {
  explicit WindowStateLane(runtime::BlockingPool& pool) : lane(pool) {}
  runtime::Serial lane;
};

inline const std::string only_window_role = "Only the app's own window can attach as the shell.";
inline const std::string window_closed = "The window closed before the subscription started.";

// {"result", "took" (null when absent)}
nlohmann::ordered_json answer_json(const rpc::Answered& answered);
// The channel messages of a page subscription as JSON text: {"event": "message", "params"} with
// the event's params as JSON text, and {"event": "close"}.
std::string message_event(std::string_view params);
std::string close_event();
// {"message", "reason" when present, "spoken": true when spoken}
nlohmann::ordered_json failure_json(const rpc::EngineFailure& failure);

// The role rule of engine_subscribe: nothing when allowed, else the refusal.
std::optional<std::string> role_refusal(std::string_view method, const std::optional<nlohmann::json>& params);

// Runs one of the six commands. The engine commands start a task and the window state commands
// go to their lane, and it returns at once; engine_unsubscribe finishes before returning. Must run
// on the main thread; `reply` may be called from any thread. Commands other than the six are not
// handled here (false).
bool command_handler(const core::Handle& app, const Caller& caller, std::string_view command, nlohmann::json args,
                     Reply reply);

}  // namespace page
