#pragma once
// Back-pressure for a stream's reader.

#include "runtime/runtime.hpp"

#include <cstddef>
#include <memory>
#include <mutex>

namespace runtime {

// Holds a stream's reader back while too much of what it handed on is still on its way (to the main
// thread, to a page): the reader waits, and so stops reading its stream, until enough was taken.
// One reader per pacer; the takers may be on any thread.
class Pacer {
 public:
  Pacer(std::size_t items, std::size_t bytes) : max_items_(items), max_bytes_(bytes) {}
  // Waits until there is room, then counts one item of `bytes` (one item always fits when none is
  // on its way). False when the wait was cancelled (the reader's task was aborted).
  asio::awaitable<bool> enter(std::size_t bytes);
  // One item was taken; exactly once per entered item.
  void leave(std::size_t bytes);
  std::size_t items() const;

 private:
  bool room(std::size_t bytes) const { return items_ == 0 || (items_ < max_items_ && bytes_ + bytes <= max_bytes_); }
  const std::size_t max_items_, max_bytes_;
  mutable std::mutex mutex_;
  std::size_t items_ = 0, bytes_ = 0;
  std::size_t wants_ = 0;  // the waiting reader's item
  std::shared_ptr<asio::steady_timer> waiting_;
};

}  // namespace runtime
