/*
 * Puts off opening a record store until a call needs it, then passes calls on to it. The
 * forwarding methods go through ready(), which gives the open store, or null with the reason left
 * in why_ for the caller to return as its error. Access calls and periodic looks ask the unopened_
 * callbacks first, so they can be answered while the store stays closed. Apart from the atomic
 * opened_, the shared state has no lock, so calls must not overlap.
 */
#include "system/stores/reopened_store.hpp"

#include "eds/calls.hpp"

namespace system_requests::stores {

ReopenedStore::ReopenedStore(Open open, Unopened unopened, std::chrono::steady_clock::duration pause, Clock clock)
    : open_(std::move(open)), unopened_(std::move(unopened)), pause_(pause), clock_(std::move(clock)) {}

RecordStore* ReopenedStore::ready() {
  if (store_) return store_.get();
  // An absent store does not count as a try: tried_ stays as it was, so no pause starts here.
  if (unopened_.absent)
    if (auto why = unopened_.absent()) {
      why_ = *why;
      return nullptr;
    }
  const auto now = clock_();
  // With a pause of 30 s and a failed try at 100 s, a call at 129 s gets null and the reason
  // already in why_, and one at 130 s tries again.
  if (tried_ && now - *tried_ < pause_) return nullptr;
  tried_ = now;
  std::expected<std::unique_ptr<RecordStore>, std::string> opened;
  {
    // Reading every calendar or book is the store's opening, not the request's work: it has its
    // own limits, and the request its full time after it. Nothing is there to read meanwhile.
    eds::Unhurried opening;
    eds::NothingBeside nothing_yet;
    opened = open_();
  }
  // An opening can also succeed with a null pointer; that counts as a failure, and only a missing
  // value has an error() to read.
  if (!opened || !*opened) {
    why_ = opened ? "the store could not be opened" : opened.error();
    return nullptr;
  }
  store_ = std::move(*opened);
  opened_ = true;
  return store_.get();
}

std::expected<std::vector<Record>, std::string> ReopenedStore::find(const Query& query) {
  if (auto* store = ready()) return store->find(query);
  return std::unexpected(why_);
}
std::expected<std::optional<std::vector<const Held*>>, std::string> ReopenedStore::find_held(const Query& query) {
  if (auto* store = ready()) return store->find_held(query);
  return std::unexpected(why_);
}
std::expected<void, std::string> ReopenedStore::each_stored(const Query& query,
                                                            const std::function<bool(const StoredView&)>& visit) {
  if (auto* store = ready()) return store->each_stored(query, visit);
  return std::unexpected(why_);
}
std::expected<std::optional<Record>, std::string> ReopenedStore::get(const std::string& kind, const std::string& id) {
  if (auto* store = ready()) return store->get(kind, id);
  return std::unexpected(why_);
}
std::expected<void, std::string> ReopenedStore::apply(const std::vector<Change>& changes) {
  if (auto* store = ready()) return store->apply(changes);
  return std::unexpected(why_);
}
std::string ReopenedStore::id_given(const std::string& kind, const std::string& id) {
  // Does not open the store: until it is open, the id comes back unchanged.
  return store_ ? store_->id_given(kind, id) : id;
}
std::expected<Access, std::string> ReopenedStore::access(const std::string& service) {
  if (!unopened_.access) {
    if (auto* store = ready()) return store->access(service);
    return std::unexpected(why_);
  }
  // The reason goes straight to the caller, and why_ is left alone.
  if (unopened_.absent)
    if (auto why = unopened_.absent()) return std::unexpected(*why);
  return unopened_.access(service);
}
std::expected<void, std::string> ReopenedStore::set_access(const std::string& service, Access access) {
  if (!unopened_.set_access) {
    if (auto* store = ready()) return store->set_access(service, access);
    return std::unexpected(why_);
  }
  return unopened_.set_access(service, access);
}
// The flag makes no difference, and store_ still owns what is returned.
std::expected<RecordStore*, std::string> ReopenedStore::index_store(bool) {
  if (auto* store = ready()) return store;
  return std::unexpected(why_);
}
std::optional<std::chrono::milliseconds> ReopenedStore::next_look() {
  if (store_) return store_->next_look();
  if (!unopened_.look_opens || !unopened_.look_opens()) return std::nullopt;
  // Rounded up, so 1.5 ms becomes 2 ms: a look rounded down could fall inside the pause and be
  // turned away by ready().
  return std::chrono::ceil<std::chrono::milliseconds>(pause_);
}
std::expected<bool, std::string> ReopenedStore::changed_elsewhere() {
  if (!store_ && !(unopened_.look_opens && unopened_.look_opens())) return false;
  auto* store = ready();
  // A failed opening is no error for a look, just no change.
  if (!store) return false;
  return store->changed_elsewhere();
}

}  // namespace system_requests::stores
