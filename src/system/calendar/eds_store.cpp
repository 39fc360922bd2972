#include "system/calendar/eds_store.hpp"

#include "platform/eds/calls.hpp"
#include "system/calendar/eds_held.hpp"
#include "system/calendar/eds_writer.hpp"
#include "system/stores/containers.hpp"
#include "system/stores/retired_stores.hpp"
#include "system/stores/store_worker.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace system_requests::calendar {

// The store's parts (see eds_held.hpp).
using namespace data_server;

std::expected<std::unique_ptr<EdsCalendarStore>, std::string> EdsCalendarStore::open(
    Half half, stores::ChangeFeed& feed, const std::filesystem::path& access_file) {
  const std::string service = half == Half::events ? "Calendar" : "Reminders";
  const auto& api = eds::sources();
  const auto& ecal_api = ecal();
  const auto& glib_api = ical_glib();
  if (!api || !ecal_api || !glib_api) return std::unexpected(eds::missing_text(service));
  auto registry = eds::open_registry();
  if (!registry) return std::unexpected(eds::missing_text(service));
  auto relay = std::make_unique<stores::ChangeFeed>();
  auto copy = stores::SqliteRecordStore::in_memory(*relay);
  if (!copy) return std::unexpected(copy.error());
  auto access = stores::SqliteRecordStore::open(access_file);
  if (!access) return std::unexpected(access_file.filename().string() + " could not be opened: " + access.error());
  auto state = std::unique_ptr<State>(new State{std::move(relay), half, &*ecal_api, &*glib_api, &*api, std::move(*registry),
                                                std::move(*copy), std::move(*access)});
  state->keeping_reads = true;
  state->take_back.emplace(access_file.parent_path() /
                           (half == Half::events ? "take-back-calendar.json" : "take-back-reminders.json"));
  {
    // Every source is read before the copy takes anything: the views' first parts only note.
    State::Busy reading(*state);
    if (auto synced = state->sync_sources(); !synced) return std::unexpected(synced.error());
    // What an earlier run left owed (a write the app ended before hearing the end of) is taken back
    // before anything is answered.
    for (const auto& entry : state->take_back->read())
      if (auto undo = undo_of(entry)) state->owed.push_back(std::move(*undo));
    state->pay_owed();
    // Calendars another program adds, removes, turns off or renames are seen as they change.
    follow_registry(*state);
  }
  if (auto loaded = state->load(); !loaded) return std::unexpected(loaded.error());
  if (auto settled = state->settle(); !settled) return std::unexpected(settled.error());
  state->let_go_of_reads();
  state->relay->subscribe([&feed] { feed.publish(); });
  return std::unique_ptr<EdsCalendarStore>(new EdsCalendarStore(std::move(state)));
}

EdsCalendarStore::EdsCalendarStore(std::unique_ptr<State> state) : state_(std::move(state)) {}

EdsCalendarStore::~EdsCalendarStore() {
  for (gulong handler : state_->registry_handlers) g_signal_handler_disconnect(state_->registry.get(), handler);
  // No view is stopped: that waits on the data server, which may hang; letting go ends it there.
  for (auto& [uid, source] : state_->sources) let_go_of(*source);
}

