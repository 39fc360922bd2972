#pragma once
// The folder watcher's eyes: one inotify instance for every watched folder, one watch per
// directory (none inside dot folders), new and moved-in directories watched as they appear.
// Folders are added and removed one by one, so the others lose no events meanwhile.

#include "system/files/descriptor.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace system_requests::files {

// Absolute paths touched by events, or a lost queue (every path may have changed).
struct FolderEvent {
  std::vector<std::string> paths;
  bool overflow = false;
};

class InotifyWatcher {
 public:
  using Sink = std::function<void(FolderEvent)>;
  // Starts the reading thread; `sink` is called on it.
  static std::expected<std::unique_ptr<InotifyWatcher>, std::error_code> make(Sink sink);
  ~InotifyWatcher();

  // Watches `root` and every directory below it; false when the root itself cannot be watched
  // (a line on standard error says why). Adding a root twice is harmless.
  bool add_root(const std::string& root);
  void remove_root(const std::string& root);
  // Directories watched now (for tests).
  std::size_t watched_directories() const;

 private:
  InotifyWatcher(Fd inotify, Fd wake, Sink sink);
  void run();
  void read_events();
  bool add_directory(const std::string& path);
  void add_tree(const std::string& path);
  void forget_under(const std::string& path, bool keep_covered);
  bool covered(const std::string& path) const;

  Fd inotify_;
  Fd wake_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::set<std::string> roots_;
  std::map<std::string, int> directories_;       // path -> watch
  std::map<int, std::set<std::string>> served_;  // watch -> every path it serves (one inode, many roots)
  std::thread thread_;
};

}  // namespace system_requests::files

namespace system_requests::files::seams {
// Test hook, empty in the app: runs on the reading thread before it reads events.
inline std::function<void()> before_reading;
}  // namespace system_requests::files::seams
