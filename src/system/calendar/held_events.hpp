#pragma once
// The events and changed occurrences the calendars hold, as the Calendar's answers read them: made
// of each object's components once per change (a series with the starts its changed occurrences
// replace taken out; the same object in a second calendar left to the first), and kept in memory
// beside what the copy holds of each record, so whether a change changed anything is told without
// reading the copy, and costs the same whatever the copy's size. A listing finds its events here,
// in the shape it uses, and parses no body.

#include "system/calendar/events.hpp"
#include "system/ical/objects.hpp"
#include "system/ical/sources.hpp"
#include "system/stores/record_store.hpp"

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace system_requests::calendar {

// What the Calendar reads of a component beside its identity: the event it makes, if any.
struct EventReading final : ical::Reading {
  explicit EventReading(std::optional<Event> event) : event(std::move(event)) {}
  std::optional<Event> event;
};

class HeldEvents {
 public:
  HeldEvents(const ical::Sources& sources, const ical::Objects& objects, stores::SqliteRecordStore& copy)
      : sources_(&sources), objects_(&objects), copy_(&copy) {}

  // A component as the Calendar reads it: its identity and event from one parse, read in place
  // from `component` when at hand. Safe on any thread.
  std::optional<ical::Taken> read(const std::string& source, std::string_view text, ICalComponent* component,
                                  const ical::ZoneLookup& zones) const;

  // The first load: the events of every object read, made on every processor.
  std::expected<void, std::string> load(const std::vector<std::string>& uids);
  // The events of these objects as their components make them now; true when one changed.
  std::expected<bool, std::string> follow(const std::set<std::string>& uids);
  // Whether two sets of an object's components in a source make the same events.
  bool same(const std::string& source, const std::vector<std::string>& a, const std::vector<std::string>& b) const;
  // The events and changed occurrences a query of their kinds finds, in the copy's order.
  std::vector<const stores::Held*> find(const stores::Query& query) const;

 private:
  // A record the components of an object make, with the event it was made of. The record's body
  // is left null: `body` holds it as the copy writes it (see with_body).
  struct Made {
    stores::Record record;
    std::optional<Event> event;
    std::string body;
  };
  // What the copy holds of a record (its fingerprint, to tell a change), and the event as a listing
  // reads it.
  struct Fingerprint {
    std::string kind;
    std::string id;
    std::size_t fields = 0;  // of every field as written
    std::optional<HeldEvent> event;
    std::optional<double> start;  // the record's span
    std::optional<double> end;
  };

  // The records an object's components make.
  std::vector<Made> made_of(const ical::Slots& slots) const;
  // What one object's components in one source make, in a set order.
  std::vector<stores::Record> records_in(const std::string& source, const std::vector<std::string>& texts) const;

  const ical::Sources* sources_;
  const ical::Objects* objects_;
  stores::SqliteRecordStore* copy_;
  std::unordered_map<std::string, std::vector<Fingerprint>> fingerprints_;  // by UID
};

}  // namespace system_requests::calendar
