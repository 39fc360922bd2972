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

app::MainPoster main_poster() {
  return [](std::function<void()> job) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(job));
    if (q.scheduled) return;
    q.scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  };
}

}  // namespace platform
