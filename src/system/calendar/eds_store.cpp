#include "system/calendar/eds_store.hpp"

#include "platform/eds/eds.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/rules.hpp"
#include "system/calendar/zones.hpp"
#include "system/reminders/items.hpp"
#include "system/stores/body_fields.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/retired_stores.hpp"

#include <libecal/libecal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace system_requests::calendar {

namespace {

#define ECAL_FUNCTIONS(X)                                                                                    \
  X(e_cal_client_connect_sync) X(e_cal_client_get_object_list_sync) X(e_cal_client_create_object_sync)       \
  X(e_cal_client_modify_object_sync) X(e_cal_client_remove_object_sync) X(e_cal_client_add_timezone_sync)    \
  X(e_cal_client_get_view_sync) X(e_cal_client_view_start) X(e_cal_client_view_stop)                        \
  X(e_cal_client_view_set_flags) X(e_cal_component_id_get_uid) X(e_cal_component_id_get_rid)                \
  X(e_cal_client_get_objects_for_uid_sync) X(e_cal_component_get_icalcomponent) X(e_cal_client_get_timezone_sync)

struct Ecal {
  ECAL_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Ecal, std::string>& ecal() {
  static const auto loaded = TOVRA_LAZY_LOAD(Ecal, ECAL_FUNCTIONS, "libecal-2.0.so.2", "the calendar library");
  return loaded;
}

#define ICAL_GLIB_FUNCTIONS(X)                                                                            \
  X(i_cal_component_new_from_string) X(i_cal_component_as_ical_string) X(i_cal_timezone_new)                 \
  X(i_cal_timezone_get_component) X(i_cal_timezone_set_component)

struct IcalGlib {
  ICAL_GLIB_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<IcalGlib, std::string>& ical_glib() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(IcalGlib, ICAL_GLIB_FUNCTIONS, "libical-glib.so.3", "the calendar library");
  return loaded;
}

// What making a source takes, beside what every store uses.
#define SOURCE_MAKING_FUNCTIONS(X)                                                                       \
  X(e_source_new_with_uid) X(e_source_set_display_name) X(e_source_set_parent)                          \
  X(e_source_backend_set_backend_name) X(e_source_selectable_set_color) X(e_source_registry_commit_source_sync) \
  X(e_source_registry_set_default_calendar) X(e_source_registry_set_default_task_list)

struct SourceMaking {
  SOURCE_MAKING_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<SourceMaking, std::string>& source_making() {
  static const auto loaded = TOVRA_LAZY_LOAD(SourceMaking, SOURCE_MAKING_FUNCTIONS, "libedataserver-1.2.so.27",
                                             "the calendar and contacts library");
  return loaded;
}

using stores::Record;

// The text of a component the data server handed over.
std::string text_of(const IcalGlib& glib, ICalComponent* component) {
  gchar* text = glib.i_cal_component_as_ical_string(component);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// What the copy is told of an object's component: its text and where it sits.
struct Raw {
  std::string text;
  std::optional<double> original;  // a changed occurrence's start in its series
  std::string rid;                 // its RECURRENCE-ID as written
};

// One component's place: its source and the RECURRENCE-ID text (zero-length: the object itself).
using Slot = std::pair<std::string, std::string>;

std::int64_t whole(double seconds) { return std::llround(seconds); }

struct Source {
  std::string uid;
  eds::Ref<ESource> source;
  eds::Ref<ECalClient> client;
  eds::Ref<ECalClientView> view;
  EdsCalendarStore::State* state = nullptr;
  bool writable = false;
  std::map<std::string, std::optional<std::string>> zones;  // definitions asked for, by TZID
};

// The calendar's own definition of a zone its events name, asked once per TZID.
std::optional<std::string> zone_definition(const Ecal& ecal, const IcalGlib& glib, Source& source,
                                           const std::string& tzid) {
  if (auto it = source.zones.find(tzid); it != source.zones.end()) return it->second;
  std::optional<std::string> out;
  eds::Deadline deadline;
  GError* error = nullptr;
  ICalTimezone* zone = nullptr;
  if (ecal.e_cal_client_get_timezone_sync(source.client.get(), tzid.c_str(), &zone, deadline.cancellable(), &error) &&
      zone) {
    if (ICalComponent* component = glib.i_cal_timezone_get_component(zone)) {
      out = text_of(glib, component);
      g_object_unref(component);
    }
  }
  g_clear_error(&error);
  // A calendar holds a few zones; a source of many odd TZIDs is asked again rather than kept.
  if (source.zones.size() < 256) source.zones.emplace(tzid, out);
  return out;
}

}  // namespace

struct EdsCalendarStore::State {
  // The copy tells this feed, which passes it on once the first read is in: opening is no change.
  std::unique_ptr<stores::ChangeFeed> relay;
  Half half;
  const Ecal* ecal = nullptr;
  const IcalGlib* glib = nullptr;
  const eds::Sources* api = nullptr;
  eds::Ref<ESourceRegistry> registry;
  stores::SqliteRecordStore copy;
  stores::SqliteRecordStore access;
  std::map<std::string, std::unique_ptr<Source>> sources;  // by source UID
  std::map<std::string, std::map<Slot, Raw>> objects;       // by UID
  std::set<std::string> touched;                            // UIDs the views told of, not yet in the copy
  std::set<std::pair<std::string, std::string>> zones_added;
  bool sources_changed = false;  // the registry told of a change not looked at yet
  std::vector<gulong> registry_handlers;

