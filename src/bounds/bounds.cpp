/*
 * Chooses where and how large the window may be, and saves its bounds once changes stop. Each
 * record call stores the bounds at once, takes a new generation number and starts its own
 * save_later task. After the delay a task writes only if its number is still the current one, so a
 * burst of changes ends in one write by the last task.
 */
#include "bounds/bounds.hpp"

#include "runtime/runtime.hpp"
#include "window_state/store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bounds {

std::optional<std::size_t> monitor_for(const Bounds& b, const std::vector<Monitor>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    // Negative when the two don't meet. A window at x 1850, 800 wide, overlaps a monitor spanning
    // 0 to 1920 by 70, too little, so the next monitor is tried.
    const double across = std::min(b.x + b.width, m.x + m.width) - std::max(b.x, m.x);
    const double down = std::min(b.y + b.height, m.y + m.height) - std::max(b.y, m.y);
    if (across >= min_overlap && down >= min_overlap) return i;
  }
  return std::nullopt;
}

Size first_size(Size configured, Size minimum, Size bars, const Monitor& work_area) {
  auto fit = [](double wanted, double least, double bar, double room) {
    if (!(room > 0)) return wanted;  // a monitor that tells no area: the configured size
    // For room 1000, bar 40 and wanted 900 this gives 860; a minimum of 870 would win over that.
    return std::max(least, std::min(wanted, std::floor(room * first_share - bar)));
  };
  return {fit(configured.width, minimum.width, bars.width, work_area.width),
          fit(configured.height, minimum.height, bars.height, work_area.height)};
}

std::expected<void, std::string> record(const core::Handle& app, const Bounds& bounds,
                                        std::chrono::milliseconds delay) {
  auto* store = app.try_state<window_state::WindowStore>();
  if (!store) return {};
  if (auto stored = store->set_bounds(bounds); !stored) return stored;
  const std::uint64_t generation = app.state<BoundsSaves>().bump();
  runtime::spawn(app.executor(), save_later(app, generation, delay));
  return {};
}

asio::awaitable<void> save_later(core::Handle app, std::uint64_t generation, std::chrono::milliseconds delay) {
  if (!co_await runtime::sleep_for(delay)) co_return;
  if (app.state<BoundsSaves>().current() != generation) co_return;
  // A large window state takes a while to write (and waits for the file's first read): not on a
  // runtime worker, whose other tasks would wait.
  auto* store = &app.state<window_state::WindowStore>();
  auto saved = co_await runtime::on_blocking_pool(app.blocking(), [store] { return store->flush(); });
  if (saved && !*saved) std::fprintf(stderr, "failed to save window state: %s\n", saved->error().c_str());
}

}  // namespace bounds
