#include "system/calendar/eds_store.hpp"

#include "platform/eds/calls.hpp"
#include "platform/eds/eds.hpp"
#include "platform/eds/life.hpp"
#include "platform/eds/seams.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/rules.hpp"
#include "system/calendar/zones.hpp"
#include "system/processors.hpp"
#include "system/reminders/items.hpp"
#include "system/stores/body_fields.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/retired_stores.hpp"

#include <libecal/libecal.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace system_requests::calendar {

namespace {

#define ECAL_FUNCTIONS(X)                                                                                    \
  X(e_cal_client_connect_sync) X(e_cal_client_create_objects_sync) X(e_cal_client_modify_objects_sync)       \
  X(e_cal_client_remove_objects_sync) X(e_cal_client_remove_object_sync) X(e_cal_client_add_timezone_sync)   \
  X(e_cal_client_get_view_sync) X(e_cal_client_view_start) X(e_cal_client_view_set_flags)                   \
  X(e_cal_component_id_get_uid) X(e_cal_component_id_get_rid) X(e_cal_component_id_new)                     \
  X(e_cal_component_id_free) X(e_cal_client_get_objects_for_uid_sync) X(e_cal_component_get_icalcomponent) \
  X(e_cal_client_get_timezone_sync) X(e_cal_client_get_object_list_sync)

struct Ecal {
  ECAL_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const std::expected<Ecal, std::string>& ecal() {
  static const auto loaded = TOVRA_LAZY_LOAD(Ecal, ECAL_FUNCTIONS, "libecal-2.0.so.2", "the calendar library");
  return loaded;
}

#define ICAL_GLIB_FUNCTIONS(X)                                                                               \
  X(i_cal_component_new_from_string) X(i_cal_component_as_ical_string) X(i_cal_component_get_uid)           \
  X(i_cal_component_set_uid) X(i_cal_timezone_new) X(i_cal_timezone_get_component) X(i_cal_timezone_set_component) \
  X(i_cal_object_get_native)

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
  // The event it makes, when read with it (events only): a component is parsed once.
  bool read = false;
  std::optional<Event> event;
};

// One component's place: its source and the RECURRENCE-ID text (zero-length: the object itself).
using Slot = std::pair<std::string, std::string>;

std::int64_t whole(double seconds) { return std::llround(seconds); }

using Clock = std::chrono::steady_clock;

// How many shares a first load's work on `count` items is split into, one thread each: every
// processor the app may use, at most four; below 512 items a thread is not worth it.
std::size_t shares_for(std::size_t count) {
  return std::clamp<std::size_t>(count / 512, 1, std::min(processors_allowed(), 4u));
}
// Runs `work(share, from, to)` for each of `shares` shares of `count` items, the first on this
// thread, and returns once all are done.
template <class Work>
void in_shares(std::size_t count, std::size_t shares, const Work& work) {
  const std::size_t each = (count + shares - 1) / shares;
  const auto run = [&](std::size_t t) { work(t, std::min(count, t * each), std::min(count, (t + 1) * each)); };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < shares; ++t) helpers.emplace_back(run, t);
  run(0);
}

// What a view told of an object after its first read: taken as it is, unless a write of this
// store may still be on its way (see State::ours).
struct Told {
  std::string uid;
  std::optional<std::string> text;  // added or changed: the component
  std::string rid;                  // removed: the occurrence, zero-length for the whole object
  // An event's component as the view handed it over, parsed: its text and event are made when the
  // store takes what was told, on every processor (see read_told).
  eds::Ref<ICalComponent> component;
  bool read_done = false;
  std::optional<icalendar::Read> read;  // none: it makes no event
};

// What the copy holds of a record, to tell whether it changed without reading the copy.
struct Print {
  std::string kind;
  std::string id;
  std::size_t print = 0;  // of every field as written
};

std::string body_text(const Record& record) {
  return record.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `body`: the record's body as written.
std::size_t print_of(const Record& record, std::string_view body) {
  // Each part hashed on its own and mixed in turn, so no two records' parts run together.
  std::size_t print = 0;
  const auto mix = [&print](std::size_t part) { print ^= part + 0x9e3779b97f4a7c15ULL + (print << 12) + (print >> 4); };
  for (std::string_view part : {std::string_view(record.kind), std::string_view(record.id),
                                std::string_view(record.parent), body, std::string_view(record.words)})
    mix(std::hash<std::string_view>{}(part));
  for (const auto& at : {record.start, record.end})
    mix(at ? std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(*at)) + 1 : 0);
  return print;
}

struct Source {
  std::string uid;
  eds::Ref<ESource> source;
  eds::Ref<ECalClient> client;
  std::unique_ptr<eds::Lifeline> life;  // before the client, which it must not outlive
  ECalClientView* view = nullptr;       // let go of by the store
  EdsCalendarStore::State* state = nullptr;
  bool writable = false;
  std::map<std::string, std::optional<std::string>> zones;  // definitions asked for, by TZID
  std::mutex zones_lock;                                     // a whole read asks from several threads
  // Its first read. Once its view runs, the source is read whole in one call (`unread`): a view's
  // own first notices leave out objects changed a moment before the view was made, as the data
  // server files those changes' late notices into the new view before it runs and then passes over
  // them as told. A source too large for one call is read instead from a new view's first notices
  // (`parts`), each part giving the read another call limit.
  bool loading = false;
  bool unread = false;
  bool parts = false;
  // What its view told up to the whole read is no newer than that read, and may be older than a
  // change the view will never tell (the data server files some late notices out of turn, into a
  // view made after a later change's notice went out): each object named then is read again.
  bool doubted = false;
  Clock::time_point heard;
  // Why it cannot be read now (zero-length: it can), and when it was last tried.
  std::string lost;
  Clock::time_point tried;
  std::vector<Told> told;
};

// An object as it was before a write that failed, owed to its calendar until it is put back there.
struct Undo {
  std::string source;
  std::string uid;
  std::vector<std::string> texts;  // its components, the object itself first; none: it was not there
  std::vector<std::string> sent;   // what the write would have made of it there
};

