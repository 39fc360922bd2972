#pragma once
// A store on the desktop's data server, opened at the first call that needs its records: reading
// every calendar or address book costs seconds and memory, and nothing of the person's is read
// before they allowed it. Its access record is the app's own and is read without opening it.
//
// A store that could not be opened (the data server was not running, say) is tried again at a
// later call, at most once per pause: the service works once the server is there, without a
// restart of the app, and until then every call answers at once with why.

#include "system/stores/forwarded_index_store.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace system_requests::stores {

class ReopenedStore final : public ForwardedIndexStore {
 public:
  using Open = std::function<std::expected<std::unique_ptr<RecordStore>, std::string>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // What is known of the store without opening it. Each part may be left out: then the open store
  // answers it (and a periodic look never opens it).
  struct Unopened {
    // Why the store cannot be reached at all (its server is not on this computer), or nothing.
    std::function<std::optional<std::string>()> absent;
    std::function<std::expected<Access, std::string>(const std::string& service)> access;
    std::function<std::expected<void, std::string>(const std::string& service, Access access)> set_access;
    // Whether a periodic look opens the store (the person allowed the service), so that changes
    // are heard without a call.
    std::function<bool()> look_opens;
  };

  // Opens nothing yet; `open` runs on the thread that calls the store.
  ReopenedStore(Open open, Unopened unopened, std::chrono::steady_clock::duration pause,
                Clock clock = std::chrono::steady_clock::now);

  // True once a store is open; any thread may ask.
  bool opened() const { return opened_; }

  std::expected<std::vector<Record>, std::string> find(const Query& query) override;
  std::expected<std::optional<std::vector<const Held*>>, std::string> find_held(const Query& query) override;
  std::expected<void, std::string> each_stored(const Query& query,
                                               const std::function<bool(const StoredView&)>& visit) override;
  std::expected<std::optional<Record>, std::string> get(const std::string& kind, const std::string& id) override;
  std::expected<void, std::string> apply(const std::vector<Change>& changes) override;
  std::string id_given(const std::string& kind, const std::string& id) override;
  std::expected<Access, std::string> access(const std::string& service) override;
  std::expected<void, std::string> set_access(const std::string& service, Access access) override;
  // A periodic look is no request: it opens the store only when `look_opens` says so.
  std::expected<bool, std::string> changed_elsewhere() override;
  // Open: the open store's. Not open: nothing until the person allows the service (a job tells),
  // then once a pause is over, as the look tries to open it again.
  std::optional<std::chrono::milliseconds> next_look() override;

 private:
  // The open store, tried again first when the pause since the last try is over.
  RecordStore* ready();
  std::expected<RecordStore*, std::string> index_store(bool listing) override;

  Open open_;
  Unopened unopened_;
  std::chrono::steady_clock::duration pause_;
  Clock clock_;
  std::unique_ptr<RecordStore> store_;
  std::string why_;
  std::optional<std::chrono::steady_clock::time_point> tried_;
  std::atomic<bool> opened_{false};
};

}  // namespace system_requests::stores
