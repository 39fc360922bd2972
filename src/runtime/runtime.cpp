#include "runtime/runtime.hpp"

#include "error_text/error_text.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace runtime {

struct BlockingPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable all_gone;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
  std::size_t alive = 0;
  std::size_t max_threads;
  std::chrono::milliseconds keep_idle;
  bool closing = false;
  std::atomic<bool> cancel{false};
};

namespace {

thread_local const std::atomic<bool>* job_cancel = nullptr;

void work(std::shared_ptr<BlockingPool::Shared> pool) {
  job_cancel = &pool->cancel;
  std::unique_lock lock(pool->mutex);
  for (;;) {
    if (pool->jobs.empty()) {
      if (pool->closing) break;
      ++pool->idle;
      bool woke = pool->wake.wait_for(lock, pool->keep_idle, [&] { return !pool->jobs.empty() || pool->closing; });
      --pool->idle;
      if (!woke) break;
      continue;
    }
    auto job = std::move(pool->jobs.front());
    pool->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to finish blocking work: %s\n", error_text::of(e).c_str());
    } catch (...) {
      std::fprintf(stderr, "failed to finish blocking work: unknown failure\n");
    }
    job = nullptr;
    lock.lock();
  }
  --pool->alive;
  if (pool->alive == 0) pool->all_gone.notify_all();
  job_cancel = nullptr;
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_idle)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = std::max<std::size_t>(max_threads, 1);
  shared_->keep_idle = keep_idle;
}

BlockingPool::~BlockingPool() { shut_down(std::chrono::seconds(2)); }

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->closing) {
    lock.unlock();
    job = nullptr;  // dropped outside the lock: its captures may take locks of their own
    return;
  }
  shared_->jobs.push_back(std::move(job));
  if (shared_->idle >= shared_->jobs.size() || shared_->alive >= shared_->max_threads) {
    shared_->wake.notify_one();
    return;
  }
  try {
    std::thread(work, shared_).detach();
    ++shared_->alive;
  } catch (const std::system_error& e) {
    // No thread to be had: the job waits for one of those alive, or, with none, is dropped.
    if (shared_->alive == 0) {
      auto dropped = std::move(shared_->jobs.back());
      shared_->jobs.pop_back();
      lock.unlock();
      std::fprintf(stderr, "failed to start blocking work: %s\n", error_text::of(e).c_str());
    }
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->alive;
}

std::size_t BlockingPool::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->jobs.size();
}

bool BlockingPool::shut_down(std::chrono::milliseconds limit) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  shared_->cancel = true;
  dropped.swap(shared_->jobs);
  shared_->wake.notify_all();
  const bool ended = shared_->all_gone.wait_for(lock, limit, [this] { return shared_->alive == 0; });
  lock.unlock();
  dropped.clear();
  return ended;
}

bool BlockingPool::cancelled() { return job_cancel && job_cancel->load(); }

Runtime::Runtime(unsigned threads) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < threads; ++i) {
    contexts_.push_back(std::make_unique<Context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  for (auto& context : contexts_) threads_.emplace_back([io = context.get()] { io->run(); });
}

Runtime::~Runtime() {
  stop();
  // Blocking work hands its results to the contexts' executors: end it while they still exist.
  (void)blocking_.shut_down(std::chrono::seconds(2));
  // A task's frame may hold I/O objects of another worker's context: shut every context's services
  // down (which drops the pending tasks) before any context frees its services.
  for (auto& context : contexts_) context->shut_down();
  for (auto& context : contexts_) context->tear_down();
}

asio::any_io_executor Runtime::executor() {
  return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
}

void Runtime::stop() {
  std::call_once(stopped_, [this] {
    guards_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  });
}

struct TaskHandle::State {
  asio::any_io_executor executor;
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
  explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}
};

void TaskHandle::abort() const {
  if (!state_) return;
  asio::dispatch(state_->executor, [s = state_] {
    s->aborted = true;  // before the task has started, the signal has no handler yet: the start emits again
    if (!s->finished) s->signal.emit(asio::cancellation_type::all);
  });
}

bool TaskHandle::finished() const { return !state_ || state_->finished; }

TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(executor);
  auto state = handle.state_;
  // Started from the executor's queue, never inside the caller: spawned from the executor's own
  // thread, co_spawn would run the task at once, and a task that ends at once (a subscription
  // whose engine has gone) would take a lock its spawner still holds.
  asio::post(state->executor, [state, task = std::move(task)]() mutable {
    asio::co_spawn(state->executor, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](const std::exception_ptr& failure) {
                     state->finished = true;
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const asio::system_error& e) {
                       if (e.code() != asio::error::operation_aborted)
                         std::fprintf(stderr, "failed to finish a task: %s\n", error_text::of(e).c_str());
                     } catch (const std::exception& e) {
                       std::fprintf(stderr, "failed to finish a task: %s\n", error_text::of(e).c_str());
                     } catch (...) {
                       std::fprintf(stderr, "failed to finish a task: unknown failure\n");
                     }
                   }));
    // Aborted before it started: it has run to its first wait, which the abort now cancels.
    if (state->aborted && !state->finished) state->signal.emit(asio::cancellation_type::all);
  });
  return handle;
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(use_tuple);
  co_return !ec;
}

}  // namespace runtime