// The calendar's own definition of a zone its events name, asked once per TZID.
std::optional<std::string> zone_definition(const Ecal& ecal, const IcalGlib& glib, Source& source,
                                           const std::string& tzid) {
  std::lock_guard held(source.zones_lock);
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
  std::unordered_map<std::string, std::map<Slot, Raw>> objects;  // by UID
  std::set<std::string> touched;  // UIDs the views told of, not yet in the copy
  // What the copy holds of each object, by UID: a change of one object is compared in memory, and
  // costs the same whatever the copy's size.
  std::unordered_map<std::string, std::vector<Print>> prints;
  // A settle waiting for the views' signals already here to be taken first (see settle_soon).
  GSource* settling = nullptr;
  // Objects this store wrote. Views tell in the data server's order, so the last word of an object
  // is its latest state; but a word of an earlier write of ours, heard after the app's later one,
  // would undo it. Such an object is read again whenever told of; others are taken as told.
  std::set<std::string> ours;
  std::set<std::pair<std::string, std::string>> zones_added;
  std::vector<gulong> registry_handlers;
  // While the store itself works (opening, settling, writing), signals only note what they tell.
  int busy = 0;
  // During a write: each object it touched as it was, for putting back when the write fails.
  bool writing = false;
  std::map<std::string, std::optional<std::map<Slot, Raw>>> before;
  // The ids the calendars gave the objects of the last write, by the ids they were sent with.
  std::map<std::string, std::string> given;
  // What failed writes left on the data server, to be put back once it answers again.
  std::vector<Undo> owed;
  // While the store opens, the components its whole reads were given are kept, and let go of on a
  // thread of their own once it has opened: freeing tens of thousands of them takes a while that
  // the first answer need not wait for.
  bool keeping_reads = false;
  std::vector<GSList*> kept_reads;
  std::jthread letting_go;

  struct Busy {
    explicit Busy(State& state) : state(state) { ++state.busy; }
    ~Busy() { --state.busy; }
    State& state;
  };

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

  // Keeps an object as it was before the write under way first touches it.
  void remember(const std::string& uid) {
    if (!writing || before.contains(uid)) return;
    auto it = objects.find(uid);
    before[uid] = it == objects.end() ? std::nullopt : std::optional(it->second);
  }
  void take(Source& from, const std::string& text) { take(from.uid, text); }
  // `component`: the one the text was made of, when at hand (read in place, not parsed again).
  void take(const std::string& source, const std::string& text, ICalComponent* component = nullptr) {
    if (half == Half::events) {
      if (auto read = read_event(source, text, component)) keep(source, text, std::move(*read));
      return;
    }
    auto identity = icalendar::identity_of(text, zones_of(source));
    // Changed occurrences of tasks are not the service's: a reminder is its whole object.
    if (!identity || identity->recurrence) return;
    remember(identity->uid);
    objects[identity->uid][{source, identity->recurrence_text}] = Raw{text, identity->recurrence, identity->recurrence_text};
    touched.insert(identity->uid);
  }
  // An event's component read; safe on any thread, as it only asks the source for zones.
  std::optional<icalendar::Read> read_event(const std::string& source, std::string_view text,
                                            ICalComponent* component) const {
    return component ? icalendar::read_of(static_cast<icalcomponent_impl*>(
                                              glib->i_cal_object_get_native(reinterpret_cast<ICalObject*>(component))),
                                          text, source, zones_of(source))
                     : icalendar::read_of(text, source, zones_of(source));
  }
  void keep(const std::string& source, std::string text, icalendar::Read read) {
    auto& identity = read.identity;
    remember(identity.uid);
    objects[identity.uid][{source, identity.recurrence_text}] =
        Raw{std::move(text), identity.recurrence, identity.recurrence_text, true, std::move(read.event)};
    touched.insert(identity.uid);
  }
  // False when a changed occurrence named by `rid` was not found as written.
  bool drop(const std::string& source, const std::string& uid, const std::string& rid) {
    remember(uid);
    auto it = objects.find(uid);
    if (it == objects.end()) return true;
    bool found = true;
    if (rid.empty()) {
      std::erase_if(it->second, [&](const auto& entry) { return entry.first.first == source; });
    } else {
      found = it->second.erase({source, rid}) > 0;
    }
    if (it->second.empty()) objects.erase(it);
    touched.insert(uid);
    return found;
  }

  // The records an object's components make now.
  std::vector<Record> records_of(const std::string& uid) const {
    auto it = objects.find(uid);
    if (it == objects.end()) return {};
    return records_from(it->second);
  }
  // What one object's components in one source make, in a set order: whether an object is as the
  // app left it is told by what the app reads of it, whatever the data server added.
  std::vector<Record> records_in(const std::string& source, const std::vector<std::string>& texts) const {
    std::map<Slot, Raw> slots;
    for (const auto& text : texts) {
      auto identity = icalendar::identity_of(text, zones_of(source));
      if (!identity || (half == Half::tasks && identity->recurrence)) continue;
      slots[{source, identity->recurrence_text}] = Raw{text, identity->recurrence, identity->recurrence_text};
    }
    auto out = records_from(slots);
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
      return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
    });
    return out;
  }
  std::vector<Record> records_from(const std::map<Slot, Raw>& slots) const {
    std::vector<Record> out;
    if (half == Half::tasks) {
      for (const auto& [slot, raw] : slots) {
        if (!slot.second.empty()) continue;
        if (auto reminder = icalendar::reminder_of(raw.text, slot.first, zones_of(slot.first))) {
          out.push_back(reminders::record_of(*reminder));
          break;
        }
      }
      return out;
    }
    std::vector<double> detached;
    for (const auto& [slot, raw] : slots)
      if (raw.original) detached.push_back(*raw.original);
    bool series = false;
    std::set<std::int64_t> occurrences;
    for (const auto& [slot, raw] : slots) {
      auto event = raw.read ? raw.event : icalendar::event_of(raw.text, slot.first, zones_of(slot.first));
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

  // A settle once this thread's context has handed over the signals waiting on it: a burst of
  // another program's changes comes in many small signals, and is taken in by one settle.
  void settle_soon() {
    if (settling) return;
    settling = g_idle_source_new();
    g_source_set_priority(settling, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(
        settling,
        [](gpointer data) {
          auto* state = static_cast<State*>(data);
          g_source_unref(std::exchange(state->settling, nullptr));
          (void)state->settle();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(settling, g_main_context_get_thread_default());
  }
  void let_go_of_reads() {
    keeping_reads = false;
    if (kept_reads.empty()) return;
    letting_go = std::jthread([reads = std::exchange(kept_reads, {})] {
      for (GSList* read : reads) g_slist_free_full(read, g_object_unref);
    });
  }
  ~State() {
    if (settling) {
      g_source_destroy(settling);
      g_source_unref(settling);
    }
    for (GSList* read : kept_reads) g_slist_free_full(read, g_object_unref);
  }

  // Brings the copy to what the calendars hold: sources whose data server process ended are
  // connected again and read again (reported as a change), sources that could not be read are
  // tried again once a pause is over, the registry's changes are followed, what failed writes owe is
  // put back, what the views told is read again, and the copy's records of the touched objects are
  // made what their components say now. The copy tells the feed when that changed something.
  std::expected<bool, std::string> settle() {
    if (busy > 0) return false;
    Busy held(*this);
    const bool revived = revive();
    // The registry's signals tell of sources added after it was made, but not of a change (turned
    // off, renamed) to one it found when made: its sources are compared at each settle, a look
    // in memory that asks the data server nothing.
    if (auto synced = sync_sources(); !synced) return std::unexpected(synced.error());
    // What failed writes owe is put back by looks and by writes, never by a read: a data server
    // that does not answer would hold the read.
    if (!eds::RequestTime::due()) pay_owed();
    read_told();
    std::vector<stores::Change> changes;
    auto uids = std::move(touched);
    touched.clear();
    // What the copy will hold of each object once the changes are in.
    std::vector<std::pair<std::string, std::vector<Print>>> next;
    static const std::vector<Print> none;
    for (const auto& uid : uids) {
      auto kept = prints.find(uid);
      const auto& had = kept == prints.end() ? none : kept->second;
      auto now = records_of(uid);
      for (const auto& old : had)
        if (std::none_of(now.begin(), now.end(), [&](const Record& r) { return r.kind == old.kind && r.id == old.id; }))
          changes.emplace_back(stores::Removal{old.kind, old.id});
      std::vector<Print> prints_now;
      for (auto& record : now) {
        const Print print{record.kind, record.id, print_of(record, body_text(record))};
        if (std::none_of(had.begin(), had.end(), [&](const Print& old) {
              return old.print == print.print && old.kind == print.kind && old.id == print.id;
            }))
          changes.emplace_back(std::move(record));
        prints_now.push_back(std::move(print));
      }
      next.emplace_back(uid, std::move(prints_now));
    }
    if (!changes.empty())
      if (auto applied = copy.apply(changes); !applied) {
        // The copy took none of it: the objects are compared again at the next settle.
        touched.insert(uids.begin(), uids.end());
        return std::unexpected(applied.error());
      }
    for (auto& [uid, now] : next) {
      if (now.empty())
        prints.erase(uid);
      else
        prints[uid] = std::move(now);
    }
    // A calendar read again after its data server ended may hold what changed meanwhile: told
    // either way.
    if (revived && changes.empty()) relay->publish();
    return revived || !changes.empty();
  }

  // The first load: the copy holds no item yet, so the records of every object read go in by one
  // fill, with nothing to compare them with.
  std::expected<void, std::string> load() {
    Busy held(*this);
    read_told();
    auto touched_now = std::move(touched);
    touched.clear();
    const std::vector<std::string> uids(std::make_move_iterator(touched_now.begin()),
                                        std::make_move_iterator(touched_now.end()));
    // The records are made in shares, one thread each.
    struct Share {
      std::vector<stores::RecordText> texts;
      std::vector<std::pair<std::size_t, std::vector<Print>>> prints;  // by the object's place
    };
    std::vector<Share> shares(shares_for(uids.size()));
    in_shares(uids.size(), shares.size(), [&](std::size_t t, std::size_t from, std::size_t to) {
      auto& share = shares[t];
      for (std::size_t i = from; i < to; ++i) {
        std::vector<Print> prints_now;
        for (auto& record : records_of(uids[i])) {
          auto body = body_text(record);
          prints_now.push_back({record.kind, record.id, print_of(record, body)});
          share.texts.push_back({std::move(record.kind), std::move(record.id), std::move(record.parent),
                                 std::move(body), std::move(record.words), record.start, record.end});
        }
        if (!prints_now.empty()) share.prints.emplace_back(i, std::move(prints_now));
      }
    });
    std::size_t count = 0;
    for (const auto& share : shares) count += share.texts.size();
    if (count == 0) return {};
    std::vector<stores::RecordText> texts;
    texts.reserve(count);
    for (auto& share : shares) {
      std::move(share.texts.begin(), share.texts.end(), std::back_inserter(texts));
      for (auto& [at, kept] : share.prints) prints[uids[at]] = std::move(kept);
    }
    shares.clear();
    return copy.fill([&](stores::Filling& into) { return into.records(texts); });
  }

  // Why the store cannot answer now: the sources that could not be read, each named.
  std::optional<std::string> lost_problem() const {
    std::string out;
    for (const auto& [uid, source] : sources) {
      if (source->lost.empty()) continue;
      std::string why = source->lost;
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      if (!out.empty()) out += ' ';
      out += std::string(half == Half::events ? "The calendar" : "The list") + " \"" + name_of(*source) +
             "\" could not be read: " + why + ".";
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  std::string name_of(const Source& source) const {
    const char* name = api->e_source_get_display_name(source.source.get());
    return name && *name ? name : source.uid;
  }

  // Sources whose data server process ended are connected and read again at once; those that could
  // not be read, once a pause is over. True when one was read again.
  bool revive();
  // Brings every source being opened to read: its view complete, then the source read whole.
  void wait_loaded();
  // Runs this thread's context until every view being started has said it is complete, or has
  // been silent for a call limit (then its source is lost: "did not answer in time").
  void wait_views();
  // The objects of a source out of memory, to be read again whole.
  void forget_objects_of(const std::string& source) {
    for (auto& [uid, slots] : objects)
      if (std::erase_if(slots, [&](const auto& entry) { return entry.first.first == source; }) > 0) touched.insert(uid);
    std::erase_if(objects, [](const auto& entry) { return entry.second.empty(); });
  }
  // The objects the views told of, read again from their calendars.
  void read_told();
  // Puts an object back as it was before a write; false when the data server did not take it now.
  bool restore(const Undo& undo);
  // What failed writes owe, put back where the data server takes it now; the rest waits.
  void pay_owed() {
    std::erase_if(owed, [&](const Undo& undo) { return restore(undo); });
  }
  // After a write that failed: what it touched as it was, in memory and on the data server (`sent`
  // names the objects whose calls went out, by source and the id they were sent with or given).
  void put_back(const std::set<std::pair<std::string, std::string>>& sent);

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

// An object as the source has it now, put in memory: its components' texts (none: it is gone), or
// none when it could not be read.
std::optional<std::vector<std::string>> read_again(State& state, Source& source, const std::string& uid) {
  if (!source.client) return std::nullopt;
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  const bool read = eds::blocking([&] {
    return state.ecal->e_cal_client_get_objects_for_uid_sync(source.client.get(), uid.c_str(), &components,
                                                             deadline.cancellable(), &error);
  });
  if (!read) {
    const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
    if (error) g_error_free(error);
    if (!gone) return std::nullopt;
    state.drop(source.uid, uid, "");
    return std::vector<std::string>{};
  }
  state.drop(source.uid, uid, "");
  std::vector<std::string> texts;
  for (GSList* at = components; at; at = at->next) {
    texts.push_back(
        text_of(*state.glib, state.ecal->e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(at->data))));
    state.take(source, texts.back());
  }
  g_slist_free_full(components, g_object_unref);
  return texts;
}

// While a source is first read, its view's objects are taken as they come; afterwards they are word
// of a change, taken once the store is not busy.
void on_added(ECalClientView*, const GSList* components, gpointer data) {
  auto* source = static_cast<Source*>(data);
  State& state = *source->state;
  if (source->loading) source->heard = Clock::now();
  for (const GSList* at = components; at; at = at->next) {
    auto* component = static_cast<ICalComponent*>(at->data);
    if (source->loading && source->parts) {
      state.take(source->uid, text_of(*state.glib, component), component);
    } else if (const char* uid = state.glib->i_cal_component_get_uid(component); uid && *uid) {
      if (!source->loading && state.half == Half::events)
        source->told.push_back(
            {uid, std::string(), {}, eds::Ref<ICalComponent>(static_cast<ICalComponent*>(g_object_ref(component)))});
      else
        source->told.push_back({uid, text_of(*state.glib, component), {}});
    }
  }
  if (!source->loading) state.settle_soon();
}

void on_removed(ECalClientView*, const GSList* ids, gpointer data) {
  auto* source = static_cast<Source*>(data);
  State& state = *source->state;
  const auto& api = *state.ecal;
  if (source->loading) source->heard = Clock::now();
  for (const GSList* at = ids; at; at = at->next) {
    const auto* id = static_cast<const ECalComponentId*>(at->data);
    const char* uid = api.e_cal_component_id_get_uid(id);
    const char* rid = api.e_cal_component_id_get_rid(id);
    if (!uid) continue;
    if (source->loading && source->parts)
      state.drop(source->uid, uid, rid ? rid : "");
    else
      source->told.push_back({uid, std::nullopt, rid ? rid : ""});
  }
  if (!source->loading) state.settle_soon();
}

void on_complete(ECalClientView*, const GError* error, gpointer data) {
  auto* source = static_cast<Source*>(data);
  source->loading = false;
  if (error) source->lost = error->message ? error->message : "unknown error";
}

std::string failed(const char* what, GError* error, const eds::Deadline& deadline) {
  if (deadline.passed()) {
    if (error) g_error_free(error);
    return std::string(what) + ": the data server did not answer in time";
  }
  return std::string(what) + ": " + eds::take_error(error);
}

// Lets go of a source's view and client (connected to before, or a process that ended).
void let_go_of(Source& source) {
  eds::let_go(source.view, &source);
  source.view = nullptr;
  source.life.reset();
  source.client.reset();
  source.writable = false;
  source.loading = false;
  source.unread = false;
  source.parts = false;
  source.doubted = false;
  source.told.clear();
}

std::function<void(const std::string&)>& view_made_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Connects a source's client and starts its view, which tells every change from then on; then
// wait_loaded reads the source whole. With `parts`, the view's first notices are the read, in
// parts, so the source's size never decides. `limit`: what each of its calls may take.
std::expected<void, std::string> open_source(State& state, Source& source, bool parts = false,
                                             std::chrono::milliseconds limit = eds::call_limit()) {
  const auto& api = *state.api;
  const auto type = state.half == Half::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS : E_CAL_CLIENT_SOURCE_TYPE_TASKS;
  let_go_of(source);
  source.lost.clear();
  source.tried = Clock::now();
  {
    eds::Deadline deadline(limit);
    GError* error = nullptr;
    // Any wait for "connected" waits its whole time on local sources.
    EClient* client = state.ecal->e_cal_client_connect_sync(source.source.get(), type, static_cast<guint32>(-1),
                                                            deadline.cancellable(), &error);
    if (!client) return std::unexpected(failed("it could not be opened", error, deadline));
    source.client.reset(reinterpret_cast<ECalClient*>(client));
    source.life = std::make_unique<eds::Lifeline>(client);
  }
  source.writable = !api.e_client_is_readonly(reinterpret_cast<EClient*>(source.client.get()));
  eds::Deadline deadline(limit);
  GError* error = nullptr;
  ECalClientView* view = nullptr;
  if (!state.ecal->e_cal_client_get_view_sync(source.client.get(), "#t", &view, deadline.cancellable(), &error))
    return std::unexpected(failed("it could not be watched", error, deadline));
  source.view = view;
  state.ecal->e_cal_client_view_set_flags(
      view, parts ? E_CAL_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL : E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
  g_signal_connect(view, "objects-added", G_CALLBACK(on_added), &source);
  g_signal_connect(view, "objects-modified", G_CALLBACK(on_added), &source);
  g_signal_connect(view, "objects-removed", G_CALLBACK(on_removed), &source);
  g_signal_connect(view, "complete", G_CALLBACK(on_complete), &source);
  source.loading = true;
  source.unread = !parts;
  source.parts = parts;
  if (const auto& hook = view_made_hook()) hook(source.uid);
  source.heard = Clock::now();
  GError* start_error = nullptr;
  state.ecal->e_cal_client_view_start(view, &start_error);
  if (start_error) {
    source.loading = false;
    return std::unexpected("it could not be watched: " + eds::take_error(start_error));
  }
  return {};
}

// Takes the components of a whole read. Making their texts and reading their events is most of a
// first load's own work, and the data server has nothing more to send meanwhile: that is done on
// every processor there is, and only the taking, in the read's order, on this thread.
void take_all(State& state, Source& source, GSList* components) {
  std::vector<ICalComponent*> read;
  for (GSList* at = components; at; at = at->next) read.push_back(static_cast<ICalComponent*>(at->data));
  struct Made {
    std::string text;
    std::optional<icalendar::Read> event;
  };
  std::vector<Made> made(read.size());
  const bool events = state.half == Half::events;
  in_shares(read.size(), shares_for(read.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      made[i].text = text_of(*state.glib, read[i]);
      if (events) made[i].event = state.read_event(source.uid, made[i].text, read[i]);
    }
  });
  state.objects.reserve(state.objects.size() + made.size());
  for (auto& one : made) {
    if (!events)
      state.take(source.uid, one.text);
    else if (one.event)
      state.keep(source.uid, std::move(one.text), std::move(*one.event));
  }
}

// Reads a source whole in one call, once its view runs; false when the call could not be made in
// time (the source too large for it, or the data server not answering).
bool read_whole(State& state, Source& source) {
  eds::Deadline deadline;
  GError* error = nullptr;
  GSList* components = nullptr;
  const bool read = eds::blocking([&] {
    return state.ecal->e_cal_client_get_object_list_sync(source.client.get(), "#t", &components,
                                                         deadline.cancellable(), &error);
  });
  if (!read) {
    g_clear_error(&error);
    return false;
  }
  take_all(state, source, components);
  if (state.keeping_reads)
    state.kept_reads.push_back(components);
  else
    g_slist_free_full(components, g_object_unref);
  // The view's signals sent before the answer are waiting on this context: heard now, as doubted.
  GMainContext* context = g_main_context_get_thread_default();
  for (int i = 0; i < 10000 && g_main_context_iteration(context, FALSE); ++i) {
  }
  source.doubted = true;
  return true;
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

// Told at once, not at the next look.
void on_sources_changed(ESourceRegistry*, ESource*, gpointer data) { (void)static_cast<State*>(data)->settle(); }

}  // namespace

std::expected<void, std::string> State::sync_sources() {
  std::set<std::string> enabled;
  bool opened = false;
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
    // A source whose backend does not open is kept as lost: the store says so, naming it, and tries
    // it again later.
    if (auto made = open_source(*this, *entry); !made)
      entry->lost = made.error();
    else
      opened = true;
    sources.emplace(uid, std::move(entry));
  }
  g_list_free_full(listed, g_object_unref);
  for (auto it = sources.begin(); it != sources.end();) {
    if (enabled.contains(it->first)) {
      ++it;
      continue;
    }
    let_go_of(*it->second);
    forget_objects_of(it->first);
    std::erase_if(owed, [&](const Undo& undo) { return undo.source == it->first; });
    it = sources.erase(it);
  }
  if (opened) wait_loaded();
  return write_containers();
}

bool State::revive() {
  bool again = false;
  const auto now = Clock::now();
  for (auto& [uid, source] : sources) {
    const bool died = source->life && source->life->died();
    if (!died && (source->lost.empty() || now - source->tried < reopen_pause)) continue;
    // Read again whole: what the process that ended had is not known any more.
    forget_objects_of(uid);
    if (auto made = open_source(*this, *source); !made)
      source->lost = made.error();
    else
      again = true;
  }
  if (again) wait_loaded();
  return again;
}

void State::wait_loaded() {
  for (;;) {
    // A source is read as soon as its view runs, not once the view is complete: the view hears
    // every change from its making on, and the data server's walk of the calendar for it goes on
    // beside the read. The views are then waited for, as one that never completes is lost.
    bool again = false;
    for (auto& [uid, source] : sources) {
      if (!source->unread || !source->lost.empty()) continue;
      source->unread = false;
      if (read_whole(*this, *source)) {
        source->heard = Clock::now();  // the view's time runs from here: the read was not its own
        continue;
      }
      // Too large for one call: read from a new view's first notices, in parts.
      forget_objects_of(uid);
      // The data server works through the read given up on before it answers again (a call's work
      // goes on there when its caller stops waiting): connecting, making the view and its first
      // part are given three call limits more.
      if (auto made = open_source(*this, *source, true, 4 * eds::call_limit()); !made) {
        source->lost = made.error();
      } else {
        source->heard = Clock::now() + 3 * eds::call_limit();
        again = true;
      }
    }
    wait_views();
    if (!again) return;
  }
}

void State::wait_views() {
  GMainContext* context = g_main_context_get_thread_default();
  for (;;) {
    const auto now = Clock::now();
    bool waiting = false;
    for (auto& [uid, source] : sources) {
      if (!source->loading) continue;
      if (source->life && source->life->died()) {
        source->loading = false;
        source->lost = "the data server stopped while it was read";
      } else if (now - source->heard > eds::call_limit() || eds::stopped_waiting()) {
        source->loading = false;
        source->lost = "the data server did not answer in time";
      } else {
        waiting = true;
      }
      if (!source->loading && !source->lost.empty()) forget_objects_of(uid);
    }
    if (!waiting) return;
    // The views' parts come on this context; the time is looked at between them.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

void State::read_told() {
  // The events told, made into texts and read, in shares: a burst of another program's changes
  // costs its parse once, shared among the processors.
  std::vector<std::pair<const Source*, Told*>> held;
  for (auto& [uid, source] : sources)
    for (auto& word : source->told)
      if (word.component) held.emplace_back(source.get(), &word);
  in_shares(held.size(), shares_for(held.size()), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto& [source, word] = held[i];
      word->text = text_of(*glib, word->component.get());
      word->read = read_event(source->uid, *word->text, word->component.get());
      word->read_done = true;
    }
  });
  // Let go of here: memory is given back fastest on the thread that took it.
  for (auto& [source, word] : held) word->component.reset();
  for (auto& [uid, source] : sources) {
    auto told = std::move(source->told);
    source->told.clear();
    const bool doubted = std::exchange(source->doubted, false);
    // The objects read again in this batch, with what the calendar holds of each.
    std::map<std::string, std::optional<std::vector<std::string>>> read;
    for (auto& word : told) {
      if (doubted || ours.contains(word.uid)) {
        auto it = read.find(word.uid);
        if (it == read.end()) it = read.emplace(word.uid, read_again(*this, *source, word.uid)).first;
        if (it->second) continue;
      }
      if (word.text) {
        if (word.read)
          keep(uid, std::move(*word.text), std::move(*word.read));
        else if (!word.read_done)
          take(uid, *word.text);
        continue;
      }
      // A view names a changed occurrence taken out by its object alone, and the object may be
      // there still: read again, as is one named otherwise than it was written.
      if ((word.rid.empty() || !drop(uid, word.uid, word.rid)) && !read.contains(word.uid)) {
        auto held = read_again(*this, *source, word.uid);
        if (!held && word.rid.empty()) drop(uid, word.uid, "");
        read.emplace(word.uid, std::move(held));
      }
    }
  }
}

bool State::restore(const Undo& undo) {
  Source* source = source_named(undo.source);
  if (!source) return true;  // the calendar went: nothing is left there to put back
  if (!source->client) return false;
  // What the calendar holds of the object now: as it was, nothing to do; changed since by another
  // program (or never written by this one: an id that was taken), theirs to keep.
  std::vector<std::string> now;
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    GSList* components = nullptr;
    const bool read = eds::blocking([&] {
      return ecal->e_cal_client_get_objects_for_uid_sync(source->client.get(), undo.uid.c_str(), &components,
                                                         deadline.cancellable(), &error);
    });
    if (!read) {
      const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
      g_clear_error(&error);
      if (!gone) return false;
    }
    for (GSList* at = components; at; at = at->next)
      now.push_back(
          text_of(*glib, ecal->e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(at->data))));
    g_slist_free_full(components, g_object_unref);
  }
  ours.insert(undo.uid);
  const auto held = records_in(undo.source, now);
  if (held == records_in(undo.source, undo.texts) || held != records_in(undo.source, undo.sent)) return true;
  {
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool removed = eds::blocking([&] {
      return ecal->e_cal_client_remove_object_sync(source->client.get(), undo.uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                   E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    });
    if (!removed) {
      const bool gone = error && g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
      g_clear_error(&error);
      if (!gone) return false;
    }
  }
  // The object itself first, then its changed occurrences onto it.
  for (std::size_t i = 0; i < undo.texts.size(); ++i) {
    ICalComponent* component = glib->i_cal_component_new_from_string(undo.texts[i].c_str());
    if (!component) continue;
    GSList* one = g_slist_prepend(nullptr, component);
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool put = eds::blocking([&] {
      return i == 0 ? ecal->e_cal_client_create_objects_sync(source->client.get(), one, E_CAL_OPERATION_FLAG_NONE,
                                                              nullptr, deadline.cancellable(), &error)
                    : ecal->e_cal_client_modify_objects_sync(source->client.get(), one, E_CAL_OBJ_MOD_THIS,
                                                              E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    });
    g_slist_free_full(one, g_object_unref);
    g_clear_error(&error);
    if (!put) return false;
  }
  return true;
}

void State::put_back(const std::set<std::pair<std::string, std::string>>& sent) {
  std::map<std::string, std::string> sent_as;  // the id given -> the id it was sent with
  for (const auto& [from, to] : given) sent_as[to] = from;
  // The texts of an object's components in one source, the object itself first.
  const auto texts_in = [](const std::map<Slot, Raw>& slots, const std::string& source) {
    std::vector<std::string> out;
    for (const auto& [slot, raw] : slots)
      if (slot.first == source) {
        if (slot.second.empty())
          out.insert(out.begin(), raw.text);
        else
          out.push_back(raw.text);
      }
    return out;
  };
  // Each object a call went out for: as it was in that source, and as the write would have made it.
  std::vector<Undo> undos;
  for (const auto& [source, id] : sent) {
    Undo undo{source, id, {}, {}};
    const auto original = sent_as.contains(id) ? sent_as[id] : id;
    if (auto it = before.find(original); it != before.end() && it->second && original == id)
      undo.texts = texts_in(*it->second, source);
    if (auto it = objects.find(id); it != objects.end()) undo.sent = texts_in(it->second, source);
    undos.push_back(std::move(undo));
  }
  // In memory: each object as it was, and none under an id a calendar gave it.
  for (const auto& [id, original] : sent_as) {
    objects.erase(id);
    touched.insert(id);
  }
  for (const auto& [uid, had] : before) {
    if (had)
      objects[uid] = *had;
    else
      objects.erase(uid);
    touched.insert(uid);
  }
  // On the data server; what it does not take now is owed until it answers again.
  for (auto& undo : undos)
    if (!restore(undo)) owed.push_back(std::move(undo));
  given.clear();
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
  state->keeping_reads = true;
  {
    // Every source is read before the copy takes anything: the views' first parts only note.
    State::Busy reading(*state);
    if (auto synced = state->sync_sources(); !synced) return std::unexpected(synced.error());
    // Calendars another program adds, removes, turns off or renames are seen as they change.
    for (const char* signal : {"source-added", "source-removed", "source-changed", "source-enabled",
                               "source-disabled", "notify::default-calendar", "notify::default-task-list"})
      state->registry_handlers.push_back(
          g_signal_connect(state->registry.get(), signal, G_CALLBACK(on_sources_changed), state.get()));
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
  return state_->copy.find(query);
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
    const auto until = std::chrono::steady_clock::now() + eds::call_limit();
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
    // A source tried before the service knew it is kept as lost, which would fail every write
    // until it is tried again: try it again here until it opens.
    for (;;) {
      if (auto synced = state_.sync_sources(); !synced) return std::unexpected(synced.error());
      Source* made = state_.source_named(record.id);
      if (made && made->lost.empty()) return {};
      if (std::chrono::steady_clock::now() > until)
        return std::unexpected("a calendar could not be made: it did not open in time");
      g_main_context_iteration(context, FALSE);
      g_usleep(20000);
      if ((made = state_.source_named(record.id))) {
        if (auto opened = open_source(state_, *made); !opened)
          made->lost = opened.error();
        else
          state_.wait_loaded();
      }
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

  // The writes are planned first, each step's effect on the objects in memory taken at once (later
  // steps build on it), and sent afterwards (send_all).
  std::expected<void, std::string> send(Source& source, const std::string& text, bool create,
                                        ECalObjModType mod = E_CAL_OBJ_MOD_THIS) {
    ICalComponent* component = state_.glib->i_cal_component_new_from_string(text.c_str());
    if (!component) return std::unexpected("the record could not be made into a calendar entry");
    g_object_unref(component);
    plan_.push_back(Step{create ? Step::Kind::create : Step::Kind::modify, &source, text, {}, {}, mod});
    state_.take(source.uid, text);
    return {};
  }

  std::expected<void, std::string> erase(Source& source, const std::string& uid, const std::string& rid,
                                         ECalObjModType mod) {
    plan_.push_back(Step{Step::Kind::remove, &source, {}, uid, rid, mod});
    state_.drop(source.uid, uid, rid);
    return {};
  }

  // Gives the calendar the zone's definition, for programs that read it from there.
  void add_zone(Source& source, const std::optional<std::string>& zone) {
    if (!zone || *zone == "UTC" || !state_.zones_added.insert({source.uid, *zone}).second) return;
    plan_.push_back(Step{Step::Kind::zone, &source, *zone, {}, {}, E_CAL_OBJ_MOD_THIS});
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

 public:
  // Sends the planned steps, the neighbours of one kind on one calendar together in one call (which
  // the data server takes whole or not at all), within the request's one time limit.
  std::expected<void, std::string> send_all() {
    for (std::size_t first = 0; first < plan_.size();) {
      std::size_t end = first + 1;
      if (plan_[first].kind != Step::Kind::zone)
        while (end < plan_.size() && plan_[end].kind == plan_[first].kind && plan_[end].source == plan_[first].source &&
               plan_[end].mod == plan_[first].mod)
          ++end;
      if (auto sent = send_steps(first, end); !sent) return sent;
      first = end;
    }
    return {};
  }
  // The objects whose calls went out, by their source and id.
  const std::set<std::pair<std::string, std::string>>& sent() const { return sent_; }

 private:
  struct Step {
    enum class Kind { zone, create, modify, remove } kind;
    Source* source;
    std::string text;  // create, modify: the component; zone: its name
    std::string uid;   // remove
    std::string rid;
    ECalObjModType mod;
  };

  // A step's component as it goes out: under the id its object was given, if a calendar gave one.
  ICalComponent* component_of_step(const Step& step) {
    ICalComponent* component = state_.glib->i_cal_component_new_from_string(step.text.c_str());
    if (!component) return nullptr;
    const char* uid = state_.glib->i_cal_component_get_uid(component);
    if (uid)
      if (auto given = state_.given.find(uid); given != state_.given.end())
        state_.glib->i_cal_component_set_uid(component, given->second.c_str());
    return component;
  }
  std::string uid_of(ICalComponent* component) const {
    const char* uid = state_.glib->i_cal_component_get_uid(component);
    return uid ? uid : "";
  }

  std::expected<void, std::string> send_steps(std::size_t first, std::size_t end) {
    const Step& lead = plan_[first];
    Source& source = *lead.source;
    const auto& ecal = *state_.ecal;
    if (lead.kind == Step::Kind::zone) {
      // Under the TZID the events name it by: libical's own copy has a prefix of its own.
      const auto definition = zones::definition_of(lead.text);
      if (!definition) return {};
      ICalComponent* component = state_.glib->i_cal_component_new_from_string(definition->c_str());
      if (!component) return {};
      ICalTimezone* named = state_.glib->i_cal_timezone_new();
      const bool made = state_.glib->i_cal_timezone_set_component(named, component);
      g_object_unref(component);
      if (made) {
        eds::Deadline deadline;
        GError* error = nullptr;
        // A zone the calendar did not take is no failure of the write.
        if (!eds::blocking([&] {
              return ecal.e_cal_client_add_timezone_sync(source.client.get(), named, deadline.cancellable(), &error);
            }))
          g_clear_error(&error);
      }
      g_object_unref(named);
      return {};
    }
    const char* call = lead.kind == Step::Kind::create ? "add" : lead.kind == Step::Kind::modify ? "modify" : "remove";
    if (auto refused = eds::refused(call)) return std::unexpected("the calendar did not take the change: " + *refused);
    if (lead.kind == Step::Kind::remove) return remove_steps(first, end);
    GSList* components = nullptr;
    std::vector<std::string> uids;
    for (std::size_t i = end; i-- > first;) {
      ICalComponent* component = component_of_step(plan_[i]);
      if (!component) {
        g_slist_free_full(components, g_object_unref);
        return std::unexpected("the record could not be made into a calendar entry");
      }
      components = g_slist_prepend(components, component);
    }
    for (GSList* at = components; at; at = at->next) {
      auto* component = static_cast<ICalComponent*>(at->data);
      uids.push_back(uid_of(component));
      sent_.insert({source.uid, uids.back()});
      if (lead.kind != Step::Kind::create) continue;
      // Where a calendar gives new objects ids of its own.
      if (auto id = eds::given_id(uids.back()); id != uids.back())
        state_.glib->i_cal_component_set_uid(component, id.c_str());
    }
    eds::Deadline deadline;
    GError* error = nullptr;
    GSList* given = nullptr;
    const bool ok = eds::blocking([&] {
      return lead.kind == Step::Kind::create
                 ? ecal.e_cal_client_create_objects_sync(source.client.get(), components, E_CAL_OPERATION_FLAG_NONE,
                                                         &given, deadline.cancellable(), &error)
                 : ecal.e_cal_client_modify_objects_sync(source.client.get(), components, lead.mod,
                                                         E_CAL_OPERATION_FLAG_NONE, deadline.cancellable(), &error);
    });
    g_slist_free_full(components, g_object_unref);
    if (!ok) return std::unexpected(failed("the calendar did not take the change", error, deadline));
    // The ids the calendar answers are the objects' ids from now on.
    std::size_t k = 0;
    for (GSList* at = given; at && k < uids.size(); at = at->next, ++k)
      if (at->data && uids[k] != static_cast<const char*>(at->data)) given_as(source, uids[k], static_cast<const char*>(at->data));
    g_slist_free_full(given, g_free);
    return {};
  }

  // Removals in one call; one the calendar does not have any more (another program removed it) is
  // no failure, so a call refused for that is made again one by one.
  std::expected<void, std::string> remove_steps(std::size_t first, std::size_t end) {
    const Step& lead = plan_[first];
    Source& source = *lead.source;
    const auto& ecal = *state_.ecal;
    const auto id_of = [&](const Step& step) {
      auto given = state_.given.find(step.uid);
      return given == state_.given.end() ? step.uid : given->second;
    };
    GSList* ids = nullptr;
    for (std::size_t i = end; i-- > first;) {
      const auto uid = id_of(plan_[i]);
      sent_.insert({source.uid, uid});
      ids = g_slist_prepend(ids, ecal.e_cal_component_id_new(uid.c_str(),
                                                             plan_[i].rid.empty() ? nullptr : plan_[i].rid.c_str()));
    }
    eds::Deadline deadline;
    GError* error = nullptr;
    const bool ok = eds::blocking([&] {
      return ecal.e_cal_client_remove_objects_sync(source.client.get(), ids, lead.mod, E_CAL_OPERATION_FLAG_NONE,
                                                   deadline.cancellable(), &error);
    });
    g_slist_free_full(ids, ecal.e_cal_component_id_free);
    if (ok) return {};
    if (!error || !g_error_matches(error, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
      return std::unexpected(failed("the calendar did not take the removal", error, deadline));
    g_error_free(error);
    for (std::size_t i = first; i < end; ++i) {
      const auto uid = id_of(plan_[i]);
      eds::Deadline one;
      GError* failure = nullptr;
      if (eds::blocking([&] {
            return ecal.e_cal_client_remove_object_sync(source.client.get(), uid.c_str(),
                                                        plan_[i].rid.empty() ? nullptr : plan_[i].rid.c_str(),
                                                        plan_[i].mod, E_CAL_OPERATION_FLAG_NONE, one.cancellable(),
                                                        &failure);
          }))
        continue;
      if (failure && g_error_matches(failure, client_errors(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
        g_error_free(failure);
        continue;
      }
      return std::unexpected(failed("the calendar did not take the removal", failure, one));
    }
    return {};
  }

  // A calendar gave a new object the id `to`, not `from`: its components in memory move there, and
  // the write's later steps send it under that id.
  void given_as(Source& source, const std::string& from, const std::string& to) {
    state_.given[from] = to;
    sent_.insert({source.uid, to});
    auto it = state_.objects.find(from);
    if (it == state_.objects.end()) return;
    for (auto& [slot, raw] : it->second) {
      ICalComponent* component = state_.glib->i_cal_component_new_from_string(raw.text.c_str());
      if (!component) continue;
      state_.glib->i_cal_component_set_uid(component, to.c_str());
      raw.text = text_of(*state_.glib, component);
      if (raw.event) raw.event->id = to;
      g_object_unref(component);
    }
    auto moved = std::move(it->second);
    state_.objects.erase(it);
    state_.objects[to] = std::move(moved);
    state_.touched.insert(from);
    state_.touched.insert(to);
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
  std::vector<Step> plan_;
  std::set<std::pair<std::string, std::string>> sent_;
};

}  // namespace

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
    if (written) written = writer.send_all();
    // Whether it passed or not, the views will tell of what went out.
    for (const auto& [source, id] : writer.sent()) state_->ours.insert(id);
    // All or nothing: what went in of a write that failed is taken out again.
    if (!written) state_->put_back(writer.sent());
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

void set_view_made_hook_for_tests(std::function<void(const std::string&)> hook) { view_made_hook() = std::move(hook); }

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

}  // namespace system_requests::calendar
