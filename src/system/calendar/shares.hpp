#pragma once
// A calendar store's long work split among the processors: a first load's reading and record
// making, a burst of changes' parsing.

#include "system/processors.hpp"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace system_requests::calendar::data_server {

// How many shares a first load's work on `count` items is split into, one thread each: every
// processor the app may use, at most four; below 512 items a thread is not worth it.
inline std::size_t shares_for(std::size_t count) {
  return std::clamp<std::size_t>(count / 512, 1, std::min(processors_allowed(), 4u));
}
// Runs `work(share, from, to)` for each of `shares` shares of `count` items, the first on this
// thread, and returns once all are done.
template <class Work>
void in_shares(std::size_t count, std::size_t shares, const Work& work) {
  const std::size_t each = (count + shares - 1) / shares;
  const auto run = [&](std::size_t t) { work(t, std::min(count, t * each), std::min(count, (t + 1) * each)); };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < shares; ++t) helpers.emplace_back(run, t);
  run(0);
}

}  // namespace system_requests::calendar::data_server
