#pragma once
// Drives the stand-in engine (tools/standin/tovra_standin.py) from tests: starts it on an app
// home, reads what it logged, scripts it through its control socket and stops it.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

class StandIn {
 public:
  struct Options {
    std::filesystem::path home;
    nlohmann::json config = nlohmann::json::object();  // written to <home>/standin.json
  };

  // Spawns the stand-in on the home and waits (at most `ready_limit`) until its engine socket
  // accepts connections.
  static std::expected<StandIn, std::string> start(Options options,
                                                   std::chrono::milliseconds ready_limit = std::chrono::seconds(60));

  StandIn(StandIn&& other) noexcept;
  StandIn& operator=(StandIn&& other) noexcept;
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn();  // shutdown() and reap

  std::filesystem::path socket_path() const;
  std::filesystem::path control_path() const;
  const std::filesystem::path& home() const { return home_; }
  pid_t pid() const { return pid_; }

  // <home>/standin-requests.jsonl, one parsed entry per complete line.
  std::vector<nlohmann::json> requests() const;
  // Polls the request log until `pred` holds; false when `limit` passes first.
  bool wait_for(std::function<bool(const std::vector<nlohmann::json>&)> pred,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // Sends one control command and gives its reply line, parsed.
  std::expected<nlohmann::json, std::string> control(const nlohmann::json& command);

  // Writes "shutdown\n" to its standard input and waits for it to end (killing it after
  // `limit`). Gives its exit code, or a text describing how it ended otherwise. Idempotent:
  // later calls give the first outcome again.
  std::expected<int, std::string> shutdown(std::chrono::milliseconds limit = std::chrono::seconds(10));

  static std::filesystem::path script();  // TOVRA_STANDIN_SCRIPT

 private:
  StandIn() = default;
  void release();

  std::filesystem::path home_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::expected<int, std::string> outcome_ = std::unexpected(std::string("not stopped"));
};

// A fresh 0700 folder with a short name under /tmp (Unix socket paths must stay under 108
// bytes). Empty when it cannot be made.
std::filesystem::path make_temp_home();

}  // namespace testsupport
