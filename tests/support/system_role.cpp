#include "support/system_role.hpp"

#include "support/async.hpp"

namespace testsupport {

using nlohmann::json;
using namespace std::chrono_literals;

bool system_role_attached(StandIn& standin) {
  return eventually([&] {
    auto reply = standin.control({{"subscribers", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}}}});
    return reply && reply->value("count", 0) == 1;
  });
}

bool serve_system_role(const core::Handle& app, StandIn& standin,
                       std::shared_ptr<const system_requests::Context> context) {
  attach::serve_role(app, "system", [] {}, system_requests::system_handler(app, std::move(context)), 50ms);
  return system_role_attached(standin);
}

json ask_system_role(StandIn& standin, const json& params, std::chrono::milliseconds limit) {
  const json id = params.value("id", json());
  auto sent = standin.control({{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", params}}}});
  if (!sent || (*sent)["sent"] != 1) return nullptr;
  json answer;
  const bool came = standin.wait_for(
      [&](const std::vector<json>& entries) {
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

}  // namespace testsupport
