#pragma once
// One thread per store that runs the services' jobs one at a time, so a store connection is only
// ever touched by its own thread. Callers block until their job has run.
//
// The thread runs a main context of its own, pushed as its thread default before the store is
// made: clients of the desktop's data server deliver their signals (a change made by another
// program) on the context of the thread that made them, and they are run there between jobs.

#include "system/failure.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace system_requests::stores {

// The text of what a job threw.
std::string panic_text(std::exception_ptr thrown);

template <class Store>
class StoreWorker {
 public:
  using MakeStore = std::function<std::unique_ptr<Store>()>;
  using AccessTest = std::function<bool(Store&)>;
  using Body = std::function<Outcome(Store&)>;
  using Look = std::function<void(Store&)>;
  using Ready = std::function<bool()>;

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
    {
      std::lock_guard lock(mutex_);
      every_ = every;
      look_ = std::move(look);
      look_due_ = true;
    }
    wake();
  }

  // Runs `body` on the worker and waits for it without a time limit.
  Outcome run(Body body) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto result = promise->get_future();
    auto job = [promise, body = std::move(body), name = name_](Store* store) {
      Outcome outcome;
      if (!store) {
        outcome = std::unexpected(Failure::problem(name + " could not be opened."));
      } else {
        try {
          outcome = body(*store);
        } catch (...) {
          outcome = std::unexpected(
              Failure::problem(name + " stopped before answering: " + panic_text(std::current_exception())));
        }
      }
      promise->set_value(std::move(outcome));
    };
    {
      std::lock_guard lock(mutex_);
      if (closed_) return stopped();
      jobs_.push_back(std::move(job));
    }
    wake();
    promise.reset();
    try {
      return result.get();
    } catch (const std::future_error&) {
      return stopped();
    }
  }

 private:
  explicit StoreWorker(std::string name) : name_(std::move(name)) {}

  Outcome stopped() const { return std::unexpected(Failure::problem(name_ + " stopped before answering.")); }

  // Wakes the thread's context. A source attached from another thread always wakes it, and one
  // attached before the thread waits is run at its next wait, so no wake is ever lost.
  void wake() {
    std::lock_guard lock(mutex_);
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
    std::unique_ptr<Store> store;
    bool granted = false;
    bool made_once = false;
    const auto make_now = [&] {
      made_once = true;
      store = make_guarded(make);
      granted = store && test_guarded(allowed, *store);
    };
    if (!ready) make_now();
    auto next_look = std::chrono::steady_clock::now();
    for (;;) {
      std::function<void(Store*)> job;
      Look look;
      std::optional<std::chrono::milliseconds> wait;
      {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else if (closed_) {
          break;
        } else if (look_ && (look_due_ || now >= next_look)) {
          look_due_ = false;
          look = look_;
          next_look = now + every_;
        } else if (look_) {
          wait = std::chrono::ceil<std::chrono::milliseconds>(next_look - now);
        }
      }
      if (job) {
        // A store made before access was given is replaced once, at the first job that finds it given.
        if (!store) {
          make_now();
        } else if (!granted && test_guarded(allowed, *store)) {
          if (auto fresh = make_guarded(make)) store = std::move(fresh);
          granted = true;
        }
        job(store.get());
        // Signals that came during the job are run before the next one.
        while (g_main_context_iteration(context, FALSE)) {
        }
        continue;
      }
      if (look) {
        // A store that could not be made is tried again by jobs only, never once a second.
        if (!made_once && ready_guarded(ready)) make_now();
        if (store) look_guarded(look, *store);
        continue;
      }
      // Nothing to do: wait for a job, a signal of the store's clients or the next look.
      GSource* timer = nullptr;
      if (wait) {
        timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(wait->count(), 0)));
        g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context);
      }
      g_main_context_iteration(context, TRUE);
      if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
      }
    }
    // The store and its clients go on the thread they were made on, and what they leave on the
    // context is run before it goes.
    store.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    {
      std::lock_guard lock(mutex_);
      context_ = nullptr;
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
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
  GMainContext* context_ = nullptr;
  std::deque<std::function<void(Store*)>> jobs_;
  bool closed_ = false;
  Look look_;
  std::chrono::milliseconds every_{0};
  bool look_due_ = false;
  std::thread thread_;
};

}  // namespace system_requests::stores
