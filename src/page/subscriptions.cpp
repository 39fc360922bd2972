/*
 * Keeps the running pumps in one locked table and bounds their number through a separate count of
 * places. The two are independent: removing a pump from the table does not itself give a place
 * back, which happens when the last owner of the Place lets go. `untrack` hands its pump out still
 * running, while `stop_all_of` stops what it removes.
 */
#include "page/subscriptions.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>

namespace page {

std::expected<void, std::string> Subscriptions::track(std::uint64_t id,
                                                      const std::function<std::expected<Pump, std::string>()>& start) {
  // Two results are nested: the outer failure comes from the table itself, the inner one from
  // `start`. As `start` runs under the lock, a pump that ends at once cannot be untracked before
  // it is entered.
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
  // A soft limit of 1024 keeps 256 and leaves 768. At 512 a quarter is only 128, so the minimum of
  // 256 applies and 256 are left.
  const std::size_t reserve = std::max(min_descriptor_reserve, soft / descriptor_reserve_share);
  // At or below the reserve the answer is 0, with which `Places::take` refuses every request; the
  // test also keeps the unsigned subtraction from wrapping.
  return soft > reserve ? soft - reserve : 0;
}

}  // namespace

std::expected<std::shared_ptr<Subscriptions::Place>, std::string> Subscriptions::take_place(const std::string& label) {
  return places_.take(label, descriptors_for_subscriptions(), no_descriptors_left);
}

std::size_t Subscriptions::places() const { return places_.held(); }

void Subscriptions::poison_for_test() {
  try {
    (void)table_.with([](std::map<std::uint64_t, Pump>&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace page
