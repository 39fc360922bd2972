#pragma once
// The asynchronous runtime: one io_context on a few worker threads for the long-lived tasks, and a
// blocking pool that grows with demand for work that may wait for minutes.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace runtime {

// Completion as a tuple (error code first) instead of an exception.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A thread pool for work that blocks. It grows with demand up to a ceiling, so a request that waits
// for the person does not starve the quick ones, while a burst of jobs waits in a queue instead
// of making a thread each. Idle threads stay a while for reuse. Its threads share the pool's state,
// so the pool can give up waiting for a job that does not end.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 128, std::chrono::milliseconds keep_idle = std::chrono::seconds(10));
  // Shuts down with a short limit; threads still running then are left to end on their own.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // After shut_down the job is dropped unrun.
  void submit(std::function<void()> job);
  // Threads alive now (busy or idle), and jobs waiting for one.
  std::size_t threads() const;
  std::size_t waiting() const;
  // Takes no more jobs, drops the waiting ones, asks the running ones to stop (see cancelled())
  // and waits for the threads to end, at most `limit`: false when some still run then.
  bool shut_down(std::chrono::milliseconds limit);

  // Inside a job: true once its pool asks its work to stop. Long blocking work (a download) checks
  // it where it loops. False outside a pool's thread.
  static bool cancelled();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Worker threads each run an io_context of their own, and each new task goes to the next one in
// turn: a task's steps never hop between threads, which keeps one engine call to about the cost of
// its connection. Tasks share nothing through the runtime, so they need no strand.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the next worker, in turn.
  asio::any_io_executor executor();
  BlockingPool& blocking() { return blocking_; }
  // Stops the workers and joins them; pending tasks are dropped.
  void stop();

 private:
  // An io_context whose services can be shut down apart from its destruction.
  struct Context : asio::io_context {
    using asio::io_context::io_context;
    void shut_down() { shutdown(); }
    void tear_down() { destroy(); }
  };
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  BlockingPool blocking_;
  std::once_flag stopped_;
};

// A handle on a spawned task, through which it can be aborted. Aborting cancels the operation the
// task waits on; the task's sockets close as its frame unwinds.
class TaskHandle {
 public:
  TaskHandle() = default;
  void abort() const;
  bool finished() const;
  bool valid() const { return state_ != nullptr; }

  struct State;

 private:
  friend TaskHandle spawn(const asio::any_io_executor&, asio::awaitable<void>);
  std::shared_ptr<State> state_;
};

// Starts a coroutine on the given executor, from its queue: never before the caller has returned,
// even when the caller runs on that executor. Exceptions escaping it are reported on standard
// error; an abort is not reported.
TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

// Runs `work` on the blocking pool and resumes the coroutine on its own executor with the result;
// nothing when the work threw (it "died") or was dropped unrun (the pool shut down).
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> on_blocking_pool(BlockingPool& pool, F work) {
  using R = std::invoke_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
      [&pool, executor](auto handler, F job) {
        // Resumes the coroutine exactly once: with the result, or with nothing when the job is
        // destroyed without having run.
        struct Waiting {
          Waiting(decltype(handler) h, asio::any_io_executor ex) : resume(std::move(h)), executor(std::move(ex)) {}
          decltype(handler) resume;
          asio::any_io_executor executor;
          bool done = false;
          void finish(std::optional<R> out) {
            done = true;
            asio::post(executor, [resume = std::move(resume), out = std::move(out)]() mutable {
              std::move(resume)(std::move(out));
            });
          }
          ~Waiting() {
            if (!done) finish(std::nullopt);
          }
        };
        auto waiting = std::make_shared<Waiting>(std::move(handler), executor);
        pool.submit([waiting, job = std::move(job)]() mutable {
          std::optional<R> out;
          try {
            out.emplace(job());
          } catch (...) {
          }
          waiting->finish(std::move(out));
        });
      },
      asio::use_awaitable, std::move(work));
}

// Starts work that answers through a callback, `start(done)`, and resumes the coroutine on its own
// executor with the value given to `done` (from any thread, once; later calls are ignored), or with
// nothing when every copy of `done` is dropped uncalled. No thread waits meanwhile.
template <class T, class Start>
asio::awaitable<std::optional<T>> called_back(Start start) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      [executor](auto handler, Start start) {
        struct Waiting {
          Waiting(decltype(handler) h, asio::any_io_executor ex) : resume(std::move(h)), executor(std::move(ex)) {}
          decltype(handler) resume;
          asio::any_io_executor executor;
          std::atomic<bool> done{false};
          void finish(std::optional<T> out) {
            if (done.exchange(true)) return;
            asio::post(executor, [resume = std::move(resume), out = std::move(out)]() mutable {
              std::move(resume)(std::move(out));
            });
          }
          ~Waiting() { finish(std::nullopt); }
        };
        auto waiting = std::make_shared<Waiting>(std::move(handler), executor);
        start(std::function<void(T)>([waiting](T value) { waiting->finish(std::move(value)); }));
      },
      asio::use_awaitable, std::move(start));
}

// Sleeps on the runtime; false when the wait was cancelled.
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace runtime
