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

#include "platform/eds/calls.hpp"
#include "system/failure.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
class StoreWorker final : public eds::Beside {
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
  enum class Kind { change, read };

  // Starts the thread; it makes the store and runs the access test once before the first job.
  // With `ready`, the store is made at the first job, or at a look once `ready` says so: a store
  // that is costly to open is then not opened just to be watched.
  static std::unique_ptr<StoreWorker> start(std::string name, MakeStore make, AccessTest allowed,
                                            Ready ready = nullptr) {
    std::unique_ptr<StoreWorker> worker(new StoreWorker(std::move(name)));
    worker->thread_ = std::thread([raw = worker.get(), make = std::move(make), allowed = std::move(allowed),
                                   ready = std::move(ready)] { raw->serve(make, allowed, ready); });
    return worker;
  }

  // Ends the thread after the jobs already sent; later runs answer that the store stopped.
  ~StoreWorker() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  const std::string& name() const { return name_; }

  // Jobs sent and not started yet.
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

  // Runs `look` on the store now and then each time the worker has been idle for `every`, between
  // jobs: how changes made by another program are heard when they happen.
  void look_every(std::chrono::milliseconds every, Look look) {
    look_when_stirred(std::move(look), [every](Store&) { return std::optional(every); }, every);
  }

  // Runs `look` on the store now, and then, between jobs, after anything happened that may change
  // what it finds (a job ran, the store's clients heard a signal on the worker's context, `stir`
  // was called), at most once a `pace`, and once the time `again` gives has passed without any of
  // that. Otherwise the worker sleeps: a store at rest costs no wake-up. Until a store waiting to
  // be ready is made, the worker looks every `pace`.
  void look_when_stirred(Look look, Again again, std::chrono::milliseconds pace = std::chrono::seconds(1)) {
    {
      std::lock_guard lock(mutex_);
      pace_ = pace;
      look_ = std::move(look);
      again_ = std::move(again);
      look_due_ = true;
    }
    wake();
  }

  // Something the store's look reads may have changed (a file another program writes): a look
  // follows as soon as no job is waiting.
  void stir() {
    {
      std::lock_guard lock(mutex_);
      stirred_ = true;
    }
    wake();
  }

