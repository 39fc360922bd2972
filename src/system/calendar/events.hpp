#pragma once
// Calendars and events kept in our store file. A calendar is a record of the kind "calendar"; an
// event (a single one or a whole series with its repeat rule and the starts taken out of it) is
// an "event" whose parent is its calendar; one changed occurrence of a series is an "occurrence"
// record beside it, and its original start is taken out of the series.

#include "system/calendar/recurrence.hpp"
#include "system/calendar/rules.hpp"
#include "system/stores/record_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace system_requests::calendar {

using stores::RecordStore;
template <class T>
using Read = std::expected<T, std::string>;

inline constexpr const char* calendar_kind = "calendar";
inline constexpr const char* event_kind = "event";
inline constexpr const char* occurrence_kind = "occurrence";

// A series without end is stored as ending here, so a search from any later time still meets it.
inline constexpr double open_end = 1e12;

using Calendar = stores::StoredContainer;

// What a changed occurrence written for itself and every later one (RANGE=THISANDFUTURE) shows in
// the series' occurrences after it: its texts and people, at the series' own times, as the
// desktop's calendar library shows them.
struct Onward {
  double from = 0;  // the start the changed occurrence replaces
  std::string title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::vector<rules::Attendee> attendees;
  bool operator==(const Onward&) const = default;
};

// One stored event, series or changed occurrence, as the tools edit it.
struct Event {
  std::string id;  // the series id (for a changed occurrence too)
  // The object's UID where the id is not it: the same object in a second calendar has an id of its
  // own there (see HeldEvents).
  std::optional<std::string> uid;
  std::string calendar_id;
  std::string title;
  double start = 0;
  double end = 0;
  bool all_day = false;
  std::optional<std::string> time_zone;
  // The zone its calendar defines where the time-zone database has no name for it (read, never
  // written: the component keeps its TZID).
  std::optional<local_time::Zone> own_zone;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::vector<rules::Attendee> attendees;
  std::optional<std::string> rule;  // a series' repeat rule
  std::vector<double> exceptions;   // a series' starts taken out
  recurrence::Extra more;           // what else repeats a series, as other programs write it
  std::vector<Onward> onward;       // a series' occurrences changed from one on
  std::optional<double> original;   // a changed occurrence's start in its series
  bool this_and_future = false;     // a changed occurrence that changes every later one too
  // Written once, never read back: the record a new one continues (the series a new series was
  // split from, or the changed occurrence an occurrence of it was), so that what other programs
  // put there goes along.
  std::optional<std::string> copied_from;

  bool repeats() const {
    return rule.has_value() || !more.rules.empty() || !more.dates.empty() || original.has_value();
  }
  // Whether it repeats by anything beside the first rule.
  bool repeats_by_more() const { return !more.rules.empty() || !more.dates.empty(); }
  // The object's UID.
  const std::string& object_uid() const { return uid ? *uid : id; }
  recurrence::Series series() const;
  bool operator==(const Event&) const = default;
};

// An event as a store that keeps the listing's shape holds it (see stores::Held).
struct HeldEvent final : stores::Held {
  explicit HeldEvent(Event event) : event(std::move(event)) {}
  Event event;
};

// Every calendar, in the order they were made.
Read<std::vector<Calendar>> all_calendars(RecordStore& store);
Read<std::optional<Calendar>> calendar_named(RecordStore& store, const std::string& id);
// A store without calendars gets one writable default calendar, as no tool makes calendars.
std::expected<void, std::string> make_first_calendar(RecordStore& store);
// A calendar record to write; `order` places it among the others.
stores::Record calendar_record(const rules::CalendarRecord& calendar, bool is_default, double order);

// An event read from a record; fields of the wrong type read as not set.
Event event_of(const stores::Record& record);
// The body that stores the event: the one description of it.
void to_json(nlohmann::json& body, const Event& event);
// The record that stores the event (an "occurrence" when it has an original start), and its id.
stores::Record record_of(const Event& event);
std::string record_id(const Event& event);
// The same record with its body left null, and that body as the store writes it (the compact dump,
// bad UTF-8 replaced), for a first load's rows.
stores::Record record_frame_of(const Event& event);
std::string body_text_of(const Event& event);
// The event as its record reads back (event_of(record_of(event))), made without the record: what
// the body does not keep is dropped, a rule that does not parse is not one, texts that are not
// UTF-8 are mended as the body's text mends them.
Event as_read_back(Event event);

// The events of a query's records, in its order: as the store holds them, or read from the records.
Read<std::vector<Event>> events_found(RecordStore& store, const stores::Query& query);
// The stored event or changed occurrence of a kind and id; none when there is none.
Read<std::optional<Event>> event_named(RecordStore& store, const std::string& kind, const std::string& id);

// An all-day event's start and end as whole local days, as the store keeps them: the start at the
// midnight that begins its day, the end at the last second of the day its end falls in.
void to_whole_days(Event& event);

// The zone an event is seen in: its own, or the local one when it floats or lasts all day.
local_time::Zone zone_seen(const Event& event);
// The occurrence of an event as the engine sees it, at the given start and end, in its zone.
rules::EventRecord event_record(const Event& event, double start, double end, const local_time::Zone& zone);
// The first occurrence of a stored event (a changed occurrence is its own only one).
rules::EventRecord event_record(const Event& event);

// The most one listing's answer may hold, in bytes: well under the line bound of the engine link,
// so an answer that would not pass it is refused before it is made.
inline constexpr std::size_t most_listing_bytes = std::size_t{32} << 20;

// Every occurrence that meets [from, to) in the given calendars (none: all), single events,
// series and changed occurrences together, in start order. A span that holds more than a listing
// may (occurrences, walk steps, or texts of more than `most_listing_bytes`) fails with the
// recurrence's problem text rather than answer part of it.
Read<std::vector<rules::EventRecord>> events_between(RecordStore& store, double from, double to,
                                                     const std::optional<std::vector<std::string>>& calendars);

// A series as one of its occurrences shows it: with the texts and people of the latest occurrence
// changed for itself and every later one at or before `start` (see Onward).
Event shown_at(Event series, double start);
// A series cut at an occurrence's start: what repeats it by its own dates and days out stays
// before the cut in `before` and from the cut on in `after` (its rules are cut apart).
void cut_at(Event& before, Event& after, double start);

// The changed occurrences of a series.
Read<std::vector<Event>> changed_occurrences(RecordStore& store, const std::string& series_id);

}  // namespace system_requests::calendar
