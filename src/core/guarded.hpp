#pragma once
// A value behind a mutex that marks itself poisoned when an exception escapes a critical section,
// so the paths that must cope with a "poisoned" lock stay real and testable.

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace core {

inline const std::string poisoned_lock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Runs `f` with the value under the lock. Fails when the lock is poisoned; an exception from `f`
  // poisons it and goes on to the caller.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned_lock);
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value_);
        return {};
      } else {
        return std::forward<F>(f)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace core
