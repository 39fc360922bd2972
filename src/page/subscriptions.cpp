#include "page/subscriptions.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>

namespace page {

std::expected<void, std::string> Subscriptions::track(std::uint64_t id,
                                                       const std::function<std::expected<Pump, std::string>()>& start) {
  auto outcome = table_.with([&](std::map<std::uint64_t, Pump>& table) -> std::expected<void, std::string> {
    auto pump = start();
    if (!pump) return std::unexpected(pump.error());
    table.emplace(id, std::move(*pump));
    return {};
  });
  if (!outcome) return std::unexpected(outcome.error());
  return *outcome;
}

std::expected<std::optional<Pump>, std::string> Subscriptions::untrack(std::uint64_t id) {
  return table_.with([&](std::map<std::uint64_t, Pump>& table) -> std::optional<Pump> {
    auto node = table.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
}

std::expected<void, std::string> Subscriptions::stop_all_of(std::string_view label) {
  return table_.with([&](std::map<std::uint64_t, Pump>& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (it->second.label == label) {
        it->second.stop();
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  });
}

std::expected<std::size_t, std::string> Subscriptions::count() const {
  return table_.with([](std::map<std::uint64_t, Pump>& table) { return table.size(); });
}

namespace {

// Descriptors page subscriptions may use in all: the soft open-file limit less the reserve.
std::size_t descriptors_for_subscriptions() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto soft = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::max(min_descriptor_reserve, soft / descriptor_reserve_share);
  return soft > reserve ? soft - reserve : 0;
}

}  // namespace

std::expected<std::shared_ptr<Subscriptions::Place>, std::string> Subscriptions::take_place(const std::string& label) {
  std::lock_guard lock(places_->mutex);
  auto it = places_->by_view.find(label);
  if (it != places_->by_view.end() && it->second >= max_per_view) return std::unexpected(too_many_subscriptions);
  if (places_->total >= descriptors_for_subscriptions()) return std::unexpected(no_descriptors_left);
  ++places_->by_view[label];
  ++places_->total;
  return std::make_shared<Place>(places_, label);
}

std::size_t Subscriptions::places() const {
  std::lock_guard lock(places_->mutex);
  return places_->total;
}

Subscriptions::Place::~Place() {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->by_view.find(label_);
  if (it != counts_->by_view.end() && --it->second == 0) counts_->by_view.erase(it);
  --counts_->total;
}

void Subscriptions::poison_for_test() {
  try {
    (void)table_.with([](std::map<std::uint64_t, Pump>&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace page
