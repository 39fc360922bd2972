#pragma once
// The "system" role as the role tests drive it: served over the stand-in engine, requests pushed
// by the stand-in, answers read back from its log.

#include "core/handle.hpp"
#include "runtime/runtime.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "system/role/system.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// True once the stand-in counts one subscriber of the role.
bool system_role_attached(StandIn& standin);

// Serves the role with `context` and waits until the stand-in has it.
bool serve_system_role(const core::Handle& app, StandIn& standin,
                       std::shared_ptr<const system_requests::Context> context);

// Pushes one request and gives the params of its "shell.answer" without the id; null when the
// push was not delivered or no answer came within `limit`.
nlohmann::json ask_system_role(StandIn& standin, const nlohmann::json& params,
                               std::chrono::milliseconds limit = std::chrono::seconds(60));

// A "confirm" question as the engine asks one: no pictures, ten minutes to answer.
inline nlohmann::json confirm_question(const nlohmann::json& id, const std::string& asking = "a",
                                       const std::string& yes = "y", const std::string& no = "n") {
  return {{"id", id},
          {"kind", "confirm"},
          {"asking", asking},
          {"detail", "b"},
          {"yes", yes},
          {"no", no},
          {"pictures", nlohmann::json::array()},
          {"withinMs", 600'000},
          {"token", "t"}};
}

// A role test's fixture: a stand-in engine in a fresh home, an app handle whose engine client
// reaches it with the given call and connect limits, and what the stand-in logged.
class SystemRoleTest : public ::testing::Test {
 protected:
  explicit SystemRoleTest(std::chrono::milliseconds call_limit = std::chrono::seconds(2),
                          std::chrono::milliseconds connect_limit = std::chrono::seconds(5))
      : call_limit_(call_limit), connect_limit_(connect_limit) {}
  void SetUp() override;
  void TearDown() override;

  bool attached() { return system_role_attached(*standin_); }
  // Pushes one request to the role; a push the stand-in did not deliver fails the test.
  void push(const nlohmann::json& params);
  // The params of every call of `method` the stand-in took, in order.
  std::vector<nlohmann::json> logged(const std::string& method);
  std::vector<nlohmann::json> answers_for(const nlohmann::json& id);
  // Waits until a "shell.answer" with this id came.
  bool answered(const nlohmann::json& id);

  runtime::Runtime rt_{2};
  core::Handle app_ = test_handle(rt_);
  std::filesystem::path home_;
  std::optional<StandIn> standin_;

 private:
  std::chrono::milliseconds call_limit_;
  std::chrono::milliseconds connect_limit_;
};

}  // namespace testsupport
