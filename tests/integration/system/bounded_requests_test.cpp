// The "system" role under a runaway engine: questions and sign-in windows that wait for the person
// hold no thread that quick work needs, and answers the engine does not take stay within a bound.
#include "attach/attach.hpp"
#include "rpc/engine_client.hpp"
#include "sign_in/sign_in.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

class BoundedRequests : public testsupport::SystemRoleTest {
 protected:
  BoundedRequests() : SystemRoleTest(5s, 60s) {}
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& reply : waiting_) reply(confirm::Said::no);
      waiting_.clear();
    }
    SystemRoleTest::TearDown();
  }

  std::vector<json> answers() { return logged("shell.answer"); }
  std::size_t questions_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

  std::mutex mutex_;
  std::vector<confirm::Reply> waiting_;  // questions nobody has answered yet
  // A service that answers at once; outlives the role's handler.
  std::vector<SystemService> rows_ = {SystemService{"quick", [] { return std::string("allowed"); },
                                                    [](const std::string&, const json&) -> Outcome { return json("now"); },
                                                    [](ChangeCallback) {}}};
};

TEST_F(BoundedRequests, AQuickRequestIsAnsweredWhileManyQuestionsWaitForThePerson) {
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  context->ask_person = [this](const confirm::Question&, auto, confirm::Reply reply) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(reply));
  };
  attach::serve_role(app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(testsupport::system_role_attached(*standin_));

  // More questions than the blocking pool has threads.
  constexpr int questions = 200;
  for (int id = 1; id <= questions; ++id)
    push({{"id", id}, {"kind", "confirm"}, {"asking", "a"}, {"detail", "b"}, {"yes", "y"}, {"no", "n"},
          {"pictures", json::array()}, {"withinMs", 600'000}, {"token", "t"}});
  ASSERT_TRUE(testsupport::eventually([&] { return questions_waiting() == questions; }, 60s));

  push(json::parse(R"({"id": 1000, "kind": "system.call", "service": "quick", "tool": "now"})"));
  ASSERT_TRUE(answered(1000));
  EXPECT_EQ(questions_waiting(), static_cast<std::size_t>(questions));
  EXPECT_EQ(answers().size(), 1u);  // only the quick one: every question still waits

  // Each question is still answered once the person answers.
  {
    std::lock_guard lock(mutex_);
    for (auto& reply : waiting_) reply(confirm::Said::yes);
    waiting_.clear();
  }
  ASSERT_TRUE(testsupport::eventually([&] { return answers().size() == questions + 1; }, 60s));
  for (const auto& answer : answers()) {
    if (answer["id"] != 1000) {
      EXPECT_EQ(answer["result"], "t") << answer.dump();
    }
  }
}

// Sign-in windows the person never finishes with: each stays open and gives no cookie.
class OpenWindows final : public sign_in::Windows {
 public:
  void open(const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) override {
    done(true);
  }
  void exists(const std::string& label, std::function<void(bool)> done) override {
    bool open;
    {
      std::lock_guard lock(mutex_);
      looked_.insert(label);
      open = !ended_;
    }
    done(open);
  }
  void focus(const std::string&) override {}
  void close(const std::string&, std::function<void(bool)> done) override { done(true); }
  void cookies(const std::string&, std::function<void(std::optional<std::vector<sign_in::Cookie>>)> done) override {
    done(std::vector<sign_in::Cookie>{});
  }
  std::size_t looked_at() {
    std::lock_guard lock(mutex_);
    return looked_.size();
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> looked_;
  bool ended_ = false;
};

TEST_F(BoundedRequests, AQuickRequestIsAnsweredWhileManySignInWindowsWait) {
  auto windows = std::make_shared<OpenWindows>();
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  context->sign_in = [windows](core::Handle, SignIn request) -> asio::awaitable<std::expected<json, std::string>> {
    auto step = sign_in::parse_sign_in(request.request);
    if (!step) co_return std::unexpected(step.error());
    co_return co_await sign_in::answer(windows, std::move(*step), sign_in::Timing{std::chrono::milliseconds(20)});
  };
  attach::serve_role(app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(testsupport::system_role_attached(*standin_));

  // More waits than the blocking pool has threads, each already looking at its window.
  constexpr int waits = 200;
  for (int id = 1; id <= waits; ++id)
    push({{"id", id}, {"kind", "signIn.wait"}, {"window", "sign-in-" + std::to_string(id)},
          {"cookies", {"sid"}}, {"url", "https://mail.example.com/"}, {"withinMs", 600'000}});
  ASSERT_TRUE(testsupport::eventually([&] { return windows->looked_at() == waits; }, 60s));

  push(json::parse(R"({"id": 1000, "kind": "system.call", "service": "quick", "tool": "now"})"));
  ASSERT_TRUE(answered(1000));
  EXPECT_EQ(answers().size(), 1u);  // only the quick one: every sign-in still waits

  // Each wait still ends once its window does.
  windows->close_all();
  ASSERT_TRUE(testsupport::eventually([&] { return answers().size() == waits + 1; }, 60s));
  for (const auto& answer : answers()) {
    if (answer["id"] != 1000) {
      EXPECT_EQ(answer["result"], json({{"closed", true}})) << answer.dump();
    }
  }
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST_F(BoundedRequests, AnswersTheEngineDoesNotTakeWaitInABoundedQueue) {
  // Answers time out after 5 s here, so the ones on their way make room soon after the engine
  // takes answers again.
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  runtime::Runtime rt(2);
  core::Handle own = testsupport::test_handle(rt);
  own.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 5s, 5s));
  ASSERT_TRUE(standin_->control({{"rules", {{"shell.answer", {{"delay_ms", 3'600'000}}}}}}));
  attach::serve_role(own, "system", [] {}, system_handler(own, context), 50ms);
  ASSERT_TRUE(testsupport::system_role_attached(*standin_));

  const std::size_t before = open_descriptors();
  const std::size_t requests = answer_bounds.sending + answer_bounds.waiting + 500;
  testing::internal::CaptureStderr();
  for (std::size_t id = 1; id <= requests; ++id)
    push({{"id", id}, {"kind", "system.call"}, {"service", "quick"}, {"tool", "now"}});
  const bool all_in = testsupport::eventually([] { return answers_in_flight() == 0; }, 120s);
  const std::size_t during = open_descriptors();
  const std::size_t taken = answers().size();
  ASSERT_TRUE(standin_->control({{"rules", {{"shell.answer", {{"result", nullptr}}}}}}));
  // The queued answers go once the ones on their way have timed out.
  const bool drained = testsupport::eventually(
      [&] { return answers().size() >= answer_bounds.sending + answer_bounds.waiting; }, 120s);
  rt.stop();
  const std::string told = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(all_in);
  EXPECT_LE(during, before + answer_bounds.sending + 16);
  EXPECT_LE(taken, answer_bounds.sending);
  ASSERT_TRUE(drained);
  std::size_t full_lines = 0;
  for (std::size_t at = told.find("the engine is not taking answers"); at != std::string::npos;
       at = told.find("the engine is not taking answers", at + 1))
    ++full_lines;
  EXPECT_EQ(full_lines, 1u) << told.substr(0, 2000);
}

}  // namespace
