#pragma once
// One thread per store that runs the services' jobs one at a time, so a store connection is only
// ever touched by its own thread. Callers block until their job has run.

#include "system/failure.hpp"

#include <chrono>
#include <condition_variable>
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

  // Starts the thread; it makes the store and runs the access test once before the first job.
  static std::unique_ptr<StoreWorker> start(std::string name, MakeStore make, AccessTest allowed) {
    std::unique_ptr<StoreWorker> worker(new StoreWorker(std::move(name)));
    worker->thread_ = std::thread([raw = worker.get(), make = std::move(make), allowed = std::move(allowed)] {
      raw->serve(make, allowed);
    });
    return worker;
  }

  // Ends the thread after the jobs already sent; later runs answer that the store stopped.
  ~StoreWorker() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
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
    wake_.notify_one();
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
    wake_.notify_one();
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

  void serve(const MakeStore& make, const AccessTest& allowed) {
    std::unique_ptr<Store> store = make_guarded(make);
    bool granted = store && test_guarded(allowed, *store);
    for (;;) {
      std::function<void(Store*)> job;
      Look look;
      {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return closed_ || look_due_ || !jobs_.empty(); };
        if (look_)
          wake_.wait_for(lock, every_, ready);
        else
          wake_.wait(lock, ready);
        if (jobs_.empty()) {
          if (closed_) return;
          look_due_ = false;
          look = look_;
        } else {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
      }
      if (look) {
        if (store) look_guarded(look, *store);
        continue;
      }
      // A store made before access was given is replaced once, at the first job that finds it given.
      if (!store) {
        store = make_guarded(make);
        granted = store && test_guarded(allowed, *store);
      } else if (!granted && test_guarded(allowed, *store)) {
        if (auto fresh = make_guarded(make)) store = std::move(fresh);
        granted = true;
      }
      job(store.get());
    }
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
  static bool test_guarded(const AccessTest& allowed, Store& store) {
    try {
      return allowed(store);
    } catch (...) {
      return false;
    }
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(Store*)>> jobs_;
  bool closed_ = false;
  Look look_;
  std::chrono::milliseconds every_{0};
  bool look_due_ = false;
  std::thread thread_;
};

}  // namespace system_requests::stores
