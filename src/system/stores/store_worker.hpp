#pragma once
// One thread per store that runs the services' jobs one at a time, so a store connection is only
// ever touched by its own thread. Callers block until their job has run.
//
// The thread runs a main context of its own, pushed as its thread default before the store is
// made: clients of the desktop's data server deliver their signals (a change made by another
// program) on the context of the thread that made them, and they are run there between jobs.
//
// While a job's call waits on the data server, the thread answers the reads that wait (jobs sent
// as Kind::read) beside it, from the store as it stands: a read never waits behind a write that a
// hung data server holds up (see eds::Beside).

#include "system/failure.hpp"
#include "system/stores/store_worker_thread.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace system_requests::stores {

// The text of what a job threw.
std::string panic_text(std::exception_ptr thrown);

// What the running job has sent the data server, for its caller's answer when the app ends first.
enum class OnItsWay : int { nothing, taken_back, unknown };

// Called by a store as it sends a change: if the app ends before the job answers, the change may
// still be made after the app has gone, and its caller is told so; `taken_back` when what it owes is
// kept in the app home and taken back at the next start. Nothing off a worker's job.
void change_on_its_way(bool taken_back);
// Runs `then` just before the running job's own answer reaches its caller, never when the app's end
// answered first (at once off a worker's job): what a write owes is let go of only once its caller
// is told it was made.
void once_answered(std::function<void()> then);

// What a caller hears when the app ends before its job answers.
std::string stopped_text(const std::string& name, OnItsWay sent);

namespace detail {
// The marks of the job this thread runs.
struct JobMarks {
  std::atomic<int>* on_its_way = nullptr;
  std::vector<std::function<void()>>* answered = nullptr;
};
JobMarks& running_job();
// Marks a job as the one this thread runs while it lives.
class RunningJob {
 public:
  RunningJob(std::atomic<int>* on_its_way, std::vector<std::function<void()>>* answered)
      : outer_(std::exchange(running_job(), JobMarks{on_its_way, answered})) {}
  ~RunningJob() { running_job() = outer_; }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

 private:
  JobMarks outer_;
};
}  // namespace detail

// While it lives, what this thread sends is the store's own work (copying an old file in), no
// caller's: a change on its way marks no job, and what was to follow an answer follows at once.
class OwnWork {
 private:
  detail::RunningJob none_{nullptr, nullptr};
};

// When an idle worker looks at its store next: now, after `wait`, or (neither) only once something
// happens. `due`: a first look is asked for; `stirred`: something happened since the last look,
// which brings one at most once a `pace`; `timed`: when the store wants its next look anyway.
struct LookPlan {
  bool now = false;
  std::optional<std::chrono::steady_clock::duration> wait;
  bool operator==(const LookPlan&) const = default;
};
LookPlan plan_look(std::chrono::steady_clock::time_point now,
                   std::optional<std::chrono::steady_clock::time_point> last_look,
                   std::chrono::steady_clock::duration pace, bool due, bool stirred,
                   std::optional<std::chrono::steady_clock::time_point> timed);

template <class Store>
class StoreWorker final {
 public:
  using MakeStore = std::function<std::unique_ptr<Store>()>;
  using AccessTest = std::function<bool(Store&)>;
  using Body = std::function<Outcome(Store&)>;
  using Look = std::function<void(Store&)>;
  // How long the store may go without a look when nothing happens meanwhile; nothing when only
  // news can change what a look would find.
  using Again = std::function<std::optional<std::chrono::milliseconds>(Store&)>;
  using Ready = std::function<bool()>;
  // A read only looks at the store, so it may run while another job waits on the data server.
  using Kind = detail::WorkerThread::Kind;

  // Starts the thread; it makes the store and runs the access test once before the first job.
  // With `ready`, the store is made at the first job, or at a look once `ready` says so: a store
  // that is costly to open is then not opened just to be watched.
  static std::unique_ptr<StoreWorker> start(std::string name, MakeStore make, AccessTest allowed,
                                            Ready ready = nullptr) {
    std::unique_ptr<StoreWorker> worker(new StoreWorker(std::move(name)));
    worker->thread_.start([make = std::move(make)]() -> detail::WorkerThread::Held { return make(); },
                          erased<bool>(std::move(allowed)), std::move(ready));
    return worker;
  }

  // Ends the thread after the jobs already sent; later runs answer that the store stopped.
  ~StoreWorker() = default;
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  const std::string& name() const { return thread_.name(); }

  // Jobs sent and not started yet.
  std::size_t pending() { return thread_.pending(); }

  // Runs `look` on the store now and then each time the worker has been idle for `every`, between
  // jobs: how changes made by another program are heard when they happen.
  void look_every(std::chrono::milliseconds every, Look look) {
    look_when_stirred(
        std::move(look), [every](Store&) { return std::optional(every); }, every);
  }

  // Runs `look` on the store now, and then, between jobs, after anything happened that may change
  // what it finds (a job ran, the store's clients heard a signal on the worker's context, `stir`
  // was called), at most once a `pace`, and once the time `again` gives has passed without any of
  // that. Otherwise the worker sleeps: a store at rest costs no wake-up. Until a store waiting to
  // be ready is made, the worker looks every `pace`.
  void look_when_stirred(Look look, Again again, std::chrono::milliseconds pace = std::chrono::seconds(1)) {
    thread_.look_when_stirred(erased<void>(std::move(look)),
                              erased<std::optional<std::chrono::milliseconds>>(std::move(again)), pace);
  }

  // Something the store's look reads may have changed (a file another program writes): a look
  // follows as soon as no job is waiting.
  void stir() { thread_.stir(); }

  // Runs `body` on the worker and waits for it without a time limit of its own: a job that waits
  // on the data server keeps to the request's time.
  Outcome run(Body body, Kind kind = Kind::change) { return thread_.run(erased<Outcome>(std::move(body)), kind); }

  // The app is ending: every job sent and not answered yet (queued, running, or served beside) is
  // answered that the store stopped, now, and no more are taken; one whose change is on its way to
  // the data server says so. A job about to answer itself (it has its answer) answers. The thread
  // ends once the job it runs returns; true when it has ended within `limit`.
  bool stop(std::chrono::milliseconds limit) { return thread_.stop(limit); }

 private:
  explicit StoreWorker(std::string name) : thread_(std::move(name)) {}

  // `f` taking the store with its type forgotten; an empty one stays empty.
  template <class Result, class F>
  static std::function<Result(void*)> erased(F f) {
    if (!f) return nullptr;
    return [f = std::move(f)](void* store) -> Result { return f(*static_cast<Store*>(store)); };
  }

  detail::WorkerThread thread_;
};

}  // namespace system_requests::stores
