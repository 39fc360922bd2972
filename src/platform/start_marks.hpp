#pragma once

#include <cstddef>
#include <iterator>

// When the steps of this start happened, in milliseconds since the epoch (0 until then): read by
// the test control's "state" for the start-up benchmark. Each mark is kept once, the first time.
namespace platform {

enum class StartMark {
  main,
  display_open,
  home_decided,
  page_asked,
  registered,
  ready,
  window_shown,
  load_started,
  set_up_done,
  count
};

// Each mark's name in the test control's "state" (`<name>_ms`), by the enum's order.
inline constexpr const char* start_mark_names[] = {"main",  "display_open", "home_decided", "page_asked", "registered",
                                                   "ready", "window_shown", "load_started", "set_up_done"};
static_assert(std::size(start_mark_names) == static_cast<std::size_t>(StartMark::count));

void mark_start(StartMark mark);
double start_mark_ms(StartMark mark);

}  // namespace platform
