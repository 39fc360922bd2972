// An answer the engine did not confirm in time is said as what happened: written to it whole (an
// engine that stopped reading for a while may read it later), or never delivered.
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/system_role.hpp"
#include "system/role/answer_lane.hpp"
#include "system/role/request.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

class UnconfirmedAnswers : public testsupport::SystemRoleTest {
 protected:
  UnconfirmedAnswers() : SystemRoleTest(1s, 5s) {}
  // Sends one answer and waits until the shell is done with it, taken or not.
  void send(std::uint64_t id) {
    testsupport::run_sync(rt_, send_answer(app_, id, answer_params(id, json("x")), nullptr));
    ASSERT_TRUE(testsupport::eventually([] { return answers_in_flight() == 0; }));
  }
};

TEST_F(UnconfirmedAnswers, AnAnswerAnEngineReadsLateIsNotLoggedAsLost) {
  ASSERT_TRUE(standin_->control({{"stall", true}}));
  testing::internal::CaptureStderr();
  send(7);
  ASSERT_TRUE(standin_->control({{"stall", false}}));
  ASSERT_TRUE(answered(7)) << "the engine read it after all";
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the engine did not confirm the answer to system request 7, which was written to it whole and "
                      "may have arrived: engine did not answer shell.answer"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("failed to answer a system request"), std::string::npos) << said;
}

TEST_F(UnconfirmedAnswers, AnAnswerThatNeverWentIsLoggedAsNotSent) {
  standin_->shutdown();
  testing::internal::CaptureStderr();
  send(8);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("failed to answer a system request: engine unreachable"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not confirm"), std::string::npos) << said;
}

}  // namespace
