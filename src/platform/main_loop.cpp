#include "platform/main_loop.hpp"

#include <glib.h>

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

gboolean drain(gpointer) {
  auto& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.work);
    q.scheduled = false;
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

}  // namespace

app::MainTryPoster main_poster() {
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
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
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
