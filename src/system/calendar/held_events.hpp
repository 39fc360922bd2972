#pragma once
// The events and changed occurrences the calendars hold, as the Calendar's answers read them: made
// of each object's components once per change (a series with the starts its changed occurrences
// replace taken out; the same object in a second calendar left to the first), and kept in memory
// alone, in the shape a listing uses, so a listing parses no body. Whether a change changed an
// answer is told by comparing what it makes with what is held, at the same cost whatever the
// calendars' size, and told to the store's feed; a read of their records makes them from what is
// held.

#include "system/calendar/events.hpp"
#include "system/ical/objects.hpp"
#include "system/ical/sources.hpp"
#include "system/stores/change_feed.hpp"
#include "system/stores/record_store.hpp"

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace system_requests::calendar {

// What the Calendar reads of a component beside its identity: the event it makes, if any.
struct EventReading final : ical::Reading {
  explicit EventReading(std::optional<Event> event) : event(std::move(event)) {}
  std::optional<Event> event;
};

class HeldEvents {
 public:
  HeldEvents(const ical::Sources& sources, const ical::Objects& objects, stores::ChangeFeed& changes)
      : sources_(&sources), objects_(&objects), changes_(&changes) {}

  // A component as the Calendar reads it: its identity and event from one parse, read in place
  // from `component` when at hand. Safe on any thread.
  std::optional<ical::Taken> read(const std::string& source, std::string_view text, ICalComponent* component,
                                  const ical::ZoneLookup& zones) const;

  // The first load: the events of every object read, made on every processor.
  void load(const std::vector<std::string>& uids);
  // The events of these objects as their components make them now; true (and the feed told) when
  // one changed.
  bool follow(const std::set<std::string>& uids);
  // Whether two sets of an object's components in a source make the same records, bodies as
  // written included.
  bool same(const std::string& source, const std::vector<std::string>& a, const std::vector<std::string>& b) const;
  // The events and changed occurrences a query of their kinds finds, in a store's order (see
  // stores::Query), and the same as records, as a store would read them back.
  std::vector<const stores::Held*> find(const stores::Query& query) const;
  std::vector<stores::Record> records(const stores::Query& query) const;

 private:
  // A record the components of an object make: its kind, id and span, and its event as a listing
  // reads it.
  struct HeldRecord {
    std::string kind;
    std::string id;
    HeldEvent event;
    std::optional<double> start;
    std::optional<double> end;
    bool operator==(const HeldRecord& other) const;
  };

  // The events an object's components make, each as its record is made of it.
  std::vector<Event> events_of(const ical::Slots& slots) const;
  std::vector<HeldRecord> kept_of(const ical::Slots& slots) const;
  // What one object's components in one source write: each record without its body, and the body
  // as text, in a set order.
  std::vector<std::pair<stores::Record, std::string>> written_in(const std::string& source,
                                                                 const std::vector<std::string>& texts) const;
  std::vector<const HeldRecord*> found(const stores::Query& query) const;

  const ical::Sources* sources_;
  const ical::Objects* objects_;
  stores::ChangeFeed* changes_;
  std::unordered_map<std::string, std::vector<HeldRecord>> kept_;  // by UID
};

}  // namespace system_requests::calendar
