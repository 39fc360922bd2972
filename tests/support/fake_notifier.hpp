#pragma once
// A notification server double for the feed's tests: it records what it is asked and answers
// only when the test says so, as the real server answers later on the main loop.

#include "platform/notifications.hpp"

#include <deque>
#include <string>
#include <vector>

namespace testing_support {

class FakeNotifier : public platform::Notifier {
 public:
  std::vector<std::string> calls;
  std::uint32_t next = 1;
  std::string refuse_title;  // posts of this title fail
  std::string server_name = "bus/:1.7";
  bool reuse_replaced = true;  // a replacing post keeps the old id, as servers do

  void post(const platform::Notice& notice, platform::PostDone done) override {
    std::string line = "post " + notice.title + (notice.button ? " [" + *notice.button + "]" : "");
    if (notice.replaces) line += " replacing " + std::to_string(notice.replaces);
    calls.push_back(line);
    waiting_.push_back([this, notice, done = std::move(done)] {
      if (notice.title == refuse_title) return done(std::unexpected(std::string("refused")));
      const std::uint32_t id = notice.replaces && reuse_replaced ? notice.replaces : next++;
      done(platform::ShownNotice{id, server_name});
    });
  }
  void close(std::uint32_t id, platform::CloseDone done) override {
    calls.push_back("close " + std::to_string(id));
    waiting_.push_back([done = std::move(done)] { done({}); });
  }
  void server(platform::ServerDone done) override {
    waiting_.push_back([this, done = std::move(done)] { done(server_name); });
  }

  // Answers everything asked so far, in order, and what those answers ask in turn.
  void answer() {
    while (!waiting_.empty()) {
      auto next_answer = std::move(waiting_.front());
      waiting_.pop_front();
      next_answer();
    }
  }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::deque<std::function<void()>> waiting_;
};

}  // namespace testing_support
