#pragma once
// Calls to the data server as a store worker makes them.
//
// One request, one time limit: every call made for a request ends by the time the request must be
// answered (RequestTime), however many steps it takes (adding a time zone, then the write, then
// putting back what went in when the write failed).
//
// A hung data server holds a blocking call until its limit. Meanwhile the calling thread may serve
// other work (Beside): a store worker answers reads from its copy in memory, so a read never waits
// behind a write the data server holds up. The call then runs on a thread of its own.

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

namespace eds {

using Clock = std::chrono::steady_clock;

// While one lives, the calls of this thread end by `due` at the latest (none: no request, as for
// a store opening).
class RequestTime {
 public:
  explicit RequestTime(std::optional<Clock::time_point> due);
  ~RequestTime();
  RequestTime(const RequestTime&) = delete;
  RequestTime& operator=(const RequestTime&) = delete;

  // The time this thread's calls end by, if any.
  static std::optional<Clock::time_point> due();

 private:
  std::optional<Clock::time_point> outer_;
};

// A wait that is not the data server's (the person answering a question, a store reading every
// calendar at its opening): no request time runs while it lives, and afterwards the request has at
// least a full call limit again.
class Unhurried {
 public:
  Unhurried();
  ~Unhurried();
  Unhurried(const Unhurried&) = delete;
  Unhurried& operator=(const Unhurried&) = delete;

 private:
  std::optional<Clock::time_point> outer_;
  Clock::time_point began_;
};

// How long this thread has been in such waits since `since`: a request that waited behind one is
// not charged for it.
Clock::duration unhurried_since(Clock::time_point since);

// What a thread does while one of its calls waits on the data server.
class Beside {
 public:
  // Serves work until `done` says the call is over; `done` is asked under the thread's own lock.
  virtual void wait(const std::function<bool()>& done) = 0;
  // From the call's thread: runs `mark` under that lock and wakes the waiting thread. The caller
  // touches nothing of the waiting side once this returns.
  virtual void finish(const std::function<void()>& mark) = 0;

 protected:
  ~Beside() = default;
};

// While it lives, work is served beside this thread's blocking calls.
class ServedBeside {
 public:
  explicit ServedBeside(Beside& beside);
  ~ServedBeside();
  ServedBeside(const ServedBeside&) = delete;
  ServedBeside& operator=(const ServedBeside&) = delete;

 private:
  Beside* outer_;
};

// While it lives, nothing is served beside this thread's calls: what a read would see is being
// made (a store opening, its copy filled).
class NothingBeside {
 public:
  NothingBeside();
  ~NothingBeside();
  NothingBeside(const NothingBeside&) = delete;
  NothingBeside& operator=(const NothingBeside&) = delete;
};

// True while this thread serves work beside one of its own calls: that work must not write.
bool serving_beside();

namespace detail {
bool may_serve_beside();
// Runs `call` on a thread of the pool while this thread serves beside it; returns once it is done.
void run_beside(const std::function<void()>& call);
}  // namespace detail

// Runs a blocking call of a data server client (given its Deadline's cancellable by the caller).
// Not for calls that make a client or a view: those deliver their signals on the context of the
// thread that made them, which must be the worker's.
template <class F>
auto blocking(F&& call) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if (!detail::may_serve_beside()) return call();
  std::optional<Result> result;
  detail::run_beside([&] { result.emplace(call()); });
  return std::move(*result);
}

}  // namespace eds
