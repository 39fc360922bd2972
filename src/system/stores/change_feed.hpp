#pragma once
// Tells every subscriber that a store changed. Process-wide per store file, since every writer of
// our stores lives in this process.

#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace system_requests::stores {

class ChangeFeed {
 public:
  using Callback = std::function<void()>;
  void subscribe(Callback callback);
  // Calls each subscriber once, outside the subscribing lock.
  void publish();
  // Drops every subscriber; a publish under way has ended when this returns.
  void forget();

 private:
  std::mutex mutex_;
  std::shared_mutex calling_;
  std::vector<Callback> subscribers_;
};

// The feed of one store file; lives until the process ends.
ChangeFeed& feed_for(const std::filesystem::path& file);

// Drops the subscribers of every store file's feed. Store workers outlive the app's runtime, which
// subscribers report through: the app calls this before that runtime is gone.
void forget_subscribers();

}  // namespace system_requests::stores
