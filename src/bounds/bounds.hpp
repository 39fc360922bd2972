#pragma once
// The main window's place and size: recorded on every move and resize, saved once the window has
// been still for a moment, put back at start where a monitor shows enough of it.

#include "core/handle.hpp"
#include "window_state/shell_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace bounds {

using window_state::Bounds;

// Managed state: the generation of the last recorded change; a save only writes when no later
// change was recorded in the meantime.
class BoundsSaves {
 public:
  std::uint64_t bump() { return generation_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint64_t current() const { return generation_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

inline constexpr std::chrono::milliseconds save_delay{300};
inline constexpr double min_overlap = 100;

struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;
};

// The first monitor (in the order given) that the bounds overlap by at least 100 on both axes.
std::optional<std::size_t> monitor_for(const Bounds& bounds, const std::vector<Monitor>& monitors);

// The share of the work area a first window may take with its bars: room is left for panels the
// display server does not tell of (Wayland reports the whole monitor as its work area).
inline constexpr double first_share = 0.9;

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The first window's content size (no stored bounds): the configured size, made smaller where it
// and its bars (`bars`: what the window adds around its content) would take more than
// `first_share` of the work area, but never below the configured minimum.
Size first_size(Size configured, Size minimum, Size bars, const Monitor& work_area);

// Stores the bounds in the window store and starts one debounced save. Nothing happens without a
// store yet; the store's failure is the result.
std::expected<void, std::string> record(const core::Handle& app, const Bounds& bounds,
                                        std::chrono::milliseconds delay = save_delay);

// The debounced save: after `delay`, writes window.json unless a later change was recorded.
asio::awaitable<void> save_later(core::Handle app, std::uint64_t generation, std::chrono::milliseconds delay);

}  // namespace bounds
