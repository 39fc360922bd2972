/*
 * Counts what a reader has handed on but nobody has taken yet, and parks the reader on a timer
 * with no end of its own while there is no room. Both sides share the counts and that timer under
 * one mutex. A woken reader is promised nothing: it loops and tests for room again.
 */
#include "runtime/pacer.hpp"

#include <algorithm>
#include <utility>

namespace runtime {

asio::awaitable<bool> Pacer::enter(std::size_t bytes) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mutex_);
      if (room(bytes)) {
        ++items_;
        bytes_ += bytes;
        co_return true;
      }
      waiting_ = timer;
      wants_ = bytes;
    }
    // A leave that makes room cancels the timer through the reader's own executor, so the cancel
    // cannot come before the wait has begun.
    co_await timer->async_wait(use_tuple);
    // A leave and an abort both end the wait by cancellation, so only the task's own state tells
    // them apart.
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) {
      std::lock_guard lock(mutex_);
      if (waiting_ == timer) waiting_.reset();
      co_return false;
    }
  }
}

void Pacer::leave(std::size_t bytes) {
  std::shared_ptr<asio::steady_timer> wake;
  {
    std::lock_guard lock(mutex_);
    --items_;
    bytes_ -= std::min(bytes, bytes_);
    // Taking the timer out lets one leave wake the reader once.
    if (waiting_ && room(wants_)) wake = std::exchange(waiting_, nullptr);
  }
  if (wake) {
    auto executor = wake->get_executor();
    asio::post(executor, [wake] { wake->cancel(); });
  }
}

std::size_t Pacer::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace runtime
