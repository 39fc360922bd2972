/*
 * Keeps, for each thread separately, when its request must end, who serves work during its
 * blocking calls and whether that is allowed now. Scope objects save the outer value and put it
 * back, so they nest and must end in reverse order. blocking() asks may_serve_beside and then
 * either calls directly or goes through run_beside, which moves the call to a pool thread.
 */
#include "eds/calls.hpp"

#include "eds/eds.hpp"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace eds {

namespace {

thread_local std::optional<Clock::time_point> request_due;
thread_local Beside* beside = nullptr;
thread_local int nothing_beside = 0;
thread_local int serving = 0;
// The last waits of this thread that were not the data server's, oldest first.
thread_local int unhurried_depth = 0;
thread_local std::deque<std::pair<Clock::time_point, Clock::time_point>> unhurried_spans;

// The threads blocking calls run on while their caller serves beside them: GLib's shared ones,
// kept for reuse.
GThreadPool* call_threads() {
  static GThreadPool* pool = g_thread_pool_new(
      [](gpointer data, gpointer) {
        auto* call = static_cast<std::function<void()>*>(data);
        (*call)();
        delete call;
      },
      nullptr, -1, FALSE, nullptr);
  return pool;
}

}  // namespace

RequestTime::RequestTime(std::optional<Clock::time_point> due) : outer_(request_due) { request_due = due; }
RequestTime::~RequestTime() { request_due = outer_; }
std::optional<Clock::time_point> RequestTime::due() { return request_due; }

Unhurried::Unhurried() : outer_(request_due), began_(Clock::now()) {
  request_due.reset();
  ++unhurried_depth;
}
Unhurried::~Unhurried() {
  const auto now = Clock::now();
  request_due = outer_;
  // A request due at 12 s whose wait ends at 30 s is now due at 40 s with a 10 s limit; a later
  // due time stays.
  if (request_due) request_due = std::max(*request_due, now + call_limit());
  // Only the outermost wait is recorded, so nested ones are not counted twice.
  if (--unhurried_depth > 0) return;
  unhurried_spans.emplace_back(began_, now);
  if (unhurried_spans.size() > 64) unhurried_spans.pop_front();
}

Clock::duration unhurried_since(Clock::time_point since) {
  Clock::duration total{0};
  for (const auto& [began, ended] : unhurried_spans)
    if (ended > since) total += ended - std::max(began, since);
  return total;
}

ServedBeside::ServedBeside(Beside& served) : outer_(beside) { beside = &served; }
ServedBeside::~ServedBeside() { beside = outer_; }

NothingBeside::NothingBeside() { ++nothing_beside; }
NothingBeside::~NothingBeside() { --nothing_beside; }

bool serving_beside() { return serving > 0; }

namespace detail {

bool may_serve_beside() { return beside && nothing_beside == 0 && serving == 0; }

void run_beside(const std::function<void()>& call) {
  Beside* waiting = beside;
  auto done = std::make_shared<bool>(false);
  // The pool thread has its own thread-locals, so the waiting side is captured here. `call` may be
  // captured by reference because run_beside returns only after it ended.
  auto* job = new std::function<void()>([&call, waiting, done] {
    call();
    waiting->finish([&] { *done = true; });
  });
  ++serving;
  g_thread_pool_push(call_threads(), job, nullptr);
  waiting->wait([&] { return *done; });
  --serving;
}

}  // namespace detail

}  // namespace eds
