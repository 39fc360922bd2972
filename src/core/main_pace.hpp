#pragma once
// Back-pressure for a stream's reader whose events become work on the main thread.

#include "core/handle.hpp"
#include "runtime/pacer.hpp"

#include <memory>

namespace core {

// For a stream's reader that posts work to the main thread: waits while `pacer`'s share of posted
// work has not run yet, then marks this point in the main thread's queue. A flood of events then
// waits in the engine's socket, not in the main thread's queue. False when the wait was cancelled.
asio::awaitable<bool> main_caught_up(Handle app, std::shared_ptr<runtime::Pacer> pacer);

// How many marks a reader may have in the main thread's queue at once.
inline constexpr std::size_t main_marks = 32;

}  // namespace core
