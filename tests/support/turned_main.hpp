#pragma once
// The main thread as a queue a test turns by hand: work posted from any thread waits in it until
// the test runs it.

#include "support/async.hpp"

#include <deque>
#include <functional>
#include <mutex>

namespace testsupport {

class TurnedMain {
 public:
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Runs one posted closure; false when none waits.
  bool turn() {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    return true;
  }
  // Runs what waits, and what that posts, until nothing does.
  void turn_all() {
    while (turn()) {
    }
  }
  // Turns until `done` holds (work done on other threads posts its result back meanwhile).
  bool turn_until(const std::function<bool()>& done) {
    return eventually([&] {
      turn_all();
      return done();
    });
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace testsupport
