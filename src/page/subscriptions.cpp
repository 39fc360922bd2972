#include "page/subscriptions.hpp"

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

void Subscriptions::poison_for_test() {
  try {
    (void)table_.with([](std::map<std::uint64_t, Pump>&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace page
