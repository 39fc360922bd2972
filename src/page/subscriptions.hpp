#pragma once
// The page's open engine subscriptions, by id and by web view, so that a reloaded or closed web
// view's subscriptions end.

#include "app/guarded.hpp"
#include "runtime/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace page {

// One open page subscription: the label of the web view that opened it and its forwarding task.
struct Pump {
  std::string label;
  runtime::TaskHandle task;
  // Set before the task is aborted, so that an ending task knows it was stopped, not ended.
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

  void stop() const {
    stopped->store(true);
    task.abort();
  }
};

class Subscriptions {
 public:
  // 1, 2, 3, ...: never the same id twice in one process.
  std::uint64_t next_id() { return counter_.fetch_add(1) + 1; }

  // Under the table's lock: `start` either gives the pump to enter under `id` or a refusal.
  std::expected<void, std::string> track(std::uint64_t id, const std::function<std::expected<Pump, std::string>()>& start);
  // The removed pump, if the table had one under `id`; the caller stops it.
  std::expected<std::optional<Pump>, std::string> untrack(std::uint64_t id);
  // Removes and stops every pump of the web view `label`.
  std::expected<void, std::string> stop_all_of(std::string_view label);
  // How many are open (for tests and diagnostics).
  std::expected<std::size_t, std::string> count() const;

  void poison_for_test();

 private:
  std::atomic<std::uint64_t> counter_{0};
  mutable app::Guarded<std::map<std::uint64_t, Pump>> table_;
};

}  // namespace page
