#pragma once
// Keeps one of the shell's roles attached to the engine for the life of the process.

#include "core/handle.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace attach {

using OnAttach = std::function<void()>;
// Called with each event's params in arrival order, and once with nothing when the stream ends.
// A handler only reads the event and starts a task, so the next event is read at once.
using Handler = std::function<void(std::optional<nlohmann::json>)>;

// True while the role has as much work unfinished as it takes: its stream is not read meanwhile.
using Busy = std::function<bool()>;

// Starts the role's loop as a task and returns at once. `pause` is the wait before attaching again.
// A role that counts its own unfinished work gives `busy`, and its reading waits on that alone;
// without it, the role's events are taken to become main-thread work, and its reading waits while
// its share of the main thread's queue has not run (core::main_caught_up), behind whatever else
// waits there.
void serve_role(const core::Handle& app, std::string role, OnAttach on_attach, Handler handler,
                std::chrono::steady_clock::duration pause = std::chrono::seconds(1), Busy busy = {});

}  // namespace attach
