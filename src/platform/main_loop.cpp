#include "platform/main_loop.hpp"

#include <glib.h>

#include <chrono>
#include <deque>
#include <mutex>

namespace platform {

namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
  bool closed = false;
};

Queue& queue() {
  static Queue* q = new Queue;  // outlives every thread that may still post at exit
  return *q;
}

// Posted work runs in order, in batches of at most this long: a flood of it never keeps the window
// from drawing or taking input for longer.
constexpr auto batch_budget = std::chrono::milliseconds(8);

gboolean drain(gpointer);

void schedule(int priority) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Runs what was posted before it started (work posted meanwhile waits for the next round, as GTK's
// own events do), within the budget.
gboolean drain(gpointer) {
  auto& q = queue();
  const auto until = std::chrono::steady_clock::now() + batch_budget;
  std::size_t due;
  {
    std::lock_guard lock(q.mutex);
    due = q.work.size();
  }
  for (; due > 0; --due) {
    std::function<void()> job;
    {
      std::lock_guard lock(q.mutex);
      if (q.work.empty()) break;  // the queue was closed
      job = std::move(q.work.front());
      q.work.pop_front();
    }
    job();
    job = nullptr;
    if (std::chrono::steady_clock::now() >= until) break;
  }
  std::lock_guard lock(q.mutex);
  if (q.work.empty()) {
    q.scheduled = false;
    return G_SOURCE_REMOVE;
  }
  // Over the budget: the rest after what is due meanwhile, drawing included (which runs below
  // the default priority).
  schedule(due > 1 ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT);
  return G_SOURCE_REMOVE;
}

}  // namespace

core::MainTryPoster main_poster() {
  return [](std::function<void()> job) {
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.closed) {
      lock.unlock();
      job = nullptr;
      return false;
    }
    q.work.push_back(std::move(job));
    if (q.scheduled) return true;
    q.scheduled = true;
    schedule(G_PRIORITY_DEFAULT);
    return true;
  };
}

void close_main_queue() {
  auto& q = queue();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(q.mutex);
    q.closed = true;
    dropped.swap(q.work);
  }
}

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void forget_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

unsigned after_pending_events(std::function<void()> work) {
  return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(work)), forget_work);
}

unsigned after_delay(std::chrono::milliseconds delay, std::function<void()> work) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                            new std::function<void()>(std::move(work)), forget_work);
}

}  // namespace platform
