#include "support/system_role.hpp"

#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "system/stores/change_feed.hpp"

namespace testsupport {

using nlohmann::json;
using namespace std::chrono_literals;

bool system_role_attached(StandIn& standin) {
  return eventually([&] {
    // A failed control call or a reply without "count" only means another poll. Two subscribers do
    // not pass either: the count must be exactly 1.
    auto reply = standin.control({{"subscribers", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}}}});
    return reply && reply->value("count", 0) == 1;
  });
}

bool serve_system_role(const core::Handle& app, StandIn& standin,
                       std::shared_ptr<const system_requests::Context> context) {
  auto pace = system_requests::role_pace(app);
  attach::serve_role(
      app, "system", [] {}, system_requests::system_handler(pace.app, std::move(context)), 50ms, std::move(pace.busy));
  return system_role_attached(standin);
}

json ask_system_role(StandIn& standin, const json& params, std::chrono::milliseconds limit) {
  const json id = params.value("id", json());
  auto sent =
      standin.control({{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", params}}}});
  // Delivery to exactly one subscriber counts; 0 or 2 gives null at once, without waiting for an
  // answer.
  if (!sent || (*sent)["sent"] != 1) return nullptr;
  json answer;
  const bool came = standin.wait_for(
      [&](const std::vector<json>& entries) {
        // The log is searched from its start, so an id used before gives the older answer straight
        // away. Use a new id for each question.
        for (const auto& entry : entries)
          if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", json()) == id) {
            answer = entry["params"];
            return true;
          }
        return false;
      },
      limit);
  if (!came) return nullptr;
  answer.erase("id");
  return answer;
}

void SystemRoleTest::SetUp() {
  home_ = make_temp_home();
  auto started = StandIn::start({home_});
  ASSERT_TRUE(started) << started.error();
  standin_.emplace(std::move(*started));
  app_.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), call_limit_, connect_limit_));
}

void SystemRoleTest::TearDown() {
  // As the app does at its end: the stores' workers outlive this test's runtime.
  system_requests::stores::forget_subscribers();
  rt_.stop();
  standin_.reset();
  std::filesystem::remove_all(home_);
}

void SystemRoleTest::push(const json& params) {
  auto sent =
      standin_->control({{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", params}}}});
  // A fatal assertion leaves only this helper; the test body goes on after the call.
  ASSERT_TRUE(sent && (*sent)["sent"] == 1) << (sent ? sent->dump() : sent.error());
}

std::vector<json> SystemRoleTest::logged(const std::string& method) {
  std::vector<json> out;
  for (const auto& entry : standin_->requests())
    if (entry.value("method", "") == method) out.push_back(entry.value("params", json()));
  return out;
}

std::vector<json> SystemRoleTest::answers_for(const json& id) {
  std::vector<json> out;
  // Reads the log once, without waiting: call answered() first when the answer may still be on its
  // way.
  for (auto& answer : logged("shell.answer"))
    if (answer.contains("id") && answer["id"] == id) out.push_back(answer);
  return out;
}

bool SystemRoleTest::answered(const json& id) {
  return standin_->wait_for([&](const std::vector<json>& entries) {
    for (const auto& entry : entries)
      if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", json()) == id) return true;
    return false;
  });
}

}  // namespace testsupport
