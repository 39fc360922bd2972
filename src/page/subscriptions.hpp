#pragma once
// The page's open engine subscriptions, by id and by web view, so that a reloaded or closed web
// view's subscriptions end.

#include "core/guarded.hpp"
#include "page/places.hpp"
#include "runtime/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// How many subscriptions one web view may hold, opening or open (a page holds a few dozen), and
// the share of the process's open-file limit kept for calls and answers: page subscriptions as a
// whole may use the rest.
inline constexpr std::size_t max_per_view = 1000;
inline constexpr std::size_t descriptor_reserve_share = 4;  // a quarter of the limit, at least 256
inline constexpr std::size_t min_descriptor_reserve = 256;

inline const std::string too_many_subscriptions = "The window has too many engine subscriptions open.";
inline const std::string no_descriptors_left =
    "The window cannot open more engine subscriptions: the app keeps its remaining open files for calls.";

// Events of one page subscription on their way to the page (handed over, not yet taken): past
// either bound the subscription's stream is not read until the page catches up. Events reach the
// page in batches (page/outbox), so the count leaves room for a batch gathering while others are
// on their way.
struct EventsOnTheirWay {
  std::size_t items = 8192;
  std::size_t bytes = std::size_t{16} << 20;
};
inline constexpr EventsOnTheirWay events_on_their_way{};

class Subscriptions {
 public:
  explicit Subscriptions(EventsOnTheirWay events = events_on_their_way) : events(events) {}
  // The bound on each subscription's events on their way.
  const EventsOnTheirWay events;

  // A place for one subscription of the web view `label`, held while it opens and runs.
  using Place = Places::Place;
  // Refused when the web view holds `max_per_view` already, or when page subscriptions would eat
  // into the descriptors kept for calls and answers.
  std::expected<std::shared_ptr<Place>, std::string> take_place(const std::string& label);
  // Places held now, by all web views.
  std::size_t places() const;

  // 1, 2, 3, ...: never the same id twice in one process.
  std::uint64_t next_id() { return counter_.fetch_add(1) + 1; }

  // Under the table's lock: `start` either gives the pump to enter under `id` or a refusal.
  std::expected<void, std::string> track(std::uint64_t id,
                                         const std::function<std::expected<Pump, std::string>()>& start);
  // The removed pump, if the table had one under `id`; the caller stops it.
  std::expected<std::optional<Pump>, std::string> untrack(std::uint64_t id);
  // Removes and stops every pump of the web view `label`.
  std::expected<void, std::string> stop_all_of(std::string_view label);
  // How many are open (for tests and diagnostics).
  std::expected<std::size_t, std::string> count() const;

  void poison_for_test();

 private:
  std::atomic<std::uint64_t> counter_{0};
  Places places_{max_per_view, too_many_subscriptions};
  mutable core::Guarded<std::map<std::uint64_t, Pump>> table_;
};

}  // namespace page