  const char* extension() const {
    return half == Half::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
  }
  std::expected<void, std::string> sync_sources();
  std::expected<void, std::string> write_containers();

  const char* item_kind() const { return half == Half::events ? event_kind : reminders::reminder_kind; }
  const char* container_kind() const { return half == Half::events ? calendar_kind : reminders::list_kind; }

  // Where the zones of a source's components are defined, beside the time-zone database.
  icalendar::ZoneLookup zones_of(Source& source) const {
    if (!source.client) return {};
    return [this, &source](const std::string& tzid) { return zone_definition(*ecal, *glib, source, tzid); };
  }
  icalendar::ZoneLookup zones_of(const std::string& source_uid) const {
    auto it = sources.find(source_uid);
    return it == sources.end() ? icalendar::ZoneLookup{} : zones_of(*it->second);
  }

  void take(Source& from, const std::string& text) {
    const std::string& source = from.uid;
    auto identity = icalendar::identity_of(text, zones_of(from));
    if (!identity) return;
    // Changed occurrences of tasks are not the service's: a reminder is its whole object.
    if (half == Half::tasks && identity->recurrence) return;
    objects[identity->uid][{source, identity->recurrence_text}] = Raw{text, identity->recurrence, identity->recurrence_text};
    touched.insert(identity->uid);
  }
  void drop(const std::string& source, const std::string& uid, const std::string& rid) {
    auto it = objects.find(uid);
    if (it == objects.end()) return;
    if (rid.empty()) {
      std::erase_if(it->second, [&](const auto& entry) { return entry.first.first == source; });
    } else {
      it->second.erase({source, rid});
    }
    if (it->second.empty()) objects.erase(it);
    touched.insert(uid);
  }

  // The records an object's components make now.
  std::vector<Record> records_of(const std::string& uid) const {
    std::vector<Record> out;
    auto it = objects.find(uid);
    if (it == objects.end()) return out;
    if (half == Half::tasks) {
      for (const auto& [slot, raw] : it->second) {
        if (!slot.second.empty()) continue;
        if (auto reminder = icalendar::reminder_of(raw.text, slot.first, zones_of(slot.first))) {
          out.push_back(reminders::record_of(*reminder));
          break;
        }
      }
      return out;
    }
    std::vector<double> detached;
    for (const auto& [slot, raw] : it->second)
      if (raw.original) detached.push_back(*raw.original);
    bool series = false;
    std::set<std::int64_t> occurrences;
    for (const auto& [slot, raw] : it->second) {
      auto event = icalendar::event_of(raw.text, slot.first, zones_of(slot.first));
      if (!event) continue;
      if (!event->original) {
        if (series) continue;  // the same object in a second calendar: the first is the one
        series = true;
        for (double start : detached)
          if (std::none_of(event->exceptions.begin(), event->exceptions.end(),
                           [&](double e) { return whole(e) == whole(start); }))
            event->exceptions.push_back(start);
        std::sort(event->exceptions.begin(), event->exceptions.end());
      } else if (!occurrences.insert(whole(*event->original)).second) {
        continue;
      }
      out.push_back(calendar::record_of(*event));
    }
    return out;
  }

  // The copy's records of an object now.
  std::expected<std::vector<Record>, std::string> copied(const std::string& uid) {
    std::vector<Record> out;
    auto item = copy.get(item_kind(), uid);
    if (!item) return std::unexpected(item.error());
    if (*item) out.push_back(std::move(**item));
    if (half == Half::events) {
      auto changed = copy.find({.kind = occurrence_kind});
      if (!changed) return std::unexpected(changed.error());
      for (auto& record : *changed)
        if (stores::text_at(record.body, "series") == uid) out.push_back(std::move(record));
    }
    return out;
  }