// Every read first says which sources could not be read: an answer without them would be wrong.
std::expected<std::vector<Record>, std::string> EdsCalendarStore::find(const stores::Query& query) {
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  // A listing of a span says when a calendar it reads is still filling.
  if (query.kind == event_kind && query.from)
    if (auto filling = state_->filling_problem(query.parents)) return std::unexpected(*filling);
  return state_->copy.find(query);
}
std::expected<std::optional<std::vector<const stores::Held*>>, std::string> EdsCalendarStore::find_held(
    const stores::Query& query) {
  if (query.kind != event_kind && query.kind != occurrence_kind) return std::nullopt;
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  if (query.kind == event_kind && query.from)
    if (auto filling = state_->filling_problem(query.parents)) return std::unexpected(*filling);
  return state_->held_events(query);
}
std::expected<void, std::string> EdsCalendarStore::each_stored(
    const stores::Query& query, const std::function<bool(const stores::StoredView&)>& visit) {
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  return state_->copy.each_stored(query, visit);
}
std::expected<std::optional<Record>, std::string> EdsCalendarStore::get(const std::string& kind, const std::string& id) {
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  return state_->copy.get(kind, id);
}
std::string EdsCalendarStore::id_given(const std::string&, const std::string& id) {
  auto given = state_->given.find(id);
  return given == state_->given.end() ? id : given->second;
}
std::expected<stores::Access, std::string> EdsCalendarStore::access(const std::string& service) {
  return state_->access.access(service);
}
std::expected<void, std::string> EdsCalendarStore::set_access(const std::string& service, stores::Access access) {
  return state_->access.set_access(service, access);
}
std::expected<std::vector<std::string>, std::string> EdsCalendarStore::ids_after(const std::string& kind,
                                                                                 const std::string& after,
                                                                                 std::size_t limit) {
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  return state_->copy.ids_after(kind, after, limit);
}
std::expected<std::vector<std::string>, std::string> EdsCalendarStore::search(const std::string& kind,
                                                                              const std::string& match,
                                                                              std::size_t limit) {
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  return state_->copy.search(kind, match, limit);
}
std::expected<std::optional<std::string>, std::string> EdsCalendarStore::picture(const std::string& kind,
                                                                                 const std::string& id) {
  return state_->copy.picture(kind, id);
}
std::expected<std::vector<std::string>, std::string> EdsCalendarStore::unworded(const std::string& kind) {
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  return state_->copy.unworded(kind);
}
std::expected<void, std::string> EdsCalendarStore::set_words(const std::string& kind, const std::string& id,
                                                             const std::string& words) {
  return state_->copy.set_words(kind, id, words);
}

std::expected<bool, std::string> EdsCalendarStore::changed_elsewhere() {
  // The views' signals wait on this thread's context; what they bring is in the copy after this.
  GMainContext* context = g_main_context_get_thread_default();
  for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  auto settled = state_->settle();
  if (!settled) return std::unexpected(settled.error());
  return *settled;
}

std::optional<std::chrono::milliseconds> EdsCalendarStore::next_look() {
  std::optional<std::chrono::milliseconds> next;
  const auto sooner = [&](Clock::duration after) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(after, Clock::duration::zero()));
    if (!next || ms < *next) next = ms;
  };
  if (!state_->owed.empty() || !state_->touched.empty()) sooner(std::chrono::seconds(1));
  const auto now = Clock::now();
  for (const auto& [uid, source] : state_->sources)
    if (!source->lost.empty()) sooner(source->tried + reopen_pause - now);
  return next;
}

std::expected<void, std::string> EdsCalendarStore::apply(const std::vector<stores::Change>& changes) {
  // A read answered beside a write that waits on the data server never writes itself.
  if (eds::serving_beside()) return std::unexpected("another change is still waiting for the data server");
  // Pending outside changes first, so a read-modify-write starts from what the server has.
  (void)changed_elsewhere();
  if (auto lost = state_->lost_problem()) return std::unexpected(*lost);
  {
    State::Busy paying(*state_);
    state_->pay_owed();
  }
  state_->given.clear();
  std::expected<void, std::string> written;
  {
    State::Busy writing(*state_);
    Writer writer(*state_);
    state_->writing = true;
    written = writer.write(changes);
    state_->writing = false;
    if (written) {
      // Owed until its answer is heard: an app that ends first takes it back at its next start.
      state_->hold(writer.planned());
      written = writer.send_all();
    }
    // Whether it passed or not, the views will tell of what went out.
    for (const auto& [source, id] : writer.sent()) state_->ours.insert(id);
    // All or nothing: what went in of a write that failed is taken out again.
    if (!written) {
      state_->put_back(writer.sent());
    } else if (!state_->on_its_way.empty()) {
      stores::once_answered([state = state_.get(), alive = std::weak_ptr<bool>(state_->alive)] {
        if (alive.lock()) state->let_go_of_on_its_way();
      });
    }
    state_->before.clear();
  }
  auto settled = state_->settle();
  if (!written) return written;
  if (!settled) return std::unexpected(settled.error());
  return {};
}

