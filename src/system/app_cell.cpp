/*
 * One optional behind a mutex takes the first handle given, and readers get a copy, empty until
 * then.
 */
#include "system/app_cell.hpp"

#include <mutex>

namespace system_requests {

namespace {
std::mutex cell_mutex;
std::optional<core::Handle> cell;
}  // namespace

void keep_app(const core::Handle& app) {
  std::lock_guard lock(cell_mutex);
  if (!cell) cell = app;
}

std::optional<core::Handle> kept_app() {
  std::lock_guard lock(cell_mutex);
  return cell;
}

}  // namespace system_requests