  // Brings the copy's records of the touched objects to what their components say now; the copy
  // tells the feed when that changed something.
  std::expected<bool, std::string> settle() {
    if (sources_changed) {
      sources_changed = false;
      if (auto synced = sync_sources(); !synced) return std::unexpected(synced.error());
    }
    std::vector<stores::Change> changes;
    auto uids = std::move(touched);
    touched.clear();
    for (const auto& uid : uids) {
      auto had = copied(uid);
      if (!had) return std::unexpected(had.error());
      auto now = records_of(uid);
      for (const auto& old : *had)
        if (std::none_of(now.begin(), now.end(), [&](const Record& r) { return r.kind == old.kind && r.id == old.id; }))
          changes.emplace_back(stores::Removal{old.kind, old.id});
      for (auto& record : now)
        if (std::find(had->begin(), had->end(), record) == had->end()) changes.emplace_back(std::move(record));
    }
    if (changes.empty()) return false;
    if (auto applied = copy.apply(changes); !applied) return std::unexpected(applied.error());
    return true;
  }

  Source* source_named(const std::string& uid) {
    auto it = sources.find(uid);
    return it == sources.end() ? nullptr : it->second.get();
  }
};

namespace {

using State = EdsCalendarStore::State;

// The error domain of the calendar client, by its name: the program does not link the library.
GQuark client_errors() {
  static const GQuark domain = g_quark_from_static_string("e-cal-client-error-quark");
  return domain;
}

// An object as the source has it now. A view's signal can come after a later write of the same
// object (ours, or another program's), so what it carries is taken as word that the object
// changed, and the object is read again. False when it could not be read.
bool read_again(State& state, Source& source, const std::string& uid) {
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  if (!state.ecal->e_cal_client_get_objects_for_uid_sync(source.client.get(), uid.c_str(), &components,
                                                         deadline.cancellable(), &error)) {
    const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
    if (error) g_error_free(error);
    if (gone) state.drop(source.uid, uid, "");
    return gone;
  }
  state.drop(source.uid, uid, "");
  for (GSList* at = components; at; at = at->next)
    state.take(source,
               text_of(*state.glib, state.ecal->e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(at->data))));
  g_slist_free_full(components, g_object_unref);
  return true;
}

void on_added(ECalClientView*, const GSList* components, gpointer data) {
  auto* source = static_cast<Source*>(data);
  State& state = *source->state;
  std::set<std::string> read;
  for (const GSList* at = components; at; at = at->next) {
    const std::string text = text_of(*state.glib, static_cast<ICalComponent*>(at->data));
    auto identity = calendar::icalendar::identity_of(text);
    if (!identity || read.contains(identity->uid)) continue;
    if (read_again(state, *source, identity->uid))
      read.insert(identity->uid);
    else
      state.take(*source, text);
  }
  (void)state.settle();
}

void on_removed(ECalClientView*, const GSList* ids, gpointer data) {
  auto* source = static_cast<Source*>(data);
  State& state = *source->state;
  const auto& api = *state.ecal;
  std::set<std::string> read;
  for (const GSList* at = ids; at; at = at->next) {
    const auto* id = static_cast<const ECalComponentId*>(at->data);
    const char* uid = api.e_cal_component_id_get_uid(id);
    const char* rid = api.e_cal_component_id_get_rid(id);
    if (!uid || read.contains(uid)) continue;
    if (read_again(state, *source, uid))
      read.insert(uid);
    else
      state.drop(source->uid, uid, rid ? rid : "");
  }
  (void)state.settle();
}

std::string failed(const char* what, GError* error, const eds::Deadline& deadline) {
  if (deadline.passed()) {
    if (error) g_error_free(error);
    return std::string(what) + ": the data server did not answer in time";
  }
  return std::string(what) + ": " + eds::take_error(error);
}

// Connects a source's client, reads all of it into `state` and starts its view.
std::expected<void, std::string> open_source(State& state, Source& source) {
  const auto& api = *state.api;
  const auto type = state.half == Half::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS : E_CAL_CLIENT_SOURCE_TYPE_TASKS;
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    // Any wait for "connected" waits its whole time on local sources.
    EClient* client = state.ecal->e_cal_client_connect_sync(source.source.get(), type, static_cast<guint32>(-1),
                                                            deadline.cancellable(), &error);
    if (!client) return std::unexpected(failed("a calendar could not be opened", error, deadline));
    source.client.reset(reinterpret_cast<ECalClient*>(client));
  }
  source.writable = !api.e_client_is_readonly(reinterpret_cast<EClient*>(source.client.get()));
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    ECalClientView* view = nullptr;
    if (!state.ecal->e_cal_client_get_view_sync(source.client.get(), "#t", &view, deadline.cancellable(), &error))
      return std::unexpected(failed("a calendar could not be watched", error, deadline));
    source.view.reset(view);
    state.ecal->e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    g_signal_connect(view, "objects-added", G_CALLBACK(on_added), &source);
    g_signal_connect(view, "objects-modified", G_CALLBACK(on_added), &source);
    g_signal_connect(view, "objects-removed", G_CALLBACK(on_removed), &source);
    GError* start_error = nullptr;
    state.ecal->e_cal_client_view_start(view, &start_error);
    if (start_error) return std::unexpected("a calendar could not be watched: " + eds::take_error(start_error));
  }
  // The full read after the view started, so nothing changed between the two is missed.
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  if (!state.ecal->e_cal_client_get_object_list_sync(source.client.get(), "#t", &components, deadline.cancellable(),
                                                     &error))
    return std::unexpected(failed("a calendar could not be read", error, deadline));
  for (GSList* at = components; at; at = at->next)
    state.take(source, text_of(*state.glib, static_cast<ICalComponent*>(at->data)));
  g_slist_free_full(components, g_object_unref);
  return {};
}

std::string display_name(const eds::Sources& api, ESource* source) {
  const char* name = api.e_source_get_display_name(source);
  return name ? name : "";
}

// The container records of the sources, default flagged, in the order of their names.
std::vector<Record> container_records(State& state) {
  const auto& api = *state.api;
  eds::Ref<ESource> fallback(state.half == Half::events ? api.e_source_registry_ref_default_calendar(state.registry.get())
                                                        : api.e_source_registry_ref_default_task_list(state.registry.get()));
  const std::string default_uid = fallback ? api.e_source_get_uid(fallback.get()) : "";
  std::vector<Source*> ordered;
  for (auto& [uid, source] : state.sources) ordered.push_back(source.get());
  std::stable_sort(ordered.begin(), ordered.end(), [&](Source* a, Source* b) {
    const bool a_default = a->uid == default_uid, b_default = b->uid == default_uid;
    if (a_default != b_default) return a_default;
    return display_name(api, a->source.get()) < display_name(api, b->source.get());
  });
  const char* extension = state.half == Half::events ? E_SOURCE_EXTENSION_CALENDAR : E_SOURCE_EXTENSION_TASK_LIST;
  std::vector<Record> out;
  double order = 0;
  for (Source* source : ordered) {
    stores::Container container;
    container.id = source->uid;
    container.title = display_name(api, source->source.get());
    container.writable = source->writable;
    if (const char* parent_uid = api.e_source_get_parent(source->source.get())) {
      eds::Ref<ESource> parent(api.e_source_registry_ref_source(state.registry.get(), parent_uid));
      if (parent) container.source = display_name(api, parent.get());
    }
    if (api.e_source_has_extension(source->source.get(), extension)) {
      auto* selectable = static_cast<ESourceSelectable*>(api.e_source_get_extension(source->source.get(), extension));
      if (const char* color = api.e_source_selectable_get_color(selectable)) container.color = rules::hex_color(color);
    }
    out.push_back(stores::container_record(state.container_kind(), container, source->uid == default_uid, ++order));
  }
  return out;
}

void on_sources_changed(ESourceRegistry*, ESource*, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->sources_changed = true;
  (void)state->settle();
}

}  // namespace

