#pragma once
// An app handle on a real runtime whose engine client talks to a stand-in engine, with short
// waits so failures show quickly.

#include "core/handle.hpp"
#include "rpc/engine_client.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lifetest {

struct LifeApp {
  explicit LifeApp(nlohmann::json config = nlohmann::json::object())
      : home(testsupport::make_temp_home()),
        standin(start(home, std::move(config))),
        app(runtime, [](std::function<void()> work) { work(); }) {
    app.manage(std::make_shared<rpc::EngineClient>(standin.socket_path(), std::chrono::seconds(2),
                                                   std::chrono::seconds(5), std::chrono::milliseconds(20)));
  }
  ~LifeApp() {
    standin.shutdown();
    runtime.stop();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // The params of every logged request of `method`, in arrival order.
  std::vector<nlohmann::json> params_of(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const auto& entry : standin.requests())
      if (entry.value("method", "") == method) out.push_back(entry.value("params", nlohmann::json()));
    return out;
  }
  // True once at least `count` requests are logged, so a larger number passes too; a test that
  // needs an exact number checks params_of afterwards.
  bool wait_count(const std::string& method, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    return standin.wait_for(
        [&](const std::vector<nlohmann::json>& entries) {
          std::size_t seen = 0;
          for (const auto& entry : entries) seen += entry.value("method", "") == method;
          return seen >= count;
        },
        limit);
  }

  std::filesystem::path home;
  testsupport::StandIn standin;
  runtime::Runtime runtime;
  core::Handle app;

 private:
  static testsupport::StandIn start(const std::filesystem::path& home, nlohmann::json config) {
    auto started = testsupport::StandIn::start({home, std::move(config)});
    if (!started) {
      ADD_FAILURE() << "stand-in did not start: " << started.error();
      std::abort();
    }
    return std::move(*started);
  }
};

}  // namespace lifetest
