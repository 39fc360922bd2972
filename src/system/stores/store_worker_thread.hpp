#pragma once
// The thread behind a store worker (see store_worker.hpp) with its store's type forgotten, so it is
// compiled once for every kind of store: the worker's template only gives the store its type back.
// Nothing but StoreWorker uses it.

#include "eds/calls.hpp"
#include "system/failure.hpp"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace system_requests::stores::detail {

class WorkerThread final : public eds::Beside {
 public:
  // The store as the thread holds it: its type forgotten, the way it is let go of kept.
  using Held = std::shared_ptr<void>;
  using MakeStore = std::function<Held()>;
  using AccessTest = std::function<bool(void*)>;
  using Body = std::function<Outcome(void*)>;
  using Look = std::function<void(void*)>;
  using Again = std::function<std::optional<std::chrono::milliseconds>(void*)>;
  using Ready = std::function<bool()>;
  enum class Kind { change, read };

  explicit WorkerThread(std::string name) : name_(std::move(name)) {}
  // Ends the thread after the jobs already sent.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void start(MakeStore make, AccessTest allowed, Ready ready);
  const std::string& name() const { return name_; }
  std::size_t pending();
  void look_when_stirred(Look look, Again again, std::chrono::milliseconds pace);
  void stir();
  Outcome run(Body body, Kind kind);
  bool stop(std::chrono::milliseconds limit);

  // eds::Beside: reads waiting are answered while a call of the running job waits.
  void wait(const std::function<bool()>& done) override;
  void finish(const std::function<void()>& mark) override;

 private:
  struct Waiter;
  struct Job {
    Body body;
    Kind kind;
    std::shared_ptr<Waiter> waiter;
  };

  Outcome stopped() const;
  Outcome stopped(const Waiter& waiter) const;
  void execute(Job& job, void* store);
  void wake();
  void serve(const MakeStore& make, const AccessTest& allowed, const Ready& ready);

  std::string name_;
  std::mutex mutex_;
  std::condition_variable beside_cv_;
  std::condition_variable ended_cv_;
  GMainContext* context_ = nullptr;
  std::deque<Job> jobs_;
  std::vector<std::shared_ptr<Waiter>> running_;  // answered "stopped" when the app ends first
  void* current_ = nullptr;                       // the worker thread's only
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

}  // namespace system_requests::stores::detail
