/*
 * Records the wall-clock time of each start-up step in atomic slots.
 */
#include "platform/start_marks.hpp"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

std::atomic<double> marks[static_cast<int>(StartMark::count)]{};

}  // namespace

void mark_start(StartMark mark) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  double expected = 0;
  // Succeeds only while the slot is still 0, so later calls leave the first time standing.
  marks[static_cast<int>(mark)].compare_exchange_strong(
      expected, static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6);
}

double start_mark_ms(StartMark mark) { return marks[static_cast<int>(mark)].load(); }

}  // namespace platform
