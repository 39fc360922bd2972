#pragma once
// Runs shell coroutines from plain test code.

#include "core/handle.hpp"
#include "runtime/runtime.hpp"

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace testsupport {

// Runs one awaitable on the runtime and waits for its result.
template <class T>
T run_sync(runtime::Runtime& rt, asio::awaitable<T> task) {
  // use_future needs a default-constructible result; an optional wraps any.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*asio::co_spawn(rt.executor(), wrapped(std::move(task)), asio::use_future).get());
}

inline void run_sync(runtime::Runtime& rt, asio::awaitable<void> task) {
  asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

// Polls `pred` every 10 ms until it holds or `limit` passes; the limit only guards against a hang.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An app handle over a runtime whose main thread is simply the caller of the posted work.
inline core::Handle test_handle(runtime::Runtime& rt) {
  return core::Handle(rt, [](std::function<void()> work) { work(); });
}

}  // namespace testsupport
