// The app's exit and the answers it owes: every request answered before the process ends, those
// still waiting in the queue to the engine included, within the exit's budget.
#include "app/entry_points.hpp"
#include "attach/attach.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/role/system.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

class ExitAnswers : public testsupport::SystemRoleTest {
 protected:
  ExitAnswers() : SystemRoleTest(30s, 60s) {}
  std::mutex mutex_;
  std::vector<confirm::Reply> waiting_;  // questions nobody has answered yet
};

// Two hundred questions are open when the app ends; the exit answers them all at once, and the
// engine takes answers slowly, so most wait their turn in the queue: each still reaches the engine
// before the exit's wait ends.
TEST_F(ExitAnswers, EveryOpenQuestionIsAnsweredBeforeTheExitEnds) {
  auto context = std::make_shared<Context>(default_context());
  context->services = {};
  context->ask_person = [this](const confirm::Question&, auto, confirm::Reply reply) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(reply));
  };
  attach::serve_role(
      app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(testsupport::system_role_attached(*standin_));
  constexpr std::size_t questions = 200;
  for (std::size_t id = 1; id <= questions; ++id) push(testsupport::confirm_question(id, "Send it?", "Send", "Keep"));
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        std::lock_guard lock(mutex_);
        return waiting_.size() == questions;
      },
      120s));
  ASSERT_TRUE(standin_->control({{"rules", {{"shell.answer", {{"delay_ms", 20}, {"result", nullptr}}}}}}));

  // As the exit steps answer the dialogs still shown.
  {
    std::lock_guard lock(mutex_);
    for (auto& reply : waiting_) reply(confirm::Said::no);
    waiting_.clear();
  }
  app::stop_waiting_work(app_, 60s);
  EXPECT_EQ(logged("shell.answer").size(), questions);
}

}  // namespace
