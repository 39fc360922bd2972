#pragma once
// The outside origins the engine allows in frames, with the engine's version of that set.

#include "core/handle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace navigation {

struct Allowed {
  std::set<std::string> origins;  // exact texts, as the engine sends them
  std::uint64_t version = 0;
  bool operator==(const Allowed&) const = default;
};

// Managed state: the allowed set behind a read-write lock.
class WebPages {
 public:
  // Nothing when the lock is poisoned.
  std::optional<Allowed> current() const;
  // Stores `next` unless the stored version is newer; false when the lock is poisoned.
  bool offer(Allowed next);
  // Back to no origins and version 0 (when the subscription that fed it ended).
  bool clear();

  void poison_for_test();

 private:
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;
  Allowed allowed_;
};

// The set carried by an answer or event of "webPages.subscribe"; nothing for any other method.
std::optional<Allowed> allowed_from(std::string_view method, const nlohmann::json& value);

// Offers one answer or event of a subscription; acts only for "webPages.subscribe". Returns at
// once and never fails; does nothing before WebPages is managed.
void learn_allowed(const core::Handle& app, std::string_view method, const nlohmann::json& value);

}  // namespace navigation
