/*
 * Turns events into the JSON a caller is answered with, and a caller's JSON arguments into typed
 * edits, spans and ids. write_event is the one place an event's fields are laid out; event_json
 * parses that same text back into a value, so a single event and a listing agree. Ids go both
 * ways: occurrence_id joins a series and a start with "@", and parse_event_id splits them at the
 * last "@". parse_edit and parse_span stop at the first bad field and return its text as the
 * error.
 */
#include "system/calendar/rules.hpp"

#include "system/json_text.hpp"

#include "system/failure.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace system_requests::calendar::rules {

namespace {

std::string_view status_text(std::int64_t status) {
  switch (status) {
    case 1:
      return "pending";
    case 2:
      return "accepted";
    case 3:
      return "declined";
    case 4:
      return "tentative";
    default:
      return "unknown";
  }
}

}  // namespace

std::string occurrence_id(std::string_view series, double start) {
  // Far outside any calendar a start still gets an id, clamped to what 64 bits hold.
  const double rounded = std::round(start);
  // NaN fails all three tests below and keeps this 0. The infinities are caught by the two
  // comparisons, so they clamp like any huge start.
  std::int64_t whole = 0;
  // The bound lies a little under 2^63, so the cast below only sees values an int64 can hold;
  // casting a larger double would be undefined.
  if (rounded >= 9.2e18)
    whole = INT64_MAX;
  else if (rounded <= -9.2e18)
    whole = INT64_MIN;
  else if (std::isfinite(rounded))
    whole = static_cast<std::int64_t>(rounded);
  return std::string(series) + "@" + std::to_string(whole);
}

std::string id_in_calendar(std::string_view uid, std::string_view calendar) {
  return std::string(uid) + "#" + std::string(calendar);
}

std::string event_id(const EventRecord& event) {
  return event.repeats ? occurrence_id(event.event_id, event.start) : event.event_id;
}

// With offset 0 and a last day covering seconds 0 to 86399, an end of 86399 gives 172798 and an
// end of 86400 gives 172799. Both fall in the next day, which runs from 86400 to 172799.
std::string all_day_end(std::int32_t end_offset, double end) {
  if (end_offset < -86399 || end_offset > 86399 || !std::isfinite(end)) return {};
  // The local day after the one of the event's last second.
  return moments::iso_date(end_offset, std::round(end - 1) + 86400.0);
}

void write_event(JsonWriter& out, const EventRecord& event) {
  const auto text = [&](const std::optional<std::string>& value) {
    if (value)
      out.string(*value);
    else
      out.null();
  };
  // The keys in byte order, as a value's map holds them.
  out.begin_object();
  out.key(JsonWriter::Key("all_day"));
  out.boolean(event.all_day);
  out.key(JsonWriter::Key("attendees"));
  out.begin_array();
  for (const auto& attendee : event.attendees) {
    out.begin_object();
    out.key(JsonWriter::Key("email"));
    // The prefix is 7 characters long, so a bare "mailto:" is written as an empty string, while a
    // URL of another scheme, or none, is written as null.
    if (attendee.url && attendee.url->size() > 6 && attendee.url->starts_with("mailto:"))
      out.string(std::string_view(*attendee.url).substr(7));
    else
      out.null();
    out.key(JsonWriter::Key("name"));
    text(attendee.name);
    out.key(JsonWriter::Key("status"));
    out.string(status_text(attendee.status));
    out.end_object();
  }
  out.end_array();
  out.key(JsonWriter::Key("calendar_id"));
  out.string(event.calendar_id);
  out.key(JsonWriter::Key("end"));
  out.string(event.all_day ? all_day_end(event.end_offset, event.end) : moments::iso_time(event.end_offset, event.end));
  out.key(JsonWriter::Key("id"));
  out.string(event_id(event));
  out.key(JsonWriter::Key("location"));
  text(event.location);
  out.key(JsonWriter::Key("notes"));
  text(event.notes);
  out.key(JsonWriter::Key("repeats"));
  out.boolean(event.repeats);
  out.key(JsonWriter::Key("series_id"));
  out.string(event.event_id);
  out.key(JsonWriter::Key("start"));
  out.string(event.all_day ? moments::iso_date(event.start_offset, event.start)
                           : moments::iso_time(event.start_offset, event.start));
  out.key(JsonWriter::Key("time_zone"));
  // An all-day event is written as bare dates, so its zone is null even when one is stored.
  text(event.all_day ? std::nullopt : event.time_zone);
  out.key(JsonWriter::Key("title"));
  out.string(event.title);
  out.key(JsonWriter::Key("url"));
  text(event.url);
  out.end_object();
}

