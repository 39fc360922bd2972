#include "network/network.hpp"

#include "attach/attach.hpp"
#include "life_app.hpp"

#include <gtest/gtest.h>

#include <mutex>

using nlohmann::json;

namespace {

// Path and wake sources driven by the test.
struct ScriptedSources {
  std::mutex mutex;
  std::optional<network::Reporter> paths;
  std::optional<network::Reporter> wakes;

  // The two callbacks hold `this`, so the object has to outlive any call to them. They are run
  // before watch_network_with returns, as the tests use the reporters right after it.
  network::Sources sources() {
    return {.watch_paths =
                [this](network::Reporter r) {
                  std::lock_guard l(mutex);
                  paths = r;
                },
            .watch_wakes =
                [this](network::Reporter r) {
                  std::lock_guard l(mutex);
                  wakes = r;
                }};
  }
};

TEST(NetworkReporting, ScriptedChangesReachTheEngineInOrderAndReattachReports) {
  lifetest::LifeApp life;
  ScriptedSources script;
  auto on_attach = network::watch_network_with(life.app, script.sources());
  ASSERT_TRUE(script.paths && script.wakes);

  script.wakes->woke();  // before the first path update: nothing to say
  script.paths->path(true);
  ASSERT_TRUE(life.wait_count("shell.network", 1));

  // Attaching the role calls on_attach, which reports the current state again although it has not
  // changed. That is the second report.
  attach::serve_role(
      life.app, "system", on_attach, [](std::optional<json>) {}, std::chrono::milliseconds(50));
  // Waiting here fixes the place of the attach report; the changes below could otherwise get ahead
  // of it.
  ASSERT_TRUE(life.wait_count("shell.network", 2));

  script.paths->path(true);  // same outcome: nothing
  script.paths->path(false);
  script.paths->path(true);
  script.paths->path(false);
  script.wakes->woke();
  ASSERT_TRUE(life.wait_count("shell.network", 6));

  // Ends only the stream of this role. The role then attaches again, which gives the seventh
  // report: the last state, without the wake.
  json end = {{"end", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}}}};
  ASSERT_TRUE(life.standin.control(end));
  ASSERT_TRUE(life.wait_count("shell.network", 7));

  // In order: the first path update, the attach, three path changes, the wake while offline, and
  // the second attach. The repeated path(true) has no entry.
  const std::vector<json> expected = {
      {{"online", true}},  {{"online", true}},  {{"online", false}},
      {{"online", true}},  {{"online", false}}, {{"online", false}, {"woke", true}},
      {{"online", false}},
  };
  EXPECT_EQ(life.params_of("shell.network"), expected);
  for (const auto& entry : life.standin.requests()) {
    if (entry.value("method", "") != "shell.network") continue;
    EXPECT_FALSE(entry["fromWindow"].get<bool>());
    EXPECT_FALSE(entry["timed"].get<bool>());
  }
}

TEST(NetworkReporting, AFailedReportIsDroppedAndTheNextOnesStillGo) {
  // The rules in the array are used call by call, so the first report is refused with "busy" and
  // the second is accepted.
  json config = {{"rules", {{"shell.network", json::array({{{"error", {{"message", "busy"}}}}, json::object()})}}}};
  lifetest::LifeApp life(config);
  ScriptedSources script;
  network::watch_network_with(life.app, script.sources());

  testing::internal::CaptureStderr();
  script.paths->path(false);
  script.paths->path(true);
  script.wakes->woke();
  ASSERT_TRUE(life.wait_count("shell.network", 3));
  // The refused report appears once and is not sent again, and the wake still carries the newest
  // path state.
  const std::vector<json> expected = {{{"online", false}}, {{"online", true}}, {{"online", true}, {"woke", true}}};
  EXPECT_EQ(life.params_of("shell.network"), expected);
  // The failure line is written once the first answer is read; the third report waited for it.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to tell the engine about the network: busy"),
            std::string::npos);
}

}  // namespace
