#pragma once
// A calendar store's long work split among the processors: a first load's reading and record
// making, a burst of changes' parsing.

#include "system/processors.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace system_requests::ical {

// How many threads share a first load's work on `count` items: every processor the app may use,
// at most four; below 512 items a thread is not worth it.
inline std::size_t shares_for(std::size_t count) {
  return std::clamp<std::size_t>(count / 512, 1, std::min(processors_allowed(), 4u));
}
// The items go out in parts of this many: small enough that the threads end together, large
// enough that taking one costs nothing beside its work.
inline constexpr std::size_t part_size = 128;
inline std::size_t parts_of(std::size_t count) { return (count + part_size - 1) / part_size; }
// Runs `work(part, from, to)` for each part of `count` items on `threads` threads, this one among
// them, each taking the next part left rather than a fixed share: a thread slowed (by the data
// server working beside it, or by its fresh heap's first pages) leaves more to the others. Returns
// once all are done.
template <class Work>
void in_shares(std::size_t count, std::size_t threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t part = next++; part * part_size < count; part = next++)
      work(part, part * part_size, std::min(count, (part + 1) * part_size));
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  run();
}

}  // namespace system_requests::ical
