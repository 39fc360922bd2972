#include "system/stores/change_feed.hpp"

#include <map>
#include <memory>

namespace system_requests::stores {

void ChangeFeed::subscribe(Callback callback) {
  std::lock_guard lock(mutex_);
  subscribers_.push_back(std::move(callback));
}

void ChangeFeed::publish() {
  std::vector<Callback> subscribers;
  {
    std::lock_guard lock(mutex_);
    subscribers = subscribers_;
  }
  for (auto& callback : subscribers) callback();
}

ChangeFeed& feed_for(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::unique_ptr<ChangeFeed>> feeds;
  std::lock_guard lock(mutex);
  auto& feed = feeds[file.lexically_normal()];
  if (!feed) feed = std::make_unique<ChangeFeed>();
  return *feed;
}

}  // namespace system_requests::stores
