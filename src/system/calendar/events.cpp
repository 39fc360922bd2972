#include "system/calendar/events.hpp"

#include "rpc/protocol.hpp"
#include "system/local_time.hpp"
#include "system/stores/body_fields.hpp"
#include "unicode/text.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

namespace system_requests::calendar {

using nlohmann::json;
using stores::number_at;
using stores::optional_json;
using stores::text_at;

recurrence::Series Event::series() const {
  return recurrence::Series{rule.value_or(""), start, end, time_zone, all_day, exceptions, more, own_zone};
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

namespace {

std::vector<double> numbers_at(const json& body, const char* key) {
  std::vector<double> out;
  if (auto list = body.find(key); list != body.end() && list->is_array())
    for (const auto& n : *list)
      if (n.is_number()) out.push_back(n.get<double>());
  return out;
}

std::vector<std::string> texts_at(const json& body, const char* key) {
  std::vector<std::string> out;
  if (auto list = body.find(key); list != body.end() && list->is_array())
    for (const auto& text : *list)
      if (text.is_string()) out.push_back(text.get<std::string>());
  return out;
}

std::vector<rules::Attendee> attendees_at(const json& body) {
  std::vector<rules::Attendee> out;
  if (auto people = body.find("attendees"); people != body.end() && people->is_array())
    for (const auto& person : *people) {
      if (!person.is_object()) continue;
      rules::Attendee attendee{text_at(person, "name"), text_at(person, "url"), 0};
      if (auto status = person.find("status"); status != person.end() && status->is_number_integer())
        attendee.status = status->get<std::int64_t>();
      out.push_back(std::move(attendee));
    }
  return out;
}

json attendees_json(const std::vector<rules::Attendee>& attendees) {
  json out = json::array();
  for (const auto& a : attendees)
    out.push_back({{"name", optional_json(a.name)}, {"url", optional_json(a.url)}, {"status", a.status}});
  return out;
}

recurrence::Extra extra_of(const json& body) {
  recurrence::Extra more;
  more.rules = texts_at(body, "rules");
  std::erase_if(more.rules, [](const std::string& rule) { return !recurrence::rule_parses(rule); });
  more.exception_rules = texts_at(body, "exception_rules");
  std::erase_if(more.exception_rules, [](const std::string& rule) { return !recurrence::rule_parses(rule); });
  more.days_out = numbers_at(body, "days_out");
  if (auto dates = body.find("dates"); dates != body.end() && dates->is_array())
    for (const auto& date : *dates) {
      if (!date.is_object()) continue;
      recurrence::Dated one;
      one.at = number_at(date, "at", 0);
      const auto day = date.find("day");
      one.day = day != date.end() && day->is_boolean() && day->get<bool>();
      if (auto until = date.find("until"); until != date.end() && until->is_number()) one.until = until->get<double>();
      more.dates.push_back(one);
    }
  return more;
}

json extra_json(const recurrence::Extra& more) {
  json dates = json::array();
  for (const auto& date : more.dates) {
    json one{{"at", date.at}, {"day", date.day}};
    if (date.until) one["until"] = *date.until;
    dates.push_back(std::move(one));
  }
  return {{"rules", more.rules},
          {"exception_rules", more.exception_rules},
          {"dates", std::move(dates)},
          {"days_out", more.days_out}};
}

Onward onward_of(const json& body) {
  Onward one;
  one.from = number_at(body, "from", 0);
  one.title = text_at(body, "title").value_or("");
  one.location = text_at(body, "location");
  one.notes = text_at(body, "notes");
  one.url = text_at(body, "url");
  one.attendees = attendees_at(body);
  return one;
}

json onward_json(const Onward& one) {
  return {{"from", one.from},
          {"title", one.title},
          {"location", optional_json(one.location)},
          {"notes", optional_json(one.notes)},
          {"url", optional_json(one.url)},
          {"attendees", attendees_json(one.attendees)}};
}

}  // namespace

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
  event.attendees = attendees_at(body);
  event.uid = text_at(body, "uid");
  if (record.kind == occurrence_kind) {
    event.id = text_at(body, "series").value_or("");
    event.original = number_at(body, "original", event.start);
    const auto onward = body.find("this_and_future");
    event.this_and_future = onward != body.end() && onward->is_boolean() && onward->get<bool>();
  } else {
    event.id = record.id;
    event.rule = text_at(body, "rule");
    if (event.rule && !recurrence::rule_parses(*event.rule)) event.rule.reset();
    event.exceptions = numbers_at(body, "exceptions");
    if (auto more = body.find("more"); more != body.end() && more->is_object()) event.more = extra_of(*more);
    if (auto onward = body.find("onward"); onward != body.end() && onward->is_array())
      for (const auto& one : *onward)
        if (one.is_object()) event.onward.push_back(onward_of(one));
  }
  return event;
}

void to_json(json& body, const Event& event) {
  json attendees = attendees_json(event.attendees);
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
  if (event.uid) body["uid"] = *event.uid;
  if (event.original) {
    body["series"] = event.id;
    body["original"] = *event.original;
    if (event.this_and_future) body["this_and_future"] = true;
    return;
  }
  if (event.rule) body["rule"] = *event.rule;
  if (event.rule || event.repeats_by_more()) body["exceptions"] = event.exceptions;
  if (!event.more.empty()) body["more"] = extra_json(event.more);
  if (!event.onward.empty()) {
    json onward = json::array();
    for (const auto& one : event.onward) onward.push_back(onward_json(one));
    body["onward"] = std::move(onward);
  }
}

stores::Record record_of(const Event& event) {
  auto record = record_frame_of(event);
  record.body = json(event);
  return record;
}

std::string record_id(const Event& event) {
  return event.original ? rules::occurrence_id(event.id, *event.original) : event.id;
}

stores::Record record_frame_of(const Event& event) {
  if (event.original)
    return stores::Record{occurrence_kind, record_id(event), event.calendar_id, event.start, event.end, json()};
  const double last =
      event.rule || event.repeats_by_more() ? recurrence::last_end(event.series()).value_or(open_end) : event.end;
  return stores::Record{event_kind, event.id, event.calendar_id, event.start, std::max(last, event.end), json()};
}

std::string body_text_of(const Event& event) { return rpc::dump(json(event)); }

namespace {

bool finite(const Event& event) {
  const auto all_finite = [](std::initializer_list<double> numbers) {
    return std::all_of(numbers.begin(), numbers.end(), [](double n) { return std::isfinite(n); });
  };
  const auto each_finite = [](const std::vector<double>& numbers) {
    return std::all_of(numbers.begin(), numbers.end(), [](double n) { return std::isfinite(n); });
  };
  return all_finite({event.start, event.end, event.original.value_or(0)}) && each_finite(event.exceptions) &&
         each_finite(event.more.days_out) &&
         std::all_of(
             event.more.dates.begin(), event.more.dates.end(),
             [](const recurrence::Dated& d) { return std::isfinite(d.at) && std::isfinite(d.until.value_or(0)); }) &&
         std::all_of(event.onward.begin(), event.onward.end(), [](const Onward& o) { return std::isfinite(o.from); });
}

// A NUL is a character, as the body's JSON keeps it.
bool utf8(const std::string& text) { return unicode::valid_utf8(text); }
bool utf8(const std::optional<std::string>& text) { return !text || utf8(*text); }

bool well_formed(const std::vector<rules::Attendee>& attendees) {
  return std::all_of(attendees.begin(), attendees.end(),
                     [](const rules::Attendee& a) { return utf8(a.name) && utf8(a.url); });
}

bool well_formed(const Event& event) {
  if (!utf8(event.id) || !utf8(event.uid) || !utf8(event.title) || !utf8(event.time_zone) || !utf8(event.location) ||
      !utf8(event.notes) || !utf8(event.url) || !utf8(event.rule) || !well_formed(event.attendees))
    return false;
  const auto all_utf8 = [](const std::vector<std::string>& texts) {
    return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return utf8(t); });
  };
  return all_utf8(event.more.rules) && all_utf8(event.more.exception_rules) &&
         std::all_of(event.onward.begin(), event.onward.end(), [](const Onward& o) {
           return utf8(o.title) && utf8(o.location) && utf8(o.notes) && utf8(o.url) && well_formed(o.attendees);
         });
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
  // The body keeps the exceptions of whatever repeats as written; rules that do not parse are
  // read as none.
  const bool kept_exceptions = event.rule || event.repeats_by_more();
  const auto unread = [](const std::string& rule) { return !recurrence::rule_parses(rule); };
  std::erase_if(event.more.rules, unread);
  std::erase_if(event.more.exception_rules, unread);
  if (event.original) {
    event.rule.reset();
    event.exceptions.clear();
    event.more = {};
    event.onward.clear();
    return event;
  }
  event.this_and_future = false;
  if (!kept_exceptions) event.exceptions.clear();
  if (event.rule && !recurrence::rule_parses(*event.rule)) event.rule.reset();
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
  if (!event.all_day && event.own_zone) return *event.own_zone;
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
std::size_t text_bytes(const std::string& title, const std::vector<const std::optional<std::string>*>& texts,
                       const std::vector<rules::Attendee>& attendees) {
  std::size_t bytes = title.size();
  for (const auto* text : texts)
    if (*text) bytes += (*text)->size();
  for (const auto& a : attendees) bytes += 48 + (a.name ? a.name->size() : 0) + (a.url ? a.url->size() : 0);
  return bytes;
}

std::size_t text_bytes(const Event& event) {
  std::size_t bytes =
      320 + 2 * event.id.size() + event.calendar_id.size() +
      text_bytes(event.title, {&event.location, &event.notes, &event.url, &event.time_zone}, event.attendees);
  // An occurrence changed from an earlier one on shows that one's texts instead.
  std::size_t most_onward = 0;
  for (const auto& one : event.onward)
    most_onward = std::max(most_onward, text_bytes(one.title, {&one.location, &one.notes, &one.url}, one.attendees));
  return bytes + most_onward;
}

// The latest occurrence changed for itself and every later one at or before `start`.
const Onward* onward_at(const Event& series, double start) {
  const Onward* shown = nullptr;
  for (const auto& one : series.onward)
    if (one.from <= start + 0.5 && (!shown || one.from > shown->from)) shown = &one;
  return shown;
}

// What an occurrence of a series shows: the series' texts, or those of the latest occurrence
// changed for itself and every later one at or before it.
template <class Shown>
void show_onward(const Onward& one, Shown& shown) {
  shown.title = one.title;
  shown.location = one.location;
  shown.notes = one.notes;
  shown.url = one.url;
  shown.attendees = one.attendees;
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
          if (!event.rule && !event.repeats_by_more()) {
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
          for (const auto& occurrence : *occurrences) {
            out.push_back(event_record(event, occurrence.start, occurrence.end, zone));
            if (const Onward* one = event.onward.empty() ? nullptr : onward_at(event, occurrence.start))
              show_onward(*one, out.back());
          }
          return true;
        });
    if (!read) return std::unexpected(read.error());
    if (failed) return std::unexpected(std::move(*failed));
  }
  // Events at the same time in an order they keep: by title, then by what names them.
  std::sort(out.begin(), out.end(), [](const rules::EventRecord& a, const rules::EventRecord& b) {
    return std::tie(a.start, a.title, a.event_id, a.calendar_id, a.end) <
           std::tie(b.start, b.title, b.event_id, b.calendar_id, b.end);
  });
  return out;
}

Event shown_at(Event series, double start) {
  if (const Onward* one = onward_at(series, start)) show_onward(*one, series);
  return series;
}

void cut_at(Event& before, Event& after, double start) {
  const auto local = local_time::Zone::local();
  const auto earlier = [&](double at) { return at < start - 0.5; };
  const auto date_earlier = [&](const recurrence::Dated& d) {
    return earlier(d.day ? local_time::instant_of(local, d.at) : d.at);
  };
  const auto day_earlier = [&](double day) { return earlier(local_time::instant_of(local, day)); };
  std::erase_if(before.exceptions, [&](double e) { return !earlier(e); });
  std::erase_if(after.exceptions, earlier);
  std::erase_if(before.more.dates, [&](const recurrence::Dated& d) { return !date_earlier(d); });
  std::erase_if(after.more.dates, date_earlier);
  std::erase_if(before.more.days_out, [&](double day) { return !day_earlier(day); });
  std::erase_if(after.more.days_out, day_earlier);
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
