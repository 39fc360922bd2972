#pragma once
// The person's calendars and task lists on the desktop's data server, as the record store the
// Calendar and Reminders services work on. The data server is the truth; a copy in memory answers
// every read. Each source is read whole once its view runs (a source too large for one call, from
// the view's first notices in parts), and the view keeps the copy current, its signals arriving on
// the context of the thread that opened the store (a store worker), so a change another program
// makes is in the copy, and told to the feed, soon after it is made. A source whose data server
// process ended is connected and read again; one that cannot be read is named by every answer
// until it can. A write is all or nothing: what went in of a write that
// failed is taken out again, at once or once the data server answers again.
//
// Calendars and lists are the data server's sources; events are VEVENTs (a changed occurrence
// is a VEVENT with the series' UID and a RECURRENCE-ID), reminders are VTODOs. Access records
// are the app's own and live in a file of the stores' folder.

#include "system/stores/record_store.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/stored_service.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace system_requests::calendar {

namespace data_server {
struct State;
}

// Which sources a store serves: calendars with their events, or task lists with their reminders.
enum class Half { events, tasks };

class EdsCalendarStore final : public stores::RecordStore {
 public:
  // Opens on the calling thread, whose thread-default context must be run for changes to be heard.
  // Fails with the data server's missing text when it is not there.
  static std::expected<std::unique_ptr<EdsCalendarStore>, std::string> open(Half half, stores::ChangeFeed& feed,
                                                                           const std::filesystem::path& access_file);
  ~EdsCalendarStore() override;

  std::expected<std::vector<stores::Record>, std::string> find(const stores::Query& query) override;
  // Events and changed occurrences as the copy holds them beside their records.
  std::expected<std::optional<std::vector<const stores::Held*>>, std::string> find_held(
      const stores::Query& query) override;
  std::expected<void, std::string> each_stored(const stores::Query& query,
                                               const std::function<bool(const stores::StoredView&)>& visit) override;
  std::expected<std::optional<stores::Record>, std::string> get(const std::string& kind,
                                                                const std::string& id) override;
  std::expected<void, std::string> apply(const std::vector<stores::Change>& changes) override;
  std::string id_given(const std::string& kind, const std::string& id) override;
  std::expected<stores::Access, std::string> access(const std::string& service) override;
  std::expected<void, std::string> set_access(const std::string& service, stores::Access access) override;
  std::expected<std::vector<std::string>, std::string> ids_after(const std::string& kind, const std::string& after,
                                                                 std::size_t limit) override;
  std::expected<std::vector<std::string>, std::string> search(const std::string& kind, const std::string& match,
                                                              std::size_t limit) override;
  std::expected<std::optional<std::string>, std::string> picture(const std::string& kind,
                                                                 const std::string& id) override;
  std::expected<std::vector<std::string>, std::string> unworded(const std::string& kind) override;
  std::expected<void, std::string> set_words(const std::string& kind, const std::string& id,
                                             const std::string& words) override;
  // Runs the changes the data server has sent and not been heard yet; true when the copy changed.
  std::expected<bool, std::string> changed_elsewhere() override;
  // While a calendar could not be read, until its pause is over; while a failed write owes the
  // data server its undoing, or the copy has yet to take what the views told, soon. Otherwise the
  // views' signals and the registry's are the only news.
  std::optional<std::chrono::milliseconds> next_look() override;

 private:
  explicit EdsCalendarStore(std::unique_ptr<data_server::State> state);
  std::unique_ptr<data_server::State> state_;
};

// Copies the records of the first builds' private store (`old`) into the data server: every event
// into the default calendar and every reminder into the default task list, as those builds had one
// of each. Records keep their ids, so a second copy replaces what the first wrote.
std::expected<void, std::string> copy_into_data_server(stores::RecordStore& old, const std::filesystem::path& access_file);

// Called with a source's UID between the making of its view and its start, where the data server
// files its late notices of changes made a moment before; tests change the calendar there. Never
// set in the app.
void set_view_made_hook_for_tests(std::function<void(const std::string&)> hook);

// How long a store that found no data server waits before it looks for one again.
inline constexpr std::chrono::seconds reopen_pause{5};

// The store of a half in the stores' `folder`, opened on the calling thread at its first use (see
// ReopenedStore, which `unopened` tells what is known before): the first builds' "events.sqlite"
// there is copied in and moved aside first (once). When the data server is not there, the store
// answers so and tries again at a later call.
std::unique_ptr<stores::RecordStore> open_on_data_server(Half half, stores::ChangeFeed& feed,
                                                         const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened = {});

// Each half as its service's store worker opens it (see stores::StoredService): the calendars for
// Calendar, the task lists for Reminders, which is given this by the table that holds both rows.
std::unique_ptr<stores::RecordStore> open_calendars(stores::StoreSite site);
std::unique_ptr<stores::RecordStore> open_task_lists(stores::StoreSite site);

// True once a store of this half opened on the data server in this process: from then on its
// access record can be read straight from the access file, without a job on its worker.
bool data_server_opened(Half half);

}  // namespace system_requests::calendar
