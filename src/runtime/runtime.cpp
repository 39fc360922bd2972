#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace runtime {

BlockingPool::BlockingPool(std::chrono::milliseconds keep_idle) : keep_idle_(keep_idle) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  wake_.notify_all();
  all_gone_.wait(lock, [this] { return alive_ == 0; });
}

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  ++alive_;
  std::thread([this] { worker(); }).detach();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (closing_) break;
      ++idle_;
      bool woke = wake_.wait_for(lock, keep_idle_, [this] { return !jobs_.empty() || closing_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to finish blocking work: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "failed to finish blocking work: unknown failure\n");
    }
    job = nullptr;
    lock.lock();
  }
  --alive_;
  if (alive_ == 0) all_gone_.notify_all();
}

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
  explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}
};

void TaskHandle::abort() const {
  if (!state_) return;
  asio::dispatch(state_->executor, [s = state_] {
    if (!s->finished) s->signal.emit(asio::cancellation_type::all);
  });
}

bool TaskHandle::finished() const { return !state_ || state_->finished; }

TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(executor);
  auto state = handle.state_;
  asio::co_spawn(state->executor, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr failure) {
                   state->finished = true;
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const asio::system_error& e) {
                     if (e.code() != asio::error::operation_aborted)
                       std::fprintf(stderr, "failed to finish a task: %s\n", e.what());
                   } catch (const std::exception& e) {
                     std::fprintf(stderr, "failed to finish a task: %s\n", e.what());
                   } catch (...) {
                     std::fprintf(stderr, "failed to finish a task: unknown failure\n");
                   }
                 }));
  return handle;
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  auto [ec] = co_await timer.async_wait(use_tuple);
  co_return !ec;
}

}  // namespace runtime
