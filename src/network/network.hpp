#pragma once
// Network reporting: online, offline and wake changes told to the engine in order.

#include "attach/attach.hpp"
#include "core/handle.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace network {

// The last online state the shell knows: nothing before the first path update.
struct Network {
  std::optional<bool> online;

  // The change steps. Each gives the report to queue, if any.
  std::optional<nlohmann::json> attached() const;
  std::optional<nlohmann::json> path(bool now_online);
  std::optional<nlohmann::json> woke() const;
};

struct ReportQueue;

// The shared state with the sending end of the report queue. Copies share both.
class Reporter {
 public:
  explicit Reporter(std::shared_ptr<ReportQueue> queue) : queue_(std::move(queue)) {}

  // Runs a change step under the lock and queues its report while still holding it, so reports
  // keep the order of the changes they describe, whichever thread made them.
  void report(const std::function<std::optional<nlohmann::json>(Network&)>& change) const;

  void attached() const;
  void path(bool online) const;
  void woke() const;

 private:
  std::shared_ptr<ReportQueue> queue_;
};

// Where path and wake changes come from. Each watcher starts watching and keeps the reporter for
// the life of the process; the app uses the system's, tests drive their own.
struct Sources {
  std::function<void(Reporter)> watch_paths;
  std::function<void(Reporter)> watch_wakes;
};

// Sends the queued reports as "shell.network", one at a time, each after the previous one ended.
asio::awaitable<void> tell_in_order(core::Handle app, std::shared_ptr<ReportQueue> queue);

// Starts network reporting and gives the "system" role's on-attach step, which tells the engine the
// current online state again.
attach::OnAttach watch_network_with(const core::Handle& app, const Sources& sources);

}  // namespace network
