#include "attach/attach.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Seen {
  std::mutex mutex;
  int attaches = 0;
  std::vector<std::optional<json>> events;
};

class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::make_temp_home();
    auto started = testsupport::StandIn::start(
        {home_, json{{"rules", {{"shell.attach", {{"result", {{"anything", "ignored"}}}}}}}}});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    app_.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 2s, 2s));
  }
  void TearDown() override {
    standin_.reset();
    std::filesystem::remove_all(home_);
  }
  // Counts the shell.attach subscribers of one role. A failed control call gives -1, so it cannot
  // pass for a count.
  int subscribers(const std::string& role) {
    auto reply = standin_->control({{"subscribers", {{"method", "shell.attach"}, {"match", {{"role", role}}}}}});
    return reply ? reply->value("count", 0) : -1;
  }

  // Must stay above app_, which is built from it; members are destroyed in reverse order, so the
  // runtime goes last.
  runtime::Runtime rt_{2};
  core::Handle app_ = testsupport::test_handle(rt_);
  std::filesystem::path home_;
  std::optional<testsupport::StandIn> standin_;
};

TEST_F(RolesTest, AttachesHandsOverEventsInOrderAndAttachesAgainAfterTheStreamEnds) {
  // Shared with the callbacks, because the runtime belongs to the fixture and outlives this test's
  // locals.
  auto seen = std::make_shared<Seen>();
  attach::serve_role(
      app_, "capture",
      [seen] {
        std::lock_guard lock(seen->mutex);
        ++seen->attaches;
      },
      [seen](std::optional<json> event) {
        std::lock_guard lock(seen->mutex);
        seen->events.push_back(std::move(event));
      },
      50ms);

  ASSERT_TRUE(testsupport::eventually([&] { return subscribers("capture") == 1; }));
  ASSERT_TRUE(testsupport::eventually([&] {
    std::lock_guard lock(seen->mutex);
    return seen->attaches == 1;
  }));
  auto logged = standin_->requests();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0]["line"], R"({"id":1,"jsonrpc":"2.0","method":"shell.attach","params":{"role":"capture"}})");

  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(standin_->control(
        {{"push", {{"method", "shell.attach"}, {"match", {{"role", "capture"}}}, {"params", {{"n", n}}}}}}));
  // This line is not JSON. The expected list below has no entry for it between n = 3 and the end
  // of the stream.
  ASSERT_TRUE(standin_->control({{"push_raw", {{"method", "shell.attach"}, {"line", "skipped"}}}}));
  ASSERT_TRUE(standin_->control({{"end", {{"method", "shell.attach"}}}}));

  // The stream's end reaches the handler as nothing; then the role attaches again.
  ASSERT_TRUE(testsupport::eventually([&] {
    std::lock_guard lock(seen->mutex);
    return seen->attaches == 2;
  }));
  // Locked only after the wait, since the polled condition takes the same non-recursive mutex on
  // this thread.
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->events,
            (std::vector<std::optional<json>>{json{{"n", 1}}, json{{"n", 2}}, json{{"n", 3}}, std::nullopt}));
}

TEST_F(RolesTest, KeepsTryingWhileTheEngineRefusesAndAttachesOnceItAnswers) {
  ASSERT_TRUE(standin_->control({{"rules", {{"shell.attach", {{"error", {{"message", "Not now."}}}}}}}}));
  auto attaches = std::make_shared<std::atomic<int>>(0);
  attach::serve_role(
      app_, "updater", [attaches] { ++*attaches; }, [](std::optional<json>) {}, 20ms);
  ASSERT_TRUE(standin_->wait_for([](const std::vector<json>& log) {
    return std::count_if(log.begin(), log.end(),
                         [](const json& e) { return e.value("method", "") == "shell.attach"; }) >= 3;
  }));
  // Three refused requests have been logged by now, so the attach callback follows an accepted
  // request, not a sent one.
  EXPECT_EQ(attaches->load(), 0);
  // A null result counts as acceptance too.
  ASSERT_TRUE(standin_->control({{"rules", {{"shell.attach", {{"result", nullptr}}}}}}));
  ASSERT_TRUE(testsupport::eventually([&] { return attaches->load() == 1; }));
}

}  // namespace
