#pragma once
// Events and calendars as the Calendar service reads and writes them: the records, their JSON,
// the reading of an edit and a span, and the occurrence ids that name one occurrence of a
// repeating event. Pure functions; no store here.

#include "system/fields.hpp"
#include "system/moments.hpp"
#include "system/stores/containers.hpp"

#include <nlohmann/json.hpp>

namespace system_requests {
class JsonWriter;
}

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_requests::calendar::rules {

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

struct Attendee {
  std::optional<std::string> name;
  std::optional<std::string> url;  // the e-mail is read from a mailto: address
  std::int64_t status = 0;
  bool operator==(const Attendee&) const = default;
};

struct EventRecord {
  std::string event_id;     // the series id; zero-length when none
  std::string calendar_id;  // zero-length when none
  std::string title;
  double start = 0;
  double end = 0;
  std::int32_t start_offset = 0;  // of the event's zone (the local one when it floats)
  std::int32_t end_offset = 0;
  bool all_day = false;
  bool repeats = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::vector<Attendee> attendees;
  std::optional<std::string> time_zone;  // none: the event floats
};

using CalendarRecord = stores::Container;

struct EventEdit {
  std::optional<std::string> calendar_id;
  std::optional<std::string> title;
  std::optional<moments::Moment> start;
  std::optional<moments::Moment> end;
  std::optional<bool> all_day;
  fields::NullableText location;
  fields::NullableText notes;
  fields::NullableText url;
  fields::NullableText time_zone;
};

enum class Span { this_event, future };

// The texts the Calendar service answers with.
inline constexpr std::string_view event_gone = "That event is no longer in the calendar.";
inline constexpr std::string_view no_calendar = "There is no calendar \"{}\".";
inline constexpr std::string_view read_only = "The calendar \"{}\" doesn't allow changes.";
inline constexpr std::string_view several_rules =
    "That repeating event follows more than one rule; change its later events in your calendar program.";
inline constexpr std::string_view already_there = "The calendar \"{}\" already has that event.";
inline constexpr std::string_view not_a_zone = "\"{}\" is not a time zone.";
inline constexpr std::string_view needs_title_start_end = "title, start and end are required.";
inline constexpr std::string_view no_default = "Calendar has no default calendar; pass calendar_id.";
inline constexpr std::string_view id_required = "id is required.";
inline constexpr std::string_view end_before_start = "end must not be before start.";

// An event as the engine is answered it, written straight into an answer (a listing holds
// thousands); the one description of it.
void write_event(JsonWriter& out, const EventRecord& event);
// The same as a value, for an answer of one event.
json event_json(const EventRecord& event);
json calendar_json(const CalendarRecord& calendar);

// The engine's id of an event: the series id, and for a repeating event "@" and its start in
// whole seconds (halves away from zero).
std::string event_id(const EventRecord& event);
std::string occurrence_id(std::string_view series, double start);
// The id of an object's events in a calendar that is not the first to hold it (an invitation in
// two accounts' calendars): its UID and "#" and the calendar's id.
std::string id_in_calendar(std::string_view uid, std::string_view calendar);

// The exclusive end day of an all-day event whose stored end is 23:59:59 of its last day or the
// midnight after it (both give the day after); zero-length when it cannot be written.
std::string all_day_end(std::int32_t end_offset, double end);

Read<EventEdit> parse_edit(const json& args);
Read<Span> parse_span(const json& args);

struct EventId {
  std::string series;
  std::optional<double> start;
  bool operator==(const EventId&) const = default;
};
// Never fails: an id whose tail after the last "@" is not a signed 64-bit integer is all series.
EventId parse_event_id(std::string_view id);

// A colour as calendars' and lists' sources write it, as #rrggbb.
using stores::hex_color;

}  // namespace system_requests::calendar::rules