std::expected<void, std::string> State::sync_sources() {
  const char* service = half == Half::events ? "Calendar" : "Reminders";
  std::set<std::string> enabled;
  GList* listed = api->e_source_registry_list_enabled(registry.get(), extension());
  for (GList* at = listed; at; at = at->next) {
    auto* source = static_cast<ESource*>(at->data);
    const std::string uid = api->e_source_get_uid(source);
    enabled.insert(uid);
    if (sources.contains(uid)) continue;
    auto entry = std::make_unique<Source>();
    entry->uid = uid;
    entry->source.reset(static_cast<ESource*>(g_object_ref(source)));
    entry->state = this;
    // A source whose backend does not open (an account offline, say) is left out, not fatal.
    if (auto opened = open_source(*this, *entry); !opened) {
      std::fprintf(stderr, "%s: %s\n", service, opened.error().c_str());
      if (entry->view) g_signal_handlers_disconnect_by_data(entry->view.get(), entry.get());
      continue;
    }
    sources.emplace(uid, std::move(entry));
  }
  g_list_free_full(listed, g_object_unref);
  for (auto it = sources.begin(); it != sources.end();) {
    if (enabled.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second->view) {
      g_signal_handlers_disconnect_by_data(it->second->view.get(), it->second.get());
      ecal->e_cal_client_view_stop(it->second->view.get(), nullptr);
    }
    for (auto& [uid, slots] : objects)
      if (std::erase_if(slots, [&](const auto& entry) { return entry.first.first == it->first; }) > 0) touched.insert(uid);
    std::erase_if(objects, [](const auto& entry) { return entry.second.empty(); });
    it = sources.erase(it);
  }
  return write_containers();
}

