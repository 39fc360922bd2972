/*
 * Finds the files a document links and passes their decompressed bytes from the thread that made
 * them to the one that asks. An entry is created by expect, filled by made and removed by take or
 * by a failure, all under one mutex. For each key expect has to come before made, which drops a
 * result nobody expects.
 */
#include "config/prepared_assets.hpp"

#include <algorithm>
#include <regex>

namespace config {

std::vector<std::string> linked_assets(std::string_view html) {
  // The page build writes these two forms; anything else is asked for and served as usual.
  static const std::regex linked(R"re(<(?:script[^>]*\ssrc|link[^>]*\shref)="(/assets/[^"?#]+\.(?:js|css))")re");
  std::vector<std::string> keys;
  for (std::cregex_iterator at(html.data(), html.data() + html.size(), linked), end; at != end; ++at) {
    std::string key = asset_key((*at)[1].str());
    if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

void PreparedAssets::expect(const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  for (const auto& key : keys) entries_[key].reset();
}

void PreparedAssets::made(const std::string& key, std::expected<std::optional<Served>, std::string> served) {
  {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(key);
    if (entry == entries_.end()) return;
    if (served && *served)
      entry->second = std::move(**served);
    else
      entries_.erase(entry);
  }
  // Waiters for different keys share this one condition, so all are woken; a failure must wake
  // them too, or they would sit out their patience.
  changed_.notify_all();
}

std::optional<Served> PreparedAssets::take(const std::string& key, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  auto entry = entries_.find(key);
  if (entry == entries_.end()) return std::nullopt;
  const bool ready = changed_.wait_for(lock, patience, [&] {
    // Looked up afresh on each wake: the lock was released while waiting, and another taker may
    // have erased the entry, leaving the old iterator invalid.
    entry = entries_.find(key);
    return entry == entries_.end() || entry->second.has_value();
  });
  if (!ready || entry == entries_.end()) return std::nullopt;
  std::optional<Served> taken = std::move(entry->second);
  entries_.erase(entry);
  return taken;
}

}  // namespace config
