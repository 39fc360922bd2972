#pragma once
// The tool "watch": the set of watched folders, replaced by each newer request, and the settling
// thread that reports a changed file once it has been quiet for a while and kept its size.

#include "core/guarded.hpp"
#include "core/handle.hpp"
#include "system/failure.hpp"
#include "system/files/inotify_watcher.hpp"
#include "system/files/paths.hpp"
#include "system/files/settling.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace system_requests::files {

struct SettleTimes {
  // No event on a path for this long before it is looked at.
  std::chrono::milliseconds quiet{2000};
  // Between passes, and so between two looks at a path's size.
  std::chrono::milliseconds pass{500};
};

class FolderWatching {
 public:
  // Called on the settling thread with the params of each "shell.filesChanged".
  using Report = std::function<void(json params)>;
  FolderWatching(SettleTimes times, Report report);
  ~FolderWatching();
  FolderWatching(const FolderWatching&) = delete;
  FolderWatching& operator=(const FolderWatching&) = delete;

  // {"folders": [text...], "seq": n}; answers {} whenever the arguments are valid.
  Outcome watch(const json& args);

  // For tests: directories under watch now, and event queues lost so far.
  std::size_t watched_directories() const;
  std::size_t lost_queues() const { return lost_queues_; }

 private:
  struct Watched {
    std::string folder;  // as the engine wrote it
    paths::Folder root;
    settling::Files files;
    settling::PendingPaths pending;
  };
  struct State {
    std::optional<std::uint64_t> seq;
    std::vector<Watched> watched;
  };
  struct Job {
    std::string folder;
    paths::Folder root;
    std::vector<std::string> paths;
  };

  void send(FolderEvent event);
  void settle_forever();
  bool note_event(const FolderEvent& event, settling::Clock::time_point now);
  void note_overflow(settling::Clock::time_point now);
  void settle_pass(settling::Clock::time_point now);
  void start_thread();

  SettleTimes times_;
  Report report_;
  core::Guarded<State> state_;
  // The watcher lives as long as this; folders come and go on it.
  std::unique_ptr<InotifyWatcher> watcher_;
  mutable std::mutex watcher_mutex_;

  std::mutex channel_mutex_;
  std::condition_variable channel_wake_;
  std::deque<FolderEvent> channel_;
  bool closing_ = false;
  std::once_flag started_;
  std::atomic<std::size_t> lost_queues_ = 0;
  std::thread thread_;
};

// Each report as its own task calling "shell.filesChanged"; a failure goes to standard error.
FolderWatching::Report report_through(std::function<std::optional<core::Handle>()> app);

// The process-wide watcher, reporting through the kept app's engine client.
std::shared_ptr<FolderWatching> shared_watching();

}  // namespace system_requests::files