std::expected<void, std::string> State::write_containers() {
  auto had = copy.find({.kind = container_kind()});
  if (!had) return std::unexpected(had.error());
  auto now = container_records(*this);
  std::vector<stores::Change> changes;
  for (const auto& old : *had)
    if (std::none_of(now.begin(), now.end(), [&](const Record& r) { return r.id == old.id; }))
      changes.emplace_back(stores::Removal{old.kind, old.id});
  for (auto& record : now)
    if (std::find(had->begin(), had->end(), record) == had->end()) changes.emplace_back(std::move(record));
  if (changes.empty()) return {};
  return copy.apply(changes);
}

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
  if (auto synced = state->sync_sources(); !synced) return std::unexpected(synced.error());
  // Calendars another program adds, removes, turns off or renames are seen as they change.
  for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled",
                             "notify::default-calendar", "notify::default-task-list"})
    state->registry_handlers.push_back(
        g_signal_connect(state->registry.get(), signal, G_CALLBACK(on_sources_changed), state.get()));
  if (auto settled = state->settle(); !settled) return std::unexpected(settled.error());
  state->relay->subscribe([&feed] { feed.publish(); });
  return std::unique_ptr<EdsCalendarStore>(new EdsCalendarStore(std::move(state)));
}

EdsCalendarStore::EdsCalendarStore(std::unique_ptr<State> state) : state_(std::move(state)) {}

EdsCalendarStore::~EdsCalendarStore() {
  for (gulong handler : state_->registry_handlers) g_signal_handler_disconnect(state_->registry.get(), handler);
  for (auto& [uid, source] : state_->sources) {
    if (!source->view) continue;
    g_signal_handlers_disconnect_by_data(source->view.get(), source.get());
    state_->ecal->e_cal_client_view_stop(source->view.get(), nullptr);
  }
}

