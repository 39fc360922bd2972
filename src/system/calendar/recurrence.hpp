#pragma once
// Repeating events on libical: a rule (an RRULE value) is expanded in the wall-clock time of the
// event's zone, and each occurrence is turned into an instant with the time-zone database, so a
// weekly 09:00 meeting stays at 09:00 on both sides of a daylight-saving change.
//
// A wall-clock time that does not exist (inside the spring gap) is read with the offset in force
// before the gap, so 02:30 on a night that jumps from 02:00 to 03:00 is 03:30. One that happens
// twice (the autumn fold) is read as the desktop's calendar programs read it (libical, and GLib in
// their views): its second happening, in the offset after the change, so another program's event
// or a series' occurrence in that hour is at the same instant here and there. Day boundaries keep
// the first happening of a midnight: a day starts when its date first shows.

#include "system/ical/zones.hpp"
#include "system/local_time.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace system_requests::calendar::recurrence {

// A date or time another program names beside a series' rules (RDATE): a day (its wall-clock
// midnight, seconds since 1970 read as UTC), or an instant with, for a period, its own end.
struct Dated {
  double at = 0;
  bool day = false;
  std::optional<double> until;  // a period's end instant; none: as long as the series' first occurrence
  bool operator==(const Dated&) const = default;
};

// What repeats a series beside its first rule, as other programs write it: more rules, rules and
// days that take occurrences out, and dates of their own. The app's own series have none of it.
struct Extra {
  std::vector<std::string> rules;            // RRULEs after the first
  std::vector<std::string> exception_rules;  // EXRULEs
  std::vector<Dated> dates;                  // RDATEs
  std::vector<double> days_out;              // a timed series' EXDATEs written as days: their midnights
  bool empty() const { return rules.empty() && exception_rules.empty() && dates.empty() && days_out.empty(); }
  bool operator==(const Extra&) const = default;
};

struct Series {
  std::string rule;  // such as "FREQ=WEEKLY;COUNT=10"; zero-length when none
  double start = 0;  // of the first occurrence
  double end = 0;
  std::optional<std::string> zone;  // none: the local zone (floating and all-day events)
  bool all_day = false;
  std::vector<double> exceptions;  // starts of occurrences that were taken out
  Extra more;
  // The zone its calendar defines where the time-zone database has no name for it.
  std::optional<local_time::Zone> own_zone;
};

struct Occurrence {
  double start = 0;
  double end = 0;
  bool operator==(const Occurrence&) const = default;
};

// What one listing may spend, across every series it expands: the occurrences it hands out, and
// the steps of rule walks (occurrences looked at before the span and those a rule's BY parts leave
// out count too) with the processor time they take, as one step of a rule that skips much can
// take long. Rules with a fixed period jump to the span (those whose BY parts only pick seconds,
// minutes, hours or weekdays too), so only rules that must be walked spend many steps.
inline constexpr std::size_t most_occurrences = 100000;
inline constexpr std::size_t most_steps = 2000000;
inline constexpr std::chrono::nanoseconds most_walking = std::chrono::seconds(3);
struct Budget {
  std::size_t occurrences = most_occurrences;
  std::size_t steps = most_steps;
  std::chrono::nanoseconds walking = most_walking;
  std::chrono::nanoseconds looked{0};  // the thread's processor time when the walk last looked
};

// Why an expansion stopped before the end of its span: more occurrences than the budget holds, or
// a walk longer than it allows. Either way nothing is answered as if the span were complete.
enum class Stop { too_many, too_long };
template <class T>
using Expanded = std::expected<T, Stop>;

// What the person's calendar answers when a listing stops.
inline constexpr std::string_view too_many_text = "That span holds too many events to list; ask for a shorter one.";
inline constexpr std::string_view too_long_text = "A repeating event there repeats too often to work out.";
std::string_view text_of(Stop stop);

// Whether libical reads the rule as a repeating rule we can expand.
bool rule_parses(const std::string& rule);

// The occurrences that meet [from, to): they start before `to` and end after `from` (or, lasting
// no time, start at or after it), in start order, exceptions left out. As the desktop's calendar
// library reads a series: its first occurrence always, each rule's, and its own dates, each start
// once, less what its exceptions, days out and exception rules take out. Each keeps the fraction
// of a second its series starts at.
Expanded<std::vector<Occurrence>> expand(const Series& series, double from, double to, Budget& budget);
// The same with a budget of its own.
Expanded<std::vector<Occurrence>> expand(const Series& series, double from, double to);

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

// The instant of a wall-clock time in a zone as the desktop's calendar reads a clock time.
using ical::zones::shown_instant_of;
// The zone of a series: its named zone, else the local one.
local_time::Zone zone_of(const std::optional<std::string>& name);
// The zone a series repeats in: the local one for an all-day series, else its own.
local_time::Zone zone_of(const Series& series);

}  // namespace system_requests::calendar::recurrence