json event_json(const EventRecord& event) {
  JsonWriter out;
  write_event(out, event);
  // Our own text, so never refused.
  return json::parse(std::move(out).done().text(), nullptr, false);
}

json calendar_json(const CalendarRecord& calendar) { return stores::container_json(calendar); }

Read<EventEdit> parse_edit(const json& args) {
  EventEdit edit;
  // A null all_day counts as not given, so the edit leaves the event's own value alone.
  if (const json* all_day = fields::find(args, "all_day"); all_day && !all_day->is_null()) {
    if (!all_day->is_boolean()) return std::unexpected(std::string("all_day must be true or false."));
    edit.all_day = all_day->get<bool>();
  }
  // Fields are looped over in groups because one braced list of pairs needs a single type, and
  // each group's slots share theirs.
  for (auto [key, slot] : {std::pair{"calendar_id", &edit.calendar_id}, std::pair{"title", &edit.title}}) {
    auto text = fields::text_field(args, key);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  for (auto [key, slot] : {std::pair{"start", &edit.start}, std::pair{"end", &edit.end}}) {
    auto moment = fields::moment_field(args, key);
    if (!moment) return std::unexpected(moment.error());
    *slot = *moment;
  }
  for (auto [key, slot] : {std::pair{"location", &edit.location}, std::pair{"notes", &edit.notes},
                           std::pair{"url", &edit.url}, std::pair{"time_zone", &edit.time_zone}}) {
    auto text = fields::nullable_text(args, key);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  return edit;
}

Read<Span> parse_span(const json& args) {
  const json* span = fields::find(args, "span");
  // A missing span, or one that is not a string, takes the narrower reach. Only a string with
  // another text is an error.
  if (!span || !span->is_string()) return Span::this_event;
  const auto& text = span->get_ref<const std::string&>();
  if (text == "this") return Span::this_event;
  if (text == "future") return Span::future;
  return std::unexpected("span is \"this\" or \"future\", not \"" + text + "\".");
}

EventId parse_event_id(std::string_view id) {
  // The last "@" is used because a series id may hold one itself: "a@b@1001" is series "a@b" at
  // 1001, while "a@b" is all series.
  const auto at = id.rfind('@');
  if (at == std::string_view::npos) return {std::string(id), std::nullopt};
  std::string_view tail = id.substr(at + 1);
  // from_chars takes a minus sign but not a plus sign, and nothing else before the digits.
  if (!tail.empty() && tail.front() == '+') {
    tail.remove_prefix(1);
    // Once the plus is gone a digit must follow, else "+-5" would be read as -5.
    if (tail.empty() || tail.front() < '0' || tail.front() > '9') return {std::string(id), std::nullopt};
  }
  if (tail.empty() || !(tail.front() == '-' || (tail.front() >= '0' && tail.front() <= '9')))
    return {std::string(id), std::nullopt};
  if (tail.front() == '-' && (tail.size() == 1 || tail[1] < '0' || tail[1] > '9'))
    return {std::string(id), std::nullopt};
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
  // Digits followed by anything else, as in "12x", or a number too large for 64 bits make the
  // whole id a series.
  if (error != std::errc() || end != tail.data() + tail.size()) return {std::string(id), std::nullopt};
  return {std::string(id.substr(0, at)), static_cast<double>(value)};
}

}  // namespace system_requests::calendar::rules
