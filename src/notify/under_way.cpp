/*
 * Holds one set entry for each click in progress; the returned pointer's deleter removes it.
 */
#include "notify/under_way.hpp"

#include <utility>

namespace notify {

UnderWay::UnderWay(std::size_t limit) : limit_(limit), table_(std::make_shared<Table>()) {}

std::expected<std::shared_ptr<void>, UnderWay::Refused> UnderWay::take(const std::string& what) {
  std::lock_guard lock(table_->mutex);
  // Tested before the limit, so a repeated click is not counted as dropped.
  if (table_->clicked.contains(what)) return std::unexpected(Refused::same_click);
  if (table_->clicked.size() >= limit_) {
    ++table_->dropped;
    return std::unexpected(Refused::too_many);
  }
  auto at = table_->clicked.insert(what).first;
  // A null shared_ptr still runs its deleter. It owns the table, so a place may outlive the
  // UnderWay.
  return std::shared_ptr<void>(nullptr, [table = table_, at](void*) {
    std::lock_guard lock(table->mutex);
    table->clicked.erase(at);
  });
}

std::size_t UnderWay::take_dropped() {
  std::lock_guard lock(table_->mutex);
  return std::exchange(table_->dropped, 0);
}

std::size_t UnderWay::size() const {
  std::lock_guard lock(table_->mutex);
  return table_->clicked.size();
}

}  // namespace notify
