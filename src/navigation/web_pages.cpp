/*
 * Holds the allowed origins behind a lock and turns the engine's JSON into new sets.
 * `learn_allowed` parses first and then offers the result, and readers get a copy, so no caller
 * holds the lock while using a set.
 */
#include "navigation/web_pages.hpp"

#include <mutex>

namespace navigation {

std::optional<Allowed> WebPages::current() const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return std::nullopt;
  return allowed_;
}

bool WebPages::offer(Allowed next) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return false;
  // An equal version replaces too: with 5 stored, 5 and 6 are taken, while 4 is dropped and still
  // returns true.
  if (next.version >= allowed_.version) allowed_ = std::move(next);
  return true;
}

bool WebPages::clear() {
  std::unique_lock lock(mutex_);
  if (poisoned_) return false;
  // Version 0 lets the next subscription's first answer in, however low its number.
  allowed_ = Allowed{};
  return true;
}

void WebPages::poison_for_test() {
  std::unique_lock lock(mutex_);
  poisoned_ = true;
}

std::optional<Allowed> allowed_from(std::string_view method, const nlohmann::json& value) {
  if (method != "webPages.subscribe") return std::nullopt;
  Allowed allowed;
  if (value.is_object()) {
    if (auto version = value.find("version"); version != value.end()) {
      // A missing, negative or fractional version stays 0, which loses to any higher stored one.
      if (version->is_number_unsigned())
        allowed.version = version->get<std::uint64_t>();
      else if (version->is_number_integer() && version->get<std::int64_t>() >= 0)
        allowed.version = static_cast<std::uint64_t>(version->get<std::int64_t>());
    }
    if (auto list = value.find("allowed"); list != value.end() && list->is_array())
      for (const auto& origin : *list)
        if (origin.is_string()) allowed.origins.insert(origin.get<std::string>());
  }
  return allowed;
}

void learn_allowed(const core::Handle& app, std::string_view method, const nlohmann::json& value) {
  auto allowed = allowed_from(method, value);
  if (!allowed) return;
  if (auto* pages = app.try_state<WebPages>()) pages->offer(std::move(*allowed));
}

}  // namespace navigation
