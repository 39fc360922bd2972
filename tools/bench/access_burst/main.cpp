// A burst of "system.access" requests for calendar, each answered as the system role answers it
// (a task that runs the answer on the blocking pool), all at once. Prints how many answered
// "not_asked", and the process's threads and open files before, at the peak and afterwards.

#include "../common/store_folder.hpp"
#include "core/handle.hpp"
#include "runtime/runtime.hpp"
#include "system/role/system.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/sqlite.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace system_requests;

// Scans the kernel's status text for the line that begins "Threads:". Those are 8 characters, so
// substr(8) leaves the tab and the number, and stol skips the tab. Gives -1 if no such line is
// found.
long threads_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  return -1;
}

// Counts the entries of the descriptor folder. The descriptor opened to list that folder is
// counted too, in each reading alike, so differences between readings hold.
long open_files_now() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

}  // namespace

int main(int argc, char** argv) {
  stores::set_up_sqlite();  // as the app does first
  // Text that is no number gives 0 from atoi and is raised to 1: with no requests nothing would
  // fulfil all_done, and the wait below would not end.
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const auto home = bench::fresh_store_folder("burst");

  runtime::Runtime rt(2);
  core::Handle app(rt, [](std::function<void()> work) { work(); });
  const auto context = std::make_shared<const Context>(default_context());
  const long threads_before = threads_now();
  const long files_before = open_files_now();

  std::atomic<int> not_asked{0}, other{0}, done{0};
  std::atomic<long> peak_threads{threads_before}, peak_files{files_before};
  std::promise<void> all_done;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    SystemRequest request{Access{"calendar"}, static_cast<std::uint64_t>(i)};
    // The lambda captures nothing: what a coroutine needs after it suspends is passed as
    // parameters, which live in its frame. The counters and the promise go by reference, so main
    // must wait for all_done before they leave scope.
    runtime::spawn(app.executor(),
                   [](core::Handle app, SystemRequest request, std::shared_ptr<const Context> context,
                      std::atomic<int>& not_asked, std::atomic<int>& other, std::atomic<int>& done, int requests,
                      std::promise<void>& all_done) -> asio::awaitable<void> {
                     auto work = [app, request, context] {
                       return answer_request(app, confirm::Clock::now(), request, *context);
                     };
                     auto answer = co_await runtime::on_blocking_pool(app.blocking(), std::move(work));
                     // A missing answer counts as other, as does any different result.
                     if (answer && answer->value()["result"] == "not_asked")
                       ++not_asked;
                     else
                       ++other;
                     // Counted last, so both totals are complete once the promise is fulfilled.
                     // Each increment yields a different value, so just one coroutine sees the
                     // full number; a second set_value would throw.
                     if (++done == requests) all_done.set_value();
                   }(app, request, context, not_asked, other, done, requests, all_done));
  }
  auto finished = all_done.get_future();
  // Samples about every 5 ms, so a shorter spike can be missed.
  while (finished.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    peak_threads = std::max(peak_threads.load(), threads_now());
    peak_files = std::max(peak_files.load(), open_files_now());
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Idle pool threads may take a moment to leave.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("%d access requests for calendar in %.2f s: %d not_asked, %d other\n", requests, took, not_asked.load(),
              other.load());
  std::printf("threads: %ld before, %ld at the peak, %ld after\n", threads_before, peak_threads.load(), threads_now());
  std::printf("open files: %ld before, %ld at the peak, %ld after (one store connection stays open)\n", files_before,
              peak_files.load(), open_files_now());
  rt.stop();
  std::filesystem::remove_all(home);
  // One answer other than "not_asked" is enough for exit status 1.
  return other.load() == 0 ? 0 : 1;
}
