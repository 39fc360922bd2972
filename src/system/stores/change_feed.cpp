#include "system/stores/change_feed.hpp"

#include <map>
#include <memory>
#include <mutex>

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
  // Never destroyed: a store worker may still tell a feed of a change while the process ends.
  static auto* mutex = new std::mutex;
  static auto* feeds = new std::map<std::filesystem::path, std::unique_ptr<ChangeFeed>>;
  std::lock_guard lock(*mutex);
  auto& feed = (*feeds)[file.lexically_normal()];
  if (!feed) feed = std::make_unique<ChangeFeed>();
  return *feed;
}

}  // namespace system_requests::stores
