#pragma once
// Repeating events on libical: a rule (an RRULE value) is expanded in the wall-clock time of the
// event's zone, and each occurrence is turned into an instant with the time-zone database, so a
// weekly 09:00 meeting stays at 09:00 on both sides of a daylight-saving change.
//
// A wall-clock time that does not exist (inside the spring gap) is read with the offset in force
// before the gap, so 02:30 on a night that jumps from 02:00 to 03:00 is 03:30; one that happens
// twice (the autumn fold) is its first happening.

#include "system/local_time.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace system_requests::calendar::recurrence {

struct Series {
  std::string rule;  // such as "FREQ=WEEKLY;COUNT=10"
  double start = 0;  // of the first occurrence
  double end = 0;
  std::optional<std::string> zone;  // none: the local zone (floating and all-day events)
  bool all_day = false;
  std::vector<double> exceptions;  // starts of occurrences that were taken out
};

struct Occurrence {
  double start = 0;
  double end = 0;
  bool operator==(const Occurrence&) const = default;
};

// At most this many occurrences of one series are produced per expansion, so a rule that repeats
// every second cannot stall a listing.
inline constexpr std::size_t most_occurrences = 200000;

// Whether libical reads the rule as a repeating rule we can expand.
bool rule_parses(const std::string& rule);

// The occurrences that meet [from, to): they start before `to` and end after `from` (or, lasting
// no time, start at or after it), in start order, exceptions left out.
std::vector<Occurrence> expand(const Series& series, double from, double to);

// The end of the last occurrence; none for a series without end. An over-estimate is allowed: it
// only has to keep every occurrence inside the span the store is searched by.
std::optional<double> last_end(const Series& series);

// The series cut at an occurrence start: the rule of the part before it and of the part from it
// on. A rule with COUNT is split into its two counts; any other rule ends (UNTIL) one second
// before the cut, and the part after keeps the original end.
struct Split {
  std::string before;
  std::string after;
};
std::expected<Split, std::string> split(const Series& series, double at);

// The instant of a wall-clock time in a zone (wall-clock seconds since 1970 read as UTC), with the
// gap and fold rule above.
double instant_of(const local_time::Zone& zone, double wall);
// The zone of a series: its named zone, else the local one.
local_time::Zone zone_of(const std::optional<std::string>& name);

}  // namespace system_requests::calendar::recurrence
