#include "system/stores/store_worker_thread.hpp"

#include "system/stores/store_worker.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

namespace system_requests::stores::detail {

namespace {

WorkerThread::Held make_guarded(const WorkerThread::MakeStore& make) {
  try {
    return make();
  } catch (...) {
    return nullptr;
  }
}

void look_guarded(const WorkerThread::Look& look, void* store) {
  try {
    look(store);
  } catch (...) {
  }
}

std::optional<std::chrono::milliseconds> again_guarded(const WorkerThread::Again& again, void* store) {
  try {
    return again ? again(store) : std::nullopt;
  } catch (...) {
    // Not knowing, the store is looked at again as a store that could not answer would be.
    return std::chrono::seconds(1);
  }
}

bool ready_guarded(const WorkerThread::Ready& ready) {
  try {
    return ready && ready();
  } catch (...) {
    return false;
  }
}

bool test_guarded(const WorkerThread::AccessTest& allowed, void* store) {
  try {
    return allowed(store);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Where a caller waits for its job's outcome: the job's own, or "stopped" at the app's end,
// whichever comes first.
struct WorkerThread::Waiter {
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

void WorkerThread::start(MakeStore make, AccessTest allowed, Ready ready) {
  thread_ = std::thread([this, make = std::move(make), allowed = std::move(allowed), ready = std::move(ready)] {
    serve(make, allowed, ready);
  });
}

WorkerThread::~WorkerThread() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

std::size_t WorkerThread::pending() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void WorkerThread::look_when_stirred(Look look, Again again, std::chrono::milliseconds pace) {
  {
    std::lock_guard lock(mutex_);
    pace_ = pace;
    look_ = std::move(look);
    again_ = std::move(again);
    look_due_ = true;
  }
  wake();
}

void WorkerThread::stir() {
  {
    std::lock_guard lock(mutex_);
    stirred_ = true;
  }
  wake();
}

Outcome WorkerThread::run(Body body, Kind kind) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return stopped();
    jobs_.push_back(Job{std::move(body), kind, waiter});
  }
  wake();
  return waiter->wait();
}

bool WorkerThread::stop(std::chrono::milliseconds limit) {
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

void WorkerThread::wait(const std::function<bool()>& done) {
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

void WorkerThread::finish(const std::function<void()>& mark) {
  std::lock_guard lock(mutex_);
  mark();
  beside_cv_.notify_all();
}

Outcome WorkerThread::stopped() const {
  return std::unexpected(Failure::problem(stopped_text(name_, OnItsWay::nothing)));
}

Outcome WorkerThread::stopped(const Waiter& waiter) const {
  return std::unexpected(Failure::problem(stopped_text(name_, static_cast<OnItsWay>(waiter.on_its_way.load()))));
}

void WorkerThread::execute(Job& job, void* store) {
  // A job answered "stopped" while it waited (the app ends while a store opens) is not run: its
  // caller has gone, and with it what the body refers to.
  if (job.waiter->has_answer()) return;
  Outcome outcome;
  std::vector<std::function<void()>> answered;
  if (!store) {
    outcome = std::unexpected(Failure::problem(name_ + " could not be opened."));
  } else {
    RunningJob running(&job.waiter->on_its_way, &answered);
    try {
      outcome = job.body(store);
    } catch (...) {
      outcome = std::unexpected(
          Failure::problem(name_ + " stopped before answering: " + panic_text(std::current_exception())));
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
void WorkerThread::wake() {
  std::lock_guard lock(mutex_);
  beside_cv_.notify_all();
  if (!context_) return;  // the thread looks at the jobs before its first wait
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void WorkerThread::serve(const MakeStore& make, const AccessTest& allowed, const Ready& ready) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    std::lock_guard lock(mutex_);
    context_ = context;
  }
  // The store's calls to the data server answer reads beside them, from here on.
  eds::ServedBeside served(*this);
  Held store;
  bool granted = false;
  bool made_once = false;
  const auto make_now = [&] {
    made_once = true;
    // While a store is made there is nothing a read could be answered from.
    eds::NothingBeside making;
    store = make_guarded(make);
    current_ = store.get();
    granted = store && test_guarded(allowed, store.get());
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
      } else if (!granted && test_guarded(allowed, store.get())) {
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
      if (store) look_guarded(look, store.get());
      const auto now = std::chrono::steady_clock::now();
      last_look = now;
      if (!made_once) {
        next_look = now + pace;
      } else if (store) {
        const auto after = again_guarded(again, store.get());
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
      g_source_set_callback(
          timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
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

}  // namespace system_requests::stores::detail
