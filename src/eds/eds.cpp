/*
 * Opens the data server's source library once and bounds the calls made to it. A Deadline creates
 * a cancellable and hands it to the one Watchdog, whose thread cancels it when its time comes; the
 * Deadline's end withdraws it. The time is the call limit or the thread's RequestTime, whichever
 * ends first, so a Deadline must be made on the thread that works on the request. stop_waiting
 * cancels what is watched and makes later deadlines start out cancelled.
 */
#include "eds/eds.hpp"

#include "eds/calls.hpp"
#include "error_text/error_text.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace eds {

namespace {

// Cancels the cancellables of calls whose time is up. One thread for the process, started at the
// first limit and ended when the process ends.
class Watchdog {
 public:
  static Watchdog& shared() {
    // Never destroyed: store workers make calls with a time limit until the process is gone, after
    // the statics' destructors have begun.
    static Watchdog* watchdog = new Watchdog;
    return *watchdog;
  }
  // Returns the id to give to forget, or 0 when the cancellable was cancelled at once and nothing
  // is kept. Real ids start at 1.
  std::uint64_t watch(GCancellable* cancellable, std::chrono::steady_clock::time_point due) {
    std::lock_guard lock(mutex_);
    // Past already (the request's time is spent), or the app is ending: no call starts to wait.
    if (stopped_ || due <= std::chrono::steady_clock::now()) {
      g_cancellable_cancel(cancellable);
      return 0;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    const auto id = ++last_id_;
    // The watchdog holds its own reference, so the cancellable outlives a Deadline that ends while
    // serve or stop is cancelling it.
    g_object_ref(cancellable);
    due_.emplace(due, Entry{id, cancellable});
    // The new entry may be due before the one serve is sleeping for, so it must wake and look at
    // the first entry again.
    wake_.notify_one();
    return id;
  }
  // Every cancellable now and later is cancelled.
  void stop() {
    // The entries are moved out so that they are cancelled without the mutex: cancelling runs
    // connected handlers synchronously, and one that came back to the watchdog would block on it.
    std::multimap<std::chrono::steady_clock::time_point, Entry> due;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      due.swap(due_);
    }
    for (auto& [when, entry] : due) {
      g_cancellable_cancel(entry.cancellable);
      g_object_unref(entry.cancellable);
    }
  }
  // An id that is no longer found was already taken by serve or stop, which then drops the
  // reference itself. The map is ordered by time, so an id is searched for one by one.
  void forget(std::uint64_t id) {
    if (id == 0) return;
    GCancellable* held = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto it = due_.begin(); it != due_.end(); ++it) {
        if (it->second.id != id) continue;
        held = it->second.cancellable;
        due_.erase(it);
        break;
      }
    }
    if (held) g_object_unref(held);
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (auto& [due, entry] : due_) g_object_unref(entry.cancellable);
  }

 private:
  struct Entry {
    std::uint64_t id;
    GCancellable* cancellable;
  };
  void serve() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // The earliest entry is looked up anew on each round, because watch and forget can change
      // the map during a wait.
      const auto first = due_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      GCancellable* cancellable = first->second.cancellable;
      due_.erase(first);
      lock.unlock();
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::chrono::steady_clock::time_point, Entry> due_;
  std::uint64_t last_id_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

const std::expected<Sources, std::string>& sources() {
  // Loaded at the first call and then kept, a failure included: later calls return the same error
  // without another try.
  static const auto loaded =
      TOVRA_LAZY_LOAD(Sources, EDS_SOURCE_FUNCTIONS, "libedataserver-1.2.so.27", "the calendar and contacts library");
  return loaded;
}

std::string missing_text(std::string_view service) {
  return std::string(service) +
         " is not available on this computer: Evolution Data Server, which keeps the desktop's calendars, task "
         "lists and address books, is not installed or did not start.";
}

namespace {

std::atomic<std::int64_t> limit_ms{10000};

// The end of a call's time: its own limit, or the request's time when that ends sooner.
std::chrono::steady_clock::time_point due_in(std::chrono::milliseconds limit) {
  // With a 10 s limit and a request that ends in 3 s, the call gets 3 s.
  auto due = std::chrono::steady_clock::now() + limit;
  if (auto request = RequestTime::due()) due = std::min(due, *request);
  return due;
}

}  // namespace

std::chrono::milliseconds call_limit() { return std::chrono::milliseconds(limit_ms.load()); }

void set_call_limit_for_tests(std::chrono::milliseconds limit) { limit_ms = limit.count(); }

Deadline::Deadline() : Deadline(call_limit()) {}

Deadline::Deadline(std::chrono::milliseconds limit)
    : cancellable_(g_cancellable_new()), id_(Watchdog::shared().watch(cancellable_, due_in(limit))) {}

Deadline::~Deadline() {
  Watchdog::shared().forget(id_);
  g_object_unref(cancellable_);
}

bool Deadline::passed() const { return g_cancellable_is_cancelled(cancellable_); }

namespace {
std::atomic<bool> stopped{false};
}  // namespace

void stop_waiting() {
  // Set before the cancelling, so a thread released by it already finds stopped_waiting true.
  stopped = true;
  Watchdog::shared().stop();
}

bool stopped_waiting() { return stopped; }

std::string take_error(GError* error) { return error_text::take(error); }

std::expected<Ref<ESourceRegistry>, std::string> open_registry() {
  const auto& api = sources();
  if (!api) return std::unexpected(api.error());
  Deadline deadline;
  GError* error = nullptr;
  Ref<ESourceRegistry> registry(api->e_source_registry_new_sync(deadline.cancellable(), &error));
  if (!registry) {
    // The deadline is looked at only after a failure, so a registry that arrived just in time is
    // still used. The timeout has its own text, so GLib's error is freed here.
    if (deadline.passed()) {
      if (error) g_error_free(error);
      return std::unexpected("the data server's source registry did not answer in time");
    }
    return std::unexpected("the data server's source registry could not be reached: " + take_error(error));
  }
  Ref<ESource> builtin(api->e_source_registry_ref_builtin_calendar(registry.get()));
  if (!builtin) return std::unexpected("the data server's source registry is not running (it has no sources)");
  return registry;
}

}  // namespace eds
