/*
 * Counts the processors in the affinity mask, or the hardware's when that read fails.
 */
#include "system/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace system_requests {

unsigned processors_allowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  // hardware_concurrency may return 0.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace system_requests
