#include "page_calls.hpp"

#include "page/commands.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int calls = 5000;
constexpr auto answered_after = 8s;

struct Outcomes {
  std::atomic<int> refused{0}, answered{0}, failed{0};
};

}  // namespace

double pending_page_calls(const core::Handle& app, const std::filesystem::path& control, const flood::Sample& rest) {
  // Set before the burst is posted, so that the calls meet the delay; 8s / 1ms gives a delay_ms of
  // 8000.
  flood::control(control, {{"rules", {{"flood.wait", {{"delay_ms", answered_after / 1ms}, {"result", 1}}}}}});
  // Shared with the callbacks because the loop below can give up after 68 s, and a late answer
  // must still find its counters alive.
  auto outcomes = std::make_shared<Outcomes>();
  // All in one turn of the main thread, as a page's burst of messages comes.
  app.on_main([app, outcomes] {
    for (int i = 0; i < calls; ++i)
      page::command_handler(app, page::Caller{"main", 1}, "engine_call", {{"method", "flood.wait"}},
                            [outcomes](page::Outcome outcome) {
                              if (outcome.ok)
                                ++outcomes->answered;
                              else if (outcome.value == page::too_many_calls)
                                ++outcomes->refused;
                              else
                                ++outcomes->failed;
                            });
  });
  // Starting from the resting sample keeps the ratio from falling below 1.
  flood::Sample peak = rest;
  const auto started = Clock::now();
  auto& held = app.state<page::Calls>();
  // Sampled until every call is answered (or refused), whatever took longest.
  while (Clock::now() - started < answered_after + 60s) {
    const flood::Sample now = flood::sample();
    peak.rss_mib = std::max(peak.rss_mib, now.rss_mib);
    peak.threads = std::max(peak.threads, now.threads);
    peak.files = std::max(peak.files, now.files);
    // With 4,000 answered and 1,000 refused the sum is 5000, yet sampling goes on until held() is
    // 0 too.
    if (outcomes->refused + outcomes->answered + outcomes->failed == calls && held.held() == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  const double ratio = peak.rss_mib / rest.rss_mib;
  std::printf(
      "%d pending page calls: %d refused at once, %d answered after %lld s, %d failed in %.1f s; peak RSS "
      "%.1f MiB (%.2f x at rest), %ld threads, %ld open files\n",
      calls, outcomes->refused.load(), outcomes->answered.load(), static_cast<long long>(answered_after / 1s),
      outcomes->failed.load(), std::chrono::duration<double>(Clock::now() - started).count(), peak.rss_mib, ratio,
      peak.threads, peak.files);
  std::fflush(stdout);
  return ratio;
}