namespace {

std::expected<std::string, std::string> default_of(stores::RecordStore& store, const char* kind) {
  auto all = stores::all_containers(store, kind);
  if (!all) return std::unexpected(all.error());
  for (const auto& container : *all)
    if (container.is_default) return container.record.id;
  return std::unexpected(std::string("the data server has no default ") + kind);
}

}  // namespace

std::expected<void, std::string> copy_into_data_server(stores::RecordStore& old, const std::filesystem::path& access_file) {
  // Done inside whichever request opens the store, but for no caller: the store it writes through
  // lets go of what its writes owe as each is made.
  stores::OwnWork own;
  stores::ChangeFeed feed;
  for (Half half : {Half::events, Half::tasks}) {
    auto store = EdsCalendarStore::open(half, feed, access_file);
    if (!store) return std::unexpected(store.error());
    const bool events = half == Half::events;
    auto into = default_of(**store, events ? calendar_kind : tasks::list_kind);
    if (!into) return std::unexpected(into.error());
    std::vector<stores::Change> changes;
    // Series before their changed occurrences.
    for (const char* kind : events ? std::vector<const char*>{event_kind, occurrence_kind}
                                   : std::vector<const char*>{tasks::reminder_kind}) {
      auto found = old.find({.kind = kind});
      if (!found) return std::unexpected(found.error());
      for (auto& record : *found) {
        record.parent = *into;
        changes.emplace_back(std::move(record));
      }
    }
    if (auto written = (*store)->apply(changes); !written) return std::unexpected(written.error());
  }
  return {};
}

namespace {

std::atomic<bool> events_opened{false};
std::atomic<bool> tasks_opened{false};

}  // namespace

bool data_server_opened(Half half) { return half == Half::events ? events_opened : tasks_opened; }

std::unique_ptr<stores::RecordStore> open_on_data_server(Half half, stores::ChangeFeed& feed,
                                                         const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened) {
  auto open = [half, &feed, folder]() -> std::expected<std::unique_ptr<stores::RecordStore>, std::string> {
    const auto access_file = folder / stores::access_file_name;
    {
      // Both halves' workers come here; the file is copied by the first, and the other waits for it.
      static std::mutex mutex;
      std::lock_guard lock(mutex);
      auto retired = stores::retire(folder / "events.sqlite", access_file, {"calendar", "reminders"},
                                    [&](stores::RecordStore& old) { return copy_into_data_server(old, access_file); });
      // A failed copy leaves the file where it is, to be copied at the next open; the person's
      // calendars are served meanwhile.
      if (!retired) std::fprintf(stderr, "%s\n", retired.error().c_str());
    }
    auto store = EdsCalendarStore::open(half, feed, access_file);
    if (!store) return std::unexpected(store.error());
    (half == Half::events ? events_opened : tasks_opened) = true;
    return std::unique_ptr<stores::RecordStore>(std::move(*store));
  };
  return std::make_unique<stores::ReopenedStore>(std::move(open), std::move(unopened), reopen_pause);
}

std::unique_ptr<stores::RecordStore> open_calendars(stores::StoreSite site) {
  return open_on_data_server(Half::events, site.feed, site.folder, std::move(site.unopened));
}

std::unique_ptr<stores::RecordStore> open_task_lists(stores::StoreSite site) {
  return open_on_data_server(Half::tasks, site.feed, site.folder, std::move(site.unopened));
}

}  // namespace system_requests::calendar