  // Runs `body` on the worker and waits for it without a time limit of its own: a job that waits
  // on the data server keeps to the request's time.
  Outcome run(Body body, Kind kind = Kind::change) {
    auto waiter = std::make_shared<Waiter>();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return stopped();
      jobs_.push_back(Job{std::move(body), kind, waiter});
    }
    wake();
    return waiter->wait();
  }

  // The app is ending: every job sent and not answered yet (queued, running, or served beside) is
  // answered that the store stopped, now, and no more are taken; one whose change is on its way to
  // the data server says so. A job about to answer itself (it has its answer) answers. The thread
  // ends once the job it runs returns; true when it has ended within `limit`.
  bool stop(std::chrono::milliseconds limit) {
    {
      std::lock_guard lock(mutex_);
      closed_ = stopped_ = true;
      for (auto& job : jobs_) job.waiter->answer(stopped());
      jobs_.clear();
      for (auto& waiter : running_) waiter->answer_unless_claimed(stopped(*waiter));
    }
    wake();
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, limit, [this] { return ended_; });
  }

  // eds::Beside: reads waiting are answered while a call of the running job waits.
  void wait(const std::function<bool()>& done) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (done()) return;
      auto read = std::find_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.kind == Kind::read; });
      if (read == jobs_.end() || stopped_) {
        beside_cv_.wait(lock);
        continue;
      }
      Job job = std::move(*read);
      jobs_.erase(read);
      running_.push_back(job.waiter);
      lock.unlock();
      execute(job, current_);
      lock.lock();
      std::erase(running_, job.waiter);
    }
  }
  void finish(const std::function<void()>& mark) override {
    std::lock_guard lock(mutex_);
    mark();
    beside_cv_.notify_all();
  }

 private:
  // Where a caller waits for its job's outcome: the job's own, or "stopped" at the app's end,
  // whichever comes first.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Outcome> outcome;
    bool claimed = false;  // its job answers it, whatever else would
    std::atomic<int> on_its_way{static_cast<int>(OnItsWay::nothing)};
    void answer(Outcome given) {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome = std::move(given);
      answered.notify_all();
    }
    void answer_unless_claimed(Outcome given) {
      {
        std::lock_guard lock(mutex);
        if (claimed) return;
      }
      answer(std::move(given));
    }
    // The job answers next: true unless the app's end answered first.
    bool claim() {
      std::lock_guard lock(mutex);
      if (outcome) return false;
      claimed = true;
      return true;
    }
    bool has_answer() {
      std::lock_guard lock(mutex);
      return outcome.has_value();
    }
    Outcome wait() {
      std::unique_lock lock(mutex);
      answered.wait(lock, [this] { return outcome.has_value(); });
      return std::move(*outcome);
    }
  };
  struct Job {
    Body body;
    Kind kind;
    std::shared_ptr<Waiter> waiter;
  };

  explicit StoreWorker(std::string name) : name_(std::move(name)) {}

  Outcome stopped() const { return std::unexpected(Failure::problem(stopped_text(name_, OnItsWay::nothing))); }
  Outcome stopped(const Waiter& waiter) const {
    return std::unexpected(Failure::problem(stopped_text(name_, static_cast<OnItsWay>(waiter.on_its_way.load()))));
  }

  void execute(Job& job, Store* store) {
    // A job answered "stopped" while it waited (the app ends while a store opens) is not run: its
    // caller has gone, and with it what the body refers to.
    if (job.waiter->has_answer()) return;
    Outcome outcome;
    std::vector<std::function<void()>> answered;
    if (!store) {
      outcome = std::unexpected(Failure::problem(name_ + " could not be opened."));
    } else {
      detail::RunningJob running(&job.waiter->on_its_way, &answered);
      try {
        outcome = job.body(*store);
      } catch (...) {
        outcome =
            std::unexpected(Failure::problem(name_ + " stopped before answering: " + panic_text(std::current_exception())));
      }
    }
    // What was to follow the answer runs only when this answer, not the app's end, is the one heard.
    if (!answered.empty()) {
      if (!job.waiter->claim()) return;
      for (auto& then : answered) then();
    }
    job.waiter->answer(std::move(outcome));
  }

  // Wakes the thread, whether it waits on its context or beside a call. A source attached from
  // another thread always wakes the context, and one attached before the thread waits is run at its
  // next wait, so no wake is ever lost.
  void wake() {
    std::lock_guard lock(mutex_);
    beside_cv_.notify_all();
    if (!context_) return;  // the thread looks at the jobs before its first wait
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void serve(const MakeStore& make, const AccessTest& allowed, const Ready& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      std::lock_guard lock(mutex_);
      context_ = context;
    }
    // The store's calls to the data server answer reads beside them, from here on.
    eds::ServedBeside served(*this);
    std::unique_ptr<Store> store;
    bool granted = false;
    bool made_once = false;
    const auto make_now = [&] {
      made_once = true;
      // While a store is made there is nothing a read could be answered from.
      eds::NothingBeside making;
      store = make_guarded(make);
      current_ = store.get();
      granted = store && test_guarded(allowed, *store);
    };
    if (!ready) make_now();
    // When the next look is due with nothing happening meanwhile; none: only news brings one.
    std::optional<std::chrono::steady_clock::time_point> next_look;
    std::optional<std::chrono::steady_clock::time_point> last_look;
    for (;;) {
      std::optional<Job> job;
      Look look;
      Again again;
      std::chrono::milliseconds pace{0};
      std::optional<std::chrono::milliseconds> wait;
      {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const auto plan = look_ ? plan_look(now, last_look, pace_, look_due_, stirred_, next_look) : LookPlan{};
        if (stopped_) {
          break;
        } else if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
          running_.push_back(job->waiter);
        } else if (closed_) {
          break;
        } else if (plan.now) {
          look_due_ = false;
          stirred_ = false;
          look = look_;
          again = again_;
          pace = pace_;
        } else if (plan.wait) {
          wait = std::chrono::ceil<std::chrono::milliseconds>(*plan.wait);
        }
      }
      if (job) {
        // A store made before access was given is replaced once, at the first job that finds it given.
        if (!store) {
          make_now();
        } else if (!granted && test_guarded(allowed, *store)) {
          eds::NothingBeside making;
          if (auto fresh = make_guarded(make)) {
            store = std::move(fresh);
            current_ = store.get();
          }
          granted = true;
        }
        execute(*job, store.get());
        {
          std::lock_guard lock(mutex_);
          std::erase(running_, job->waiter);
          stirred_ = true;
        }
        // Signals that came during the job are run before the next one.
        while (g_main_context_iteration(context, FALSE)) {
        }
        continue;
      }
      if (look) {
        // A store that could not be made is tried again by jobs only, never on a timer.
        if (!made_once && ready_guarded(ready)) make_now();
        if (store) look_guarded(look, *store);
        const auto now = std::chrono::steady_clock::now();
        last_look = now;
        if (!made_once) {
          next_look = now + pace;
        } else if (store) {
          const auto after = again_guarded(again, *store);
          next_look = after ? std::optional(now + *after) : std::nullopt;
        } else {
          next_look.reset();
        }
        continue;
      }
      // Nothing to do: wait for a job, a signal of the store's clients or the next look.
      GSource* timer = nullptr;
      if (wait) {
        timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(wait->count(), 0)));
        g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context);
      }
      // Whatever woke the context (a signal of the store's clients, a job, the timer) is news.
      g_main_context_iteration(context, TRUE);
      {
        std::lock_guard lock(mutex_);
        stirred_ = true;
      }
      if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
      }
    }
    // The store and its clients go on the thread they were made on, and what they leave on the
    // context is run before it goes.
    current_ = nullptr;
    store.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    {
      std::lock_guard lock(mutex_);
      context_ = nullptr;
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_cv_.notify_all();
  }

  static std::unique_ptr<Store> make_guarded(const MakeStore& make) {
    try {
      return make();
    } catch (...) {
      return nullptr;
    }
  }
  static void look_guarded(const Look& look, Store& store) {
    try {
      look(store);
    } catch (...) {
    }
  }
  static std::optional<std::chrono::milliseconds> again_guarded(const Again& again, Store& store) {
    try {
      return again ? again(store) : std::nullopt;
    } catch (...) {
      // Not knowing, the store is looked at again as a store that could not answer would be.
      return std::chrono::seconds(1);
    }
  }
  static bool ready_guarded(const Ready& ready) {
    try {
      return ready && ready();
    } catch (...) {
      return false;
    }
  }
  static bool test_guarded(const AccessTest& allowed, Store& store) {
    try {
      return allowed(store);
    } catch (...) {
      return false;
    }
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable beside_cv_;
  std::condition_variable ended_cv_;
  GMainContext* context_ = nullptr;
  std::deque<Job> jobs_;
  std::vector<std::shared_ptr<Waiter>> running_;  // answered "stopped" when the app ends first
  Store* current_ = nullptr;                      // the worker thread's only
  bool closed_ = false;
  bool stopped_ = false;
  bool ended_ = false;
  Look look_;
  Again again_;
  std::chrono::milliseconds pace_{0};
  bool look_due_ = false;
  bool stirred_ = false;  // something happened since the last look
  std::thread thread_;
};

}  // namespace system_requests::stores
