// The copy in memory kept current: an object's components taken or dropped as the views and the
// writer tell, the records they make, and a settle that compares each touched object's records
// with the prints of what the copy holds, so a change costs the same whatever the copy's size.

#include "system/calendar/eds_held.hpp"

#include "system/ical/zones.hpp"

#include <bit>
#include <cstdio>
#include <optional>
#include <tuple>

namespace system_requests::calendar::data_server {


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

Print printed(Made& made) {
  const Record& record = made.record;
  Print out{record.kind, record.id, print_of(record, made.body), std::nullopt, record.start, record.end};
  if (made.event) out.event.emplace(std::move(*made.event));
  return out;
}

std::optional<Record> with_body(Made&& made) {
  made.record.body = nlohmann::json::parse(made.body, nullptr, false);
  if (made.record.body.is_discarded()) {
    std::fprintf(stderr, "calendar: the body written for %s %s did not read back; left out\n", made.record.kind.c_str(),
                 made.record.id.c_str());
    return std::nullopt;
  }
  return std::move(made.record);
}

namespace {

// The calendar's own definition of a zone its events name, asked once per TZID.
std::optional<std::string> zone_definition(const Ecal& ecal, const IcalGlib& glib, Source& source,
                                           const std::string& tzid) {
  std::lock_guard held(source.zones_lock);
  if (auto it = source.zones.find(tzid); it != source.zones.end()) return it->second;
  std::optional<std::string> out;
  eds::Deadline deadline;
  GError* error = nullptr;
  ICalTimezone* zone = nullptr;
  if (ecal.e_cal_client_get_timezone_sync(source.client(), tzid.c_str(), &zone, deadline.cancellable(), &error) &&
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

icalendar::ZoneLookup State::zones_of(Source& source) const {
  if (!source.open()) return {};
  return [this, &source](const std::string& tzid) { return zone_definition(*ecal, *glib, source, tzid); };
}

icalendar::ZoneLookup State::zones_of(const std::string& source_uid) const {
  auto it = sources.find(source_uid);
  return it == sources.end() ? icalendar::ZoneLookup{} : zones_of(*it->second);
}

Source* State::source_named(const std::string& uid) {
  auto it = sources.find(uid);
  return it == sources.end() ? nullptr : it->second.get();
}

std::string State::name_of(const Source& source) const {
  const char* name = api->e_source_get_display_name(source.source.get());
  return name && *name ? name : source.uid;
}

std::optional<std::string> State::lost_problem() const {
  std::string out;
  for (const auto& [uid, source] : sources) {
    if (source->lost.empty()) continue;
    stores::name_lost(out, half == Half::events ? "The calendar" : "The list", name_of(*source), source->lost);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void State::remember(const std::string& uid) {
  if (!writing || before.contains(uid)) return;
  auto it = objects.find(uid);
  before[uid] = it == objects.end() ? std::nullopt : std::optional(it->second);
}

void State::take(const std::string& source, const std::string& text, ICalComponent* component) {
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

std::optional<icalendar::Read> State::read_event(const std::string& source, std::string_view text,
                                          ICalComponent* component) const {
  return component ? icalendar::read_of(static_cast<icalcomponent_impl*>(
                                            glib->i_cal_object_get_native(reinterpret_cast<ICalObject*>(component))),
                                        text, source, zones_of(source))
                   : icalendar::read_of(text, source, zones_of(source));
}

void State::keep(const std::string& source, std::string text, icalendar::Read read) {
  auto& identity = read.identity;
  remember(identity.uid);
  objects[identity.uid][{source, identity.recurrence_text}] =
      Raw{std::move(text), identity.recurrence, identity.recurrence_text, true, std::move(read.event)};
  touched.insert(identity.uid);
}

bool State::drop(const std::string& source, const std::string& uid, const std::string& rid) {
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

void State::forget_objects_of(const std::string& source) {
  for (auto& [uid, slots] : objects)
    if (std::erase_if(slots, [&](const auto& entry) { return entry.first.first == source; }) > 0) touched.insert(uid);
  std::erase_if(objects, [](const auto& entry) { return entry.second.empty(); });
}

std::vector<Made> State::records_of(const std::string& uid) const {
  auto it = objects.find(uid);
  if (it == objects.end()) return {};
  return records_from(it->second);
}

std::vector<Record> State::records_in(const std::string& source, const std::vector<std::string>& texts) const {
  std::map<Slot, Raw> slots;
  for (const auto& text : texts) {
    auto identity = icalendar::identity_of(text, zones_of(source));
    if (!identity || (half == Half::tasks && identity->recurrence)) continue;
    slots[{source, identity->recurrence_text}] = Raw{text, identity->recurrence, identity->recurrence_text};
  }
  std::vector<Record> out;
  for (auto& made : records_from(slots))
    if (auto record = with_body(std::move(made))) out.push_back(std::move(*record));
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  return out;
}

std::vector<Made> State::records_from(const std::map<Slot, Raw>& slots) const {
  std::vector<Made> out;
  if (half == Half::tasks) {
    for (const auto& [slot, raw] : slots) {
      if (!slot.second.empty()) continue;
      if (auto reminder = icalendar::reminder_of(raw.text, slot.first, zones_of(slot.first))) {
        auto record = tasks::record_of(*reminder);
        auto body = record.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        record.body = nlohmann::json();
        out.push_back({std::move(record), std::nullopt, std::move(body)});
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
    auto record = calendar::record_frame_of(*event);
    auto body = calendar::body_text_of(*event);
    out.push_back({std::move(record), as_read_back(std::move(*event)), std::move(body)});
  }
  return out;
}

std::vector<const stores::Held*> State::held_events(const stores::Query& query) const {
  const auto among = [](const std::optional<std::vector<std::string>>& list, const std::string& item) {
    return !list || std::find(list->begin(), list->end(), item) != list->end();
  };
  // The conditions and the order of the copy's own query (see stores::Query; a missing end or start
  // as SQL's NULL, which sorts first).
  std::vector<const Print*> found;
  for (const auto& [uid, kept] : prints)
    for (const auto& print : kept) {
      if (!print.event || print.kind != query.kind || !among(query.ids, print.id) ||
          !among(query.parents, print.event->event.calendar_id))
        continue;
      if (query.from && !(print.end ? *print.end > *query.from : print.start && *print.start >= *query.from)) continue;
      if (query.to && !(print.start && *print.start < *query.to)) continue;
      found.push_back(&print);
    }
  std::sort(found.begin(), found.end(), [](const Print* a, const Print* b) {
    if (a->start.has_value() != b->start.has_value()) return !a->start.has_value();
    if (a->start && *a->start != *b->start) return *a->start < *b->start;
    return a->id < b->id;
  });
  std::vector<const stores::Held*> out;
  out.reserve(found.size());
  for (const Print* print : found) out.push_back(&*print->event);
  return out;
}

void State::settle_soon() {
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

std::expected<bool, std::string> State::settle() {
  if (busy > 0) return false;
  Busy held(*this);
  const bool revived = revive();
  // The registry's signals tell of sources added after it was made, but not of a change (turned
  // off, renamed) to one it found when made: its sources are compared at each settle, a look
  // in memory that asks the data server nothing.
  if (auto synced = sync_sources(); !synced) return std::unexpected(synced.error());
  // The books a birthdays calendar is made from, followed the same way.
  if (day_books) follow_day_books();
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
      if (std::none_of(now.begin(), now.end(),
                       [&](const Made& m) { return m.record.kind == old.kind && m.record.id == old.id; }))
        changes.emplace_back(stores::Removal{old.kind, old.id});
    std::vector<Print> prints_now;
    for (auto& made : now) {
      Print print = printed(made);
      if (std::none_of(had.begin(), had.end(), [&](const Print& old) {
            return old.print == print.print && old.kind == print.kind && old.id == print.id;
          }))
        if (auto record = with_body(std::move(made))) changes.emplace_back(std::move(*record));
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
  follow_days(uids);
  // A calendar read again after its data server ended may hold what changed meanwhile: told
  // either way.
  if (revived && changes.empty()) relay->publish();
  return revived || !changes.empty();
}

}  // namespace system_requests::calendar::data_server
