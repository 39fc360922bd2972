/*
 * Keeps one feed per store file and calls its subscribers when the store changes. The list is
 * guarded by mutex_, while calling_ is shared by publishes and exclusive to forget, which
 * therefore waits for running callbacks, so a callback must not call forget itself.
 */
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
  std::shared_lock calling(calling_);
  std::vector<Callback> subscribers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that a callback may subscribe without deadlock; this publish does not call the
    // newcomer.
    subscribers = subscribers_;
  }
  for (auto& callback : subscribers) callback();
}

void ChangeFeed::forget() {
  std::unique_lock calling(calling_);
  std::lock_guard lock(mutex_);
  subscribers_.clear();
}

namespace {

struct Feeds {
  std::mutex mutex;
  std::map<std::filesystem::path, std::unique_ptr<ChangeFeed>> by_file;
};

Feeds& feeds() {
  // Never destroyed: a store worker may still tell a feed of a change while the process ends.
  static auto* all = new Feeds;
  return *all;
}

}  // namespace

ChangeFeed& feed_for(const std::filesystem::path& file) {
  auto& all = feeds();
  std::lock_guard lock(all.mutex);
  // Normalised by text alone, so a/./b and a/b share one feed.
  auto& feed = all.by_file[file.lexically_normal()];
  if (!feed) feed = std::make_unique<ChangeFeed>();
  return *feed;
}

void forget_subscribers() {
  std::vector<ChangeFeed*> known;
  {
    auto& all = feeds();
    std::lock_guard lock(all.mutex);
    // Feeds are never erased, so these pointers stay good after the lock is let go.
    for (auto& [file, feed] : all.by_file) known.push_back(feed.get());
  }
  for (ChangeFeed* feed : known) feed->forget();
}

}  // namespace system_requests::stores
