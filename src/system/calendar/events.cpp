#include "system/calendar/events.hpp"

#include "rpc/protocol.hpp"
#include "system/local_time.hpp"
#include "system/stores/body_fields.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace system_requests::calendar {

using nlohmann::json;
using stores::number_at;
using stores::optional_json;
using stores::text_at;

recurrence::Series Event::series() const {
  return recurrence::Series{rule.value_or(""), start, end, time_zone, all_day, exceptions};
}

stores::Record calendar_record(const rules::CalendarRecord& calendar, bool is_default, double order) {
  return stores::container_record(calendar_kind, calendar, is_default, order);
}

Read<std::vector<Calendar>> all_calendars(RecordStore& store) { return stores::all_containers(store, calendar_kind); }

Read<std::optional<Calendar>> calendar_named(RecordStore& store, const std::string& id) {
  return stores::container_named(store, calendar_kind, id);
}

std::expected<void, std::string> make_first_calendar(RecordStore& store) {
  return stores::make_first_container(store, calendar_kind,
                                      {stores::new_id(), "Calendar", "On This Computer", "#2d7ff9", true});
}

Event event_of(const stores::Record& record) {
  const json& body = record.body.is_object() ? record.body : json::object();
  Event event;
  event.calendar_id = record.parent;
  event.title = text_at(body, "title").value_or("");
  event.start = number_at(body, "start", record.start.value_or(0));
  event.end = number_at(body, "end", record.end.value_or(event.start));
  const auto all_day = body.find("all_day");
  event.all_day = all_day != body.end() && all_day->is_boolean() && all_day->get<bool>();
  event.time_zone = text_at(body, "time_zone");
  event.location = text_at(body, "location");
  event.notes = text_at(body, "notes");
  event.url = text_at(body, "url");
  if (auto people = body.find("attendees"); people != body.end() && people->is_array())
    for (const auto& person : *people) {
      if (!person.is_object()) continue;
      rules::Attendee attendee{text_at(person, "name"), text_at(person, "url"), 0};
      if (auto status = person.find("status"); status != person.end() && status->is_number_integer())
        attendee.status = status->get<std::int64_t>();
      event.attendees.push_back(std::move(attendee));
    }
  if (record.kind == occurrence_kind) {
    event.id = text_at(body, "series").value_or("");
    event.original = number_at(body, "original", event.start);
  } else {
    event.id = record.id;
    event.rule = text_at(body, "rule");
    if (event.rule && !recurrence::rule_parses(*event.rule)) event.rule.reset();
    if (auto out = body.find("exceptions"); out != body.end() && out->is_array())
      for (const auto& start : *out)
        if (start.is_number()) event.exceptions.push_back(start.get<double>());
  }
  return event;
}

void to_json(json& body, const Event& event) {
  json attendees = json::array();
  for (const auto& a : event.attendees)
    attendees.push_back({{"name", optional_json(a.name)}, {"url", optional_json(a.url)}, {"status", a.status}});
  body = {{"title", event.title},
          {"start", event.start},
          {"end", event.end},
          {"all_day", event.all_day},
          {"time_zone", optional_json(event.time_zone)},
          {"location", optional_json(event.location)},
          {"notes", optional_json(event.notes)},
          {"url", optional_json(event.url)},
          {"attendees", std::move(attendees)}};
  if (event.copied_from) body["copied_from"] = *event.copied_from;
  if (event.original) {
    body["series"] = event.id;
    body["original"] = *event.original;
  } else if (event.rule) {
    body["rule"] = *event.rule;
    body["exceptions"] = event.exceptions;
  }
}

stores::Record record_of(const Event& event) {
  auto record = record_frame_of(event);
  record.body = json(event);
  return record;
}

stores::Record record_frame_of(const Event& event) {
  if (event.original)
    return stores::Record{occurrence_kind,   rules::occurrence_id(event.id, *event.original),
                          event.calendar_id, event.start,
                          event.end,         json()};
  const double last = event.rule ? recurrence::last_end(event.series()).value_or(open_end) : event.end;
  return stores::Record{event_kind, event.id, event.calendar_id, event.start, std::max(last, event.end), json()};
}

std::string body_text_of(const Event& event) { return rpc::dump(json(event)); }

namespace {

bool finite(const Event& event) {
  const auto all_finite = [](std::initializer_list<double> numbers) {
    return std::all_of(numbers.begin(), numbers.end(), [](double n) { return std::isfinite(n); });
  };
  return all_finite({event.start, event.end, event.original.value_or(0)}) &&
         std::all_of(event.exceptions.begin(), event.exceptions.end(), [](double n) { return std::isfinite(n); });
}

bool utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }
bool utf8(const std::optional<std::string>& text) { return !text || utf8(*text); }

bool well_formed(const Event& event) {
  if (!utf8(event.id) || !utf8(event.title) || !utf8(event.time_zone) || !utf8(event.location) || !utf8(event.notes) ||
      !utf8(event.url) || !utf8(event.rule))
    return false;
  return std::all_of(event.attendees.begin(), event.attendees.end(),
                     [](const rules::Attendee& a) { return utf8(a.name) && utf8(a.url); });
}

}  // namespace

Event as_read_back(Event event) {
  if (!finite(event) || !well_formed(event)) {
    // Rare enough to take the way a store takes it: the body as text (what is not UTF-8 mended, a
    // number it cannot hold as null) and the columns as SQLite keeps them (NaN as NULL).
    auto record = record_of(event);
    record.body = json::parse(record.body.dump(-1, ' ', false, json::error_handler_t::replace));
    for (auto* column : {&record.start, &record.end})
      if (*column && std::isnan(**column)) column->reset();
    return event_of(record);
  }
  event.copied_from.reset();
  if (event.original) {
    event.rule.reset();
    event.exceptions.clear();
  } else if (!event.rule) {
    event.exceptions.clear();
  } else if (!recurrence::rule_parses(*event.rule)) {
    event.rule.reset();
  }
  return event;
}