std::expected<std::vector<Record>, std::string> EdsCalendarStore::find(const stores::Query& query) {
  return state_->copy.find(query);
}
std::expected<void, std::string> EdsCalendarStore::each_stored(
    const stores::Query& query, const std::function<bool(const stores::StoredView&)>& visit) {
  return state_->copy.each_stored(query, visit);
}
std::expected<std::optional<Record>, std::string> EdsCalendarStore::get(const std::string& kind, const std::string& id) {
  return state_->copy.get(kind, id);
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
  return state_->copy.ids_after(kind, after, limit);
}
std::expected<std::vector<std::string>, std::string> EdsCalendarStore::search(const std::string& kind,
                                                                              const std::string& match,
                                                                              std::size_t limit) {
  return state_->copy.search(kind, match, limit);
}
std::expected<std::optional<std::string>, std::string> EdsCalendarStore::picture(const std::string& kind,
                                                                                 const std::string& id) {
  return state_->copy.picture(kind, id);
}
std::expected<std::vector<std::string>, std::string> EdsCalendarStore::unworded(const std::string& kind) {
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

namespace {

// One write to the data server; the object's components in `state` are updated when it passed.
class Writer {
 public:
  explicit Writer(State& state) : state_(state) {}

  std::expected<void, std::string> write(const std::vector<stores::Change>& changes) {
    for (const auto& change : changes) {
      if (const auto* record = std::get_if<Record>(&change)) {
        if (record->kind == state_.container_kind()) {
          if (!state_.source_named(record->id))
            if (auto made = make_container(*record); !made) return made;
          continue;
        }
        if (record->kind == event_kind && state_.half == Half::events) {
          if (auto done = write_event(changes, *record); !done) return done;
        } else if (record->kind == occurrence_kind && state_.half == Half::events) {
          if (auto done = write_occurrence(*record); !done) return done;
        } else if (record->kind == reminders::reminder_kind && state_.half == Half::tasks) {
          if (auto done = write_reminder(*record); !done) return done;
        } else {
          return std::unexpected("a record of the kind \"" + record->kind + "\" does not belong here");
        }
      } else if (const auto* removal = std::get_if<stores::Removal>(&change)) {
        if (auto done = remove(*removal); !done) return done;
      }
      // Pictures: no calendar record has one.
    }
    return {};
  }

 private:
  // The master component of an object, and its source.
  std::optional<std::pair<std::string, const Raw*>> master(const std::string& uid) const {
    auto it = state_.objects.find(uid);
    if (it == state_.objects.end()) return std::nullopt;
    for (const auto& [slot, raw] : it->second)
      if (slot.second.empty()) return std::pair<std::string, const Raw*>{slot.first, &raw};
    return std::nullopt;
  }
  std::optional<std::pair<Slot, const Raw*>> occurrence(const std::string& uid, double original) const {
    auto it = state_.objects.find(uid);
    if (it == state_.objects.end()) return std::nullopt;
    for (const auto& [slot, raw] : it->second)
      if (raw.original && whole(*raw.original) == whole(original)) return std::pair<Slot, const Raw*>{slot, &raw};
    return std::nullopt;
  }

  // A new calendar or list: a source of this computer's own ("On This Computer").
  std::expected<void, std::string> make_container(const Record& record) {
    const auto& make = source_making();
    if (!make) return std::unexpected(make.error());
    const auto& api = *state_.api;
    GError* error = nullptr;
    eds::Ref<ESource> source(make->e_source_new_with_uid(record.id.c_str(), nullptr, &error));
    if (!source) return std::unexpected("a calendar could not be made: " + eds::take_error(error));
    make->e_source_set_display_name(source.get(), stores::text_at(record.body, "title").value_or("").c_str());
    make->e_source_set_parent(source.get(), "local-stub");
    void* extension = api.e_source_get_extension(source.get(), state_.extension());
    make->e_source_backend_set_backend_name(static_cast<ESourceBackend*>(extension), "local");
    if (auto color = stores::text_at(record.body, "color"))
      make->e_source_selectable_set_color(static_cast<ESourceSelectable*>(extension), color->c_str());
    {
      eds::Deadline deadline;
      if (!make->e_source_registry_commit_source_sync(state_.registry.get(), source.get(), deadline.cancellable(), &error))
        return std::unexpected(failed("a calendar could not be made", error, deadline));
    }
    // The registry hears of its new source on this thread's context.
    GMainContext* context = g_main_context_get_thread_default();
    const auto until = std::chrono::steady_clock::now() + eds::call_limit;
    const bool wanted_default = stores::flag_at(record.body, "default", false);
    bool asked_default = false;
    for (;;) {
      eds::Ref<ESource> known(api.e_source_registry_ref_source(state_.registry.get(), record.id.c_str()));
      if (known && wanted_default && !asked_default) {
        asked_default = true;
        if (state_.half == Half::events)
          make->e_source_registry_set_default_calendar(state_.registry.get(), known.get());
        else
          make->e_source_registry_set_default_task_list(state_.registry.get(), known.get());
      }
      // Made, and the default when asked to be: the default is a setting that follows a moment later.
      if (known && (!wanted_default || is_default(record.id))) break;
      if (std::chrono::steady_clock::now() > until)
        return std::unexpected("a calendar could not be made: the data server did not answer in time");
      if (!g_main_context_iteration(context, FALSE)) g_usleep(5000);
    }
    // The calendar service hears of the source a moment after the registry: until then it cannot
    // be opened.
    for (;;) {
      if (auto synced = state_.sync_sources(); !synced) return std::unexpected(synced.error());
      if (state_.source_named(record.id)) return {};
      if (std::chrono::steady_clock::now() > until)
        return std::unexpected("a calendar could not be made: it did not open in time");
      g_main_context_iteration(context, FALSE);
      g_usleep(20000);
    }
  }

  bool is_default(const std::string& uid) const {
    const auto& api = *state_.api;
    eds::Ref<ESource> now(state_.half == Half::events
                              ? api.e_source_registry_ref_default_calendar(state_.registry.get())
                              : api.e_source_registry_ref_default_task_list(state_.registry.get()));
    return now && uid == api.e_source_get_uid(now.get());
  }

  std::expected<Source*, std::string> writable_source(const std::string& uid) {
    const bool events = state_.half == Half::events;
    const auto said = [&](std::string_view text) {
      std::string out(text);
      if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, uid);
      return std::unexpected(out);
    };
    Source* source = state_.source_named(uid);
    if (!source) return said(events ? rules::no_calendar : reminders::rules::no_list);
    if (!source->writable) return said(events ? rules::read_only : reminders::rules::read_only);
    return source;
  }

  std::expected<void, std::string> send(Source& source, const std::string& text, bool create,
                                        ECalObjModType mod = E_CAL_OBJ_MOD_THIS) {
    ICalComponent* component = state_.glib->i_cal_component_new_from_string(text.c_str());
    if (!component) return std::unexpected("the record could not be made into a calendar entry");
    eds::Deadline deadline;
    GError* error = nullptr;
    gboolean ok = false;
    if (create) {
      gchar* uid = nullptr;
      ok = state_.ecal->e_cal_client_create_object_sync(source.client.get(), component, E_CAL_OPERATION_FLAG_NONE, &uid,
                                                        deadline.cancellable(), &error);
      g_free(uid);
    } else {
      ok = state_.ecal->e_cal_client_modify_object_sync(source.client.get(), component, mod, E_CAL_OPERATION_FLAG_NONE,
                                                        deadline.cancellable(), &error);
    }
    g_object_unref(component);
    if (!ok) return std::unexpected(failed("the calendar did not take the change", error, deadline));
    state_.take(source, text);
    return {};
  }

  std::expected<void, std::string> erase(Source& source, const std::string& uid, const std::string& rid,
                                         ECalObjModType mod) {
    eds::Deadline deadline;
    GError* error = nullptr;
    if (!state_.ecal->e_cal_client_remove_object_sync(source.client.get(), uid.c_str(), rid.empty() ? nullptr : rid.c_str(),
                                                      mod, E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error)) {
      const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
      if (!gone) return std::unexpected(failed("the calendar did not take the removal", error, deadline));
      g_error_free(error);
    }
    state_.drop(source.uid, uid, rid);
    return {};
  }

  // Gives the calendar the zone's definition, for programs that read it from there.
  void add_zone(Source& source, const std::optional<std::string>& zone) {
    if (!zone || *zone == "UTC" || !state_.zones_added.insert({source.uid, *zone}).second) return;
    // Under the TZID the events name it by: libical's own copy has a prefix of its own.
    const auto definition = zones::definition_of(*zone);
    if (!definition) return;
    ICalComponent* component = state_.glib->i_cal_component_new_from_string(definition->c_str());
    if (!component) return;
    ICalTimezone* named = state_.glib->i_cal_timezone_new();
    const bool made = state_.glib->i_cal_timezone_set_component(named, component);
    g_object_unref(component);
    if (made) {
      eds::Deadline deadline;
      GError* error = nullptr;
      if (!state_.ecal->e_cal_client_add_timezone_sync(source.client.get(), named, deadline.cancellable(), &error))
        g_clear_error(&error);
    }
    g_object_unref(named);
  }

  // The component a new object continues (see Event::copied_from): a series this write just took
  // a changed occurrence out of, or a series still there; none for an object made afresh.
  std::optional<std::pair<std::string, std::string>> copied(const Record& record) {
    const auto from = stores::text_at(record.body, "copied_from");
    if (!from) return std::nullopt;
    if (auto it = erased_.find(*from); it != erased_.end()) return it->second;
    if (auto series = master(*from)) return std::pair{series->first, series->second->text};
    return std::nullopt;
  }

  std::expected<void, std::string> write_event(const std::vector<stores::Change>& changes, const Record& record) {
    const Event event = event_of(record);
    auto target = writable_source(event.calendar_id);
    if (!target) return std::unexpected(target.error());
    // The starts that have (or are about to have) a changed occurrence of their own.
    std::vector<double> detached;
    if (auto it = state_.objects.find(event.id); it != state_.objects.end())
      for (const auto& [slot, raw] : it->second)
        if (raw.original) detached.push_back(*raw.original);
    for (const auto& change : changes) {
      if (const auto* other = std::get_if<Record>(&change); other && other->kind == occurrence_kind) {
        const Event changed = event_of(*other);
        if (changed.id == event.id && changed.original) detached.push_back(*changed.original);
      } else if (const auto* removal = std::get_if<stores::Removal>(&change);
                 removal && removal->kind == occurrence_kind) {
        const auto id = rules::parse_event_id(removal->id);
        if (id.series == event.id && id.start)
          std::erase_if(detached, [&](double d) { return whole(d) == whole(*id.start); });
      }
    }
    auto had = master(event.id);
    if (had && had->first != event.calendar_id) {
      // Moved to another calendar with its changed occurrences: all made there before the old
      // calendar lets go of any, so a failure part-way leaves the event where it was.
      const std::string from = had->first;
      auto text = icalendar::component_of(event, had->second->text, detached, state_.zones_of(from));
      if (!text) return std::unexpected(text.error());
      std::vector<std::string> changed;
      for (const auto& [slot, raw] : state_.objects[event.id])
        if (slot.first == from && raw.original) changed.push_back(raw.text);
      add_zone(**target, event.time_zone);
      if (auto sent = send(**target, *text, true); !sent) return sent;
      for (const auto& one : changed) {
        if (auto sent = send(**target, one, false, E_CAL_OBJ_MOD_THIS); !sent) {
          (void)erase(**target, event.id, "", E_CAL_OBJ_MOD_ALL);
          return sent;
        }
      }
      if (Source* old = state_.source_named(from)) return erase(*old, event.id, "", E_CAL_OBJ_MOD_ALL);
      return {};
    }
    const auto from = had ? std::optional(std::pair{had->first, had->second->text}) : copied(record);
    auto text = icalendar::component_of(event, from ? std::optional(from->second) : std::nullopt, detached,
                                        state_.zones_of(from ? from->first : event.calendar_id));
    if (!text) return std::unexpected(text.error());
    add_zone(**target, event.time_zone);
    // "This" on the object itself replaces it and keeps its changed occurrences.
    return send(**target, *text, !had, E_CAL_OBJ_MOD_THIS);
  }

  std::expected<void, std::string> write_occurrence(const Record& record) {
    const Event changed = event_of(record);
    if (!changed.original || changed.id.empty()) return std::unexpected("a changed occurrence needs its series");
    // An occurrence lives with its series: one that names the calendar its series just left
    // follows it.
    const auto series = master(changed.id);
    auto target = writable_source(series ? series->first : changed.calendar_id);
    if (!target) return std::unexpected(target.error());
    auto had = occurrence(changed.id, *changed.original);
    // A new one starts from what it continues, else from its series, so what other programs put
    // there (alarms, categories, its class, the organizer) stays with it.
    auto from = had ? std::optional(std::pair{had->first.first, had->second->text}) : copied(record);
    if (!from && series) from = std::pair{series->first, series->second->text};
    auto text = icalendar::component_of(changed, from ? std::optional(from->second) : std::nullopt, {},
                                        state_.zones_of(from ? from->first : target.value()->uid));
    if (!text) return std::unexpected(text.error());
    add_zone(**target, changed.time_zone);
    // A series takes the occurrence as a change of one of its own; alone, it is new.
    const bool create = !had && !series;
    return send(**target, *text, create, E_CAL_OBJ_MOD_THIS);
  }

  std::expected<void, std::string> write_reminder(const Record& record) {
    const auto reminder = reminders::reminder_of(record);
    auto target = writable_source(reminder.list_id);
    if (!target) return std::unexpected(target.error());
    auto had = master(reminder.id);
    auto text = icalendar::component_of(reminder, had ? std::optional<std::string>(had->second->text) : std::nullopt,
                                        state_.zones_of(had ? had->first : reminder.list_id));
    if (!text) return std::unexpected(text.error());
    if (had && had->first != reminder.list_id) {
      if (auto sent = send(**target, *text, true); !sent) return sent;
      if (Source* old = state_.source_named(had->first)) return erase(*old, reminder.id, "", E_CAL_OBJ_MOD_ALL);
      return {};
    }
    return send(**target, *text, !had, E_CAL_OBJ_MOD_ALL);
  }

  std::expected<void, std::string> remove(const stores::Removal& removal) {
    if (removal.kind == state_.container_kind()) return std::unexpected("a calendar cannot be removed here");
    if (removal.kind == occurrence_kind) {
      const auto id = rules::parse_event_id(removal.id);
      if (!id.start) return {};
      auto had = occurrence(id.series, *id.start);
      if (!had) return {};
      Source* source = state_.source_named(had->first.first);
      if (!source) return {};
      const double original = *had->second->original;
      erased_[removal.id] = {source->uid, had->second->text};
      if (auto gone = erase(*source, id.series, had->first.second, E_CAL_OBJ_MOD_ONLY_THIS); !gone) return gone;
      // Its start stays taken out of the series, now by an EXDATE.
      auto series = master(id.series);
      if (!series || series->first != source->uid) return {};
      auto event = icalendar::event_of(series->second->text, source->uid, state_.zones_of(*source));
      if (!event || !event->rule) return {};
      std::vector<double> detached;
      for (const auto& [slot, raw] : state_.objects[id.series])
        if (raw.original) detached.push_back(*raw.original);
      if (std::none_of(event->exceptions.begin(), event->exceptions.end(),
                       [&](double e) { return whole(e) == whole(original); }))
        event->exceptions.push_back(original);
      auto text = icalendar::component_of(*event, series->second->text, detached, state_.zones_of(*source));
      if (!text) return std::unexpected(text.error());
      return send(*source, *text, false, E_CAL_OBJ_MOD_THIS);
    }
    auto had = master(removal.id);
    if (!had) {
      // Changed occurrences without their series in this store go with the object.
      auto it = state_.objects.find(removal.id);
      if (it == state_.objects.end()) return {};
      std::set<std::string> in;
      for (const auto& [slot, raw] : it->second) in.insert(slot.first);
      for (const auto& uid : in)
        if (Source* source = state_.source_named(uid))
          if (auto gone = erase(*source, removal.id, "", E_CAL_OBJ_MOD_ALL); !gone) return gone;
      return {};
    }
    Source* source = state_.source_named(had->first);
    if (!source) return {};
    return erase(*source, removal.id, "", E_CAL_OBJ_MOD_ALL);
  }

  State& state_;
  // The changed occurrences this write took out, by their record ids, with their sources.
  std::map<std::string, std::pair<std::string, std::string>> erased_;
};

}  // namespace

std::expected<void, std::string> EdsCalendarStore::apply(const std::vector<stores::Change>& changes) {
  // Pending outside changes first, so a read-modify-write starts from what the server has.
  (void)changed_elsewhere();
  Writer writer(*state_);
  auto written = writer.write(changes);
  // What did pass is in the copy either way; a failure part-way is answered after it.
  auto settled = state_->settle();
  if (!written) return std::unexpected(written.error());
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
  stores::ChangeFeed feed;
  for (Half half : {Half::events, Half::tasks}) {
    auto store = EdsCalendarStore::open(half, feed, access_file);
    if (!store) return std::unexpected(store.error());
    const bool events = half == Half::events;
    auto into = default_of(**store, events ? calendar_kind : reminders::list_kind);
    if (!into) return std::unexpected(into.error());
    std::vector<stores::Change> changes;
    // Series before their changed occurrences.
    for (const char* kind : events ? std::vector<const char*>{event_kind, occurrence_kind}
                                   : std::vector<const char*>{reminders::reminder_kind}) {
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
                                                         const std::filesystem::path& folder) {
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
  return std::make_unique<stores::ReopenedStore>(std::move(open), reopen_pause);
}

}  // namespace system_requests::calendar
