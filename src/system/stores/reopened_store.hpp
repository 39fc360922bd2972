#pragma once
// A store that could not be opened (the desktop's data server was not running, say) is tried
// again at a later call, at most once per pause: the service works once the server is there,
// without a restart of the app, and until then every call answers at once with why.

#include "system/stores/record_store.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace system_requests::stores {

class ReopenedStore final : public RecordStore {
 public:
  using Open = std::function<std::expected<std::unique_ptr<RecordStore>, std::string>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Opens at once; `open` runs on the thread that calls the store.
  ReopenedStore(Open open, std::chrono::steady_clock::duration pause, Clock clock = std::chrono::steady_clock::now);

  // True once a store is open; any thread may ask.
  bool opened() const { return opened_; }

  std::expected<std::vector<Record>, std::string> find(const Query& query) override;
  std::expected<void, std::string> each_stored(const Query& query,
                                               const std::function<bool(const StoredView&)>& visit) override;
  std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) override;
  std::expected<void, std::string> apply(const std::vector<Change>& changes) override;
  std::expected<Access, std::string> access(const std::string& service) override;
  std::expected<void, std::string> set_access(const std::string& service, Access access) override;
  std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind, const std::string& after,
                                                                 std::size_t limit) override;
  std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                              std::size_t limit) override;
  std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                 const std::string& id) override;
  std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) override;
  std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                             const std::string& words) override;
  // Looks at a store that is open only: a periodic look is no request, so it opens nothing.
  std::expected<bool, std::string> changed_elsewhere() override;

 private:
  // The open store, tried again first when the pause since the last try is over.
  RecordStore* ready();

  Open open_;
  std::chrono::steady_clock::duration pause_;
  Clock clock_;
  std::unique_ptr<RecordStore> store_;
  std::string why_;
  std::chrono::steady_clock::time_point tried_;
  std::atomic<bool> opened_{false};
};

}  // namespace system_requests::stores
