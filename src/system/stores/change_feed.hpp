#pragma once
// Tells every subscriber that a store changed. Process-wide per store file, since every writer of
// our stores lives in this process.

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace system_requests::stores {

class ChangeFeed {
 public:
  using Callback = std::function<void()>;
  void subscribe(Callback callback);
  // Calls each subscriber once, outside the lock.
  void publish();

 private:
  std::mutex mutex_;
  std::vector<Callback> subscribers_;
};

// The feed of one store file; lives until the process ends.
ChangeFeed& feed_for(const std::filesystem::path& file);

}  // namespace system_requests::stores