namespace {

// Visits the events of a query's records in its order until `visit` answers false.
std::expected<void, std::string> each_event(RecordStore& store, const stores::Query& query,
                                            const std::function<bool(const Event&)>& visit) {
  auto held = store.find_held(query);
  if (!held) return std::unexpected(held.error());
  if (*held) {
    for (const stores::Held* one : **held) {
      const auto* event = dynamic_cast<const HeldEvent*>(one);
      if (!event) return std::unexpected(std::string(stores::unreadable_record));
      if (!visit(event->event)) break;
    }
    return {};
  }
  auto found = store.find(query);
  if (!found) return std::unexpected(found.error());
  for (const auto& record : *found)
    if (!visit(event_of(record))) break;
  return {};
}

}  // namespace

Read<std::vector<Event>> events_found(RecordStore& store, const stores::Query& query) {
  std::vector<Event> out;
  auto read = each_event(store, query, [&](const Event& event) {
    out.push_back(event);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

Read<std::optional<Event>> event_named(RecordStore& store, const std::string& kind, const std::string& id) {
  auto found = events_found(store, {.kind = kind, .ids = std::vector<std::string>{id}});
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::nullopt;
  return std::move(found->front());
}

void to_whole_days(Event& event) {
  const auto local = local_time::Zone::local();
  const auto midnight = [&](double instant) {
    const double wall = std::floor((instant + local.offset_at(instant)) / 86400.0) * 86400.0;
    return local_time::instant_of(local, wall);
  };
  const double end_day = midnight(event.end);
  event.start = midnight(event.start);
  // The day after, found from its noon, so a day of 23 or 25 hours ends at its own midnight.
  event.end = midnight(end_day + 36 * 3600.0) - 1;
}

local_time::Zone zone_seen(const Event& event) {
  // All-day events float; a timed one is seen in its own zone, or the local one when it floats.
  return recurrence::zone_of(event.all_day ? std::nullopt : event.time_zone);
}

rules::EventRecord event_record(const Event& event, double start, double end, const local_time::Zone& zone) {
  rules::EventRecord out;
  out.event_id = event.id;
  out.calendar_id = event.calendar_id;
  out.title = event.title;
  out.start = start;
  out.end = end;
  out.start_offset = zone.offset_at(start);
  out.end_offset = zone.offset_at(end);
  out.all_day = event.all_day;
  out.repeats = event.repeats();
  out.location = event.location;
  out.notes = event.notes;
  out.url = event.url;
  out.attendees = event.attendees;
  out.time_zone = event.time_zone;
  return out;
}

rules::EventRecord event_record(const Event& event) {
  return event_record(event, event.start, event.end, zone_seen(event));
}

namespace {

// The bytes an event's texts take in its answer, at least; the rest of a record is less than the
// fixed part.
std::size_t text_bytes(const Event& event) {
  std::size_t bytes = 320 + 2 * event.id.size() + event.calendar_id.size() + event.title.size();
  for (const auto* text : {&event.location, &event.notes, &event.url, &event.time_zone})
    if (*text) bytes += (*text)->size();
  for (const auto& a : event.attendees) bytes += 48 + (a.name ? a.name->size() : 0) + (a.url ? a.url->size() : 0);
  return bytes;
}

}  // namespace

Read<std::vector<rules::EventRecord>> events_between(RecordStore& store, double from, double to,
                                                     const std::optional<std::vector<std::string>>& calendars) {
  std::vector<rules::EventRecord> out;
  recurrence::Budget budget;
  std::size_t bytes = 0;
  std::optional<std::string> failed;
  for (const char* kind : {event_kind, occurrence_kind}) {
    auto read =
        each_event(store, {.kind = kind, .parents = calendars, .from = from, .to = to}, [&](const Event& event) {
          const auto zone = zone_seen(event);
          const std::size_t each = text_bytes(event);
          if (!event.rule) {
            if (budget.occurrences > 0) bytes += each;
            if (budget.occurrences == 0 || bytes > most_listing_bytes) failed = std::string(recurrence::too_many_text);
            if (failed) return false;
            --budget.occurrences;
            out.push_back(event_record(event, event.start, event.end, zone));
            return true;
          }
          auto occurrences = recurrence::expand(event.series(), from, to, budget);
          if (!occurrences)
            failed = std::string(recurrence::text_of(occurrences.error()));
          else if (each * occurrences->size() > most_listing_bytes - bytes)
            failed = std::string(recurrence::too_many_text);
          if (failed) return false;
          bytes += each * occurrences->size();
          for (const auto& occurrence : *occurrences)
            out.push_back(event_record(event, occurrence.start, occurrence.end, zone));
          return true;
        });
    if (!read) return std::unexpected(read.error());
    if (failed) return std::unexpected(std::move(*failed));
  }
  std::stable_sort(out.begin(), out.end(), [](const rules::EventRecord& a, const rules::EventRecord& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.event_id < b.event_id;
  });
  return out;
}

Read<std::vector<Event>> changed_occurrences(RecordStore& store, const std::string& series_id) {
  std::vector<Event> out;
  auto read = each_event(store, {.kind = occurrence_kind}, [&](const Event& event) {
    if (event.id == series_id) out.push_back(event);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace system_requests::calendar
