#include "runtime/serial.hpp"

#include <utility>

namespace runtime {

Serial::Serial(BlockingPool& pool) : state_(std::make_shared<State>(pool)) {}

void Serial::run(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(job));
    if (std::exchange(state_->running, true)) return;
  }
  next(state_);
}

void Serial::next(const std::shared_ptr<State>& state) {
  std::function<void()> job;
  {
    std::lock_guard lock(state->mutex);
    if (state->waiting.empty()) {
      state->running = false;
      return;
    }
    job = std::move(state->waiting.front());
    state->waiting.pop_front();
  }
  state->pool.submit([state, job = std::move(job)] {
    // A job answers its own failures; one that throws anyway does not hold up those after it.
    try {
      job();
    } catch (...) {
    }
    next(state);
  });
}

}  // namespace runtime
