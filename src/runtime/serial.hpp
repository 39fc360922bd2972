#pragma once
// Jobs that must not overlap, run one at a time in the order given, on a blocking pool.

#include "runtime/runtime.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace runtime {

class Serial {
 public:
  explicit Serial(BlockingPool& pool);
  // Any thread. A job dropped unrun by a pool that shut down lets the ones after it go unrun too.
  void run(std::function<void()> job);

 private:
  struct State {
    BlockingPool& pool;
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    bool running = false;
  };
  static void next(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace runtime
