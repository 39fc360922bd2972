#pragma once
// Work carried to the main thread by a worker that waits for its result: for blocking-pool
// requests that need windows. Never called on the main thread itself.

#include "core/handle.hpp"
#include "platform/shell.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace platform {

// Long enough for a busy machine; only a main loop that has stopped (the app quitting) runs out.
inline constexpr auto main_wait = std::chrono::seconds(30);

template <class T>
std::optional<T> wait_for(std::future<T>& future) {
  if (future.wait_for(main_wait) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the work was dropped unrun: the loop is ending
  }
}

// Runs `work(shell)` on the main thread and gives its result; nothing when the loop did not run it.
template <class T, class Work>
std::optional<T> on_main(const core::Handle& app, Work work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  app.on_main([app, promise, work = std::move(work)]() mutable { promise->set_value(work(app.state<Shell>())); });
  return wait_for(future);
}

}  // namespace platform
