#pragma once
// How a repeat rule is walked with libical (see recurrence.hpp): a rule read with its UNTIL taken
// out to be compared here, the frame of wall-clock time a series repeats in, and the walks that
// reach a span far from the first occurrence without stepping through every one before it. Used by
// recurrence.cpp alone.

#include "system/calendar/recurrence.hpp"
#include "system/ical/library.hpp"
#include "system/ical/wall.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>

namespace system_requests::calendar::recurrence::rule_walk {

using ical::Ical;
using ical::ical_time_of;
using ical::rule_text;
using ical::wall_seconds_of;

struct Rule {
  icalrecurrencetype value;
  std::optional<icaltimetype> until;  // taken out: we compare it as an instant ourselves
  const Ical* ical;
  // A rule in another calendar system (RSCALE) is walked by libical from its first occurrence, as
  // written: none of the shortcuts below know its months and years. It holds the text libical gave.
  std::shared_ptr<char> scale;
  bool other_calendar() const { return scale != nullptr; }
};

inline std::optional<Rule> parse(const std::string& text) {
  const Ical* api = ical::ical();
  if (!api || text.empty()) return std::nullopt;
  icalrecurrencetype value = api->icalrecurrencetype_from_string(text.c_str());
  api->icalerror_clear_errno();
  std::shared_ptr<char> scale;
  if (value.rscale) scale.reset(value.rscale, [api](char* p) { api->icalmemory_free_buffer(p); });
  if (value.freq == ICAL_NO_RECURRENCE || value.interval < 1 || value.count < 0) return std::nullopt;
  Rule rule{value, std::nullopt, api, std::move(scale)};
  if (!api->icaltime_is_null_time(value.until)) {
    rule.until = value.until;
    rule.value.until = api->icaltime_null_time();
  }
  return rule;
}

inline icaltimetype wall_time(const Ical&, double wall, bool date) {
  return ical_time_of(static_cast<std::int64_t>(std::floor(wall)), date);
}

inline double wall_of(const icaltimetype& t) { return wall_seconds_of(t); }

inline double wall_at(const local_time::Zone& zone, double instant) { return instant + zone.offset_at(instant); }

// The frame every expansion works in: the zone, the first occurrence in wall-clock time and the
// length of an occurrence in wall-clock seconds.
struct Frame {
  local_time::Zone zone;
  bool date;
  double wall_start;  // with the fraction of a second the series starts at
  double wall_length;
  // The rule's last allowed start, as the desktop's calendar library compares it: a timed series'
  // by instant (a day's UNTIL is the midnight after it, in the series' zone), a day's by its date
  // against the UNTIL's date in UTC.
  std::optional<double> until;
  std::optional<std::int64_t> until_day;
};

// The instant of an occurrence's wall-clock time: a day's as days are, a clock time as the desktop
// shows it.
inline double instant_in(const Frame& frame, double wall) {
  return frame.date ? instant_of(frame.zone, wall) : shown_instant_of(frame.zone, wall);
}

inline std::int64_t day_number(double wall) { return static_cast<std::int64_t>(std::floor(wall / 86400.0)); }

// The wall-clock length of every occurrence after the first: an all-day series' whole days; a
// timed series' time from its start to its end as instants, whole days of it kept as days, as the
// desktop's calendar library lengthens each occurrence, so a clock change inside the first does
// not lengthen the rest.
inline double wall_length_of(const Series& series, const local_time::Zone& zone) {
  if (series.all_day) return std::max(0.0, wall_at(zone, series.end) - wall_at(zone, series.start));
  return std::max(0.0, series.end - series.start);
}

inline Frame frame_of(const Series& series, const Rule* rule) {
  Frame frame{zone_of(series), series.all_day, 0, 0, std::nullopt, std::nullopt};
  const double wall_start = wall_at(frame.zone, series.start);
  frame.wall_length = wall_length_of(series, frame.zone);
  frame.wall_start = frame.date ? std::floor(wall_start / 86400.0) * 86400.0 : wall_start;
  if (!rule || !rule->until) return frame;
  const icaltimetype& until = *rule->until;
  const bool utc = !until.is_date && rule->ical->icaltime_is_utc(until);
  if (frame.date) {
    // A day is in while its date is not past the UNTIL's: a date as written, a time's in UTC.
    const double wall = wall_of(until);
    frame.until_day = day_number(until.is_date || utc ? wall : wall - frame.zone.offset_at(wall));
  } else if (until.is_date) {
    frame.until = shown_instant_of(frame.zone, wall_of(until) + 86400.0);
  } else {
    frame.until = utc ? wall_of(until) : shown_instant_of(frame.zone, wall_of(until));
  }
  return frame;
}

// Whether an occurrence's start is past the rule's end.
inline bool past_until(const Frame& frame, double wall, double start) {
  if (frame.until_day) return day_number(wall) > *frame.until_day;
  return frame.until && start > *frame.until + 0.5;
}

using Iterator = std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)>;

// libical walks whole seconds from `wall_start`; the fraction is added back to what it gives. It
// walks no rule it cannot work out (BYWEEKNO in a rule that is not yearly): such a walk stops as
// one that would take too long does, and says so, rather than find nothing.
inline Iterator iterate(const Rule& rule, const Frame& frame, double wall_start) {
  const Ical& api = *rule.ical;
  return Iterator(api.icalrecur_iterator_new(rule.value, wall_time(api, wall_start, frame.date)),
                  api.icalrecur_iterator_free);
}
inline Iterator iterate(const Rule& rule, const Frame& frame) { return iterate(rule, frame, frame.wall_start); }

inline double fraction_of(const Frame& frame) { return frame.wall_start - std::floor(frame.wall_start); }

inline bool has_by_parts(const icalrecurrencetype& r) {
  for (const short* part : {r.by_second, r.by_minute, r.by_hour, r.by_day, r.by_month_day, r.by_year_day, r.by_week_no,
                            r.by_month, r.by_set_pos})
    if (part[0] != ICAL_RECURRENCE_ARRAY_MAX) return true;
  return false;
}

// The length of one period of the rule in wall-clock seconds, for frequencies whose period is
// always the same; none for months and years.
inline std::optional<double> period_of(const icalrecurrencetype& r) {
  double unit = 0;
  switch (r.freq) {
    case ICAL_SECONDLY_RECURRENCE:
      unit = 1;
      break;
    case ICAL_MINUTELY_RECURRENCE:
      unit = 60;
      break;
    case ICAL_HOURLY_RECURRENCE:
      unit = 3600;
      break;
    case ICAL_DAILY_RECURRENCE:
      unit = 86400;
      break;
    case ICAL_WEEKLY_RECURRENCE:
      unit = 7 * 86400;
      break;
    default:
      return std::nullopt;
  }
  return unit * r.interval;
}

inline bool sub_daily(const icalrecurrencetype& r) {
  return r.freq == ICAL_SECONDLY_RECURRENCE || r.freq == ICAL_MINUTELY_RECURRENCE || r.freq == ICAL_HOURLY_RECURRENCE;
}

inline bool empty(const short* part) { return part[0] == ICAL_RECURRENCE_ARRAY_MAX; }

// A rule whose BY parts are only seconds, minutes, hours and plain weekdays gives the same
// occurrences, shifted, after a whole number of seconds: its period, rounded up to a whole minute,
// hour, day or week by the coarsest part. Parts tied to the calendar (month days, months, weeks of
// the year, positions) repeat irregularly: none then.
inline std::optional<std::int64_t> repeat_of(const icalrecurrencetype& r) {
  const auto period = period_of(r);
  if (!period || !empty(r.by_month_day) || !empty(r.by_year_day) || !empty(r.by_week_no) || !empty(r.by_month) ||
      !empty(r.by_set_pos))
    return std::nullopt;
  for (const short* day = r.by_day; day < std::end(r.by_day) && *day != ICAL_RECURRENCE_ARRAY_MAX; ++day)
    if (std::abs(*day) > 7) return std::nullopt;  // "the second Monday"
  std::int64_t cycle = 1;
  if (!empty(r.by_second)) cycle = 60;
  if (!empty(r.by_minute)) cycle = 3600;
  if (!empty(r.by_hour)) cycle = 86400;
  if (!empty(r.by_day)) cycle = std::int64_t{7} * 86400;
  return std::lcm(static_cast<std::int64_t>(*period), cycle);
}

// Occurrence n of a rule without BY parts starts n periods after the first, in wall-clock time:
// no walk is needed to reach any of them. (All-day events repeating more often than daily are
// left to libical.)
inline std::optional<double> arithmetic_period(const Rule& rule, const Frame& frame) {
  if (has_by_parts(rule.value)) return std::nullopt;
  if (frame.date && sub_daily(rule.value)) return std::nullopt;
  return period_of(rule.value);
}

// The earliest wall-clock start an occurrence that meets `from` can have: its end, in wall-clock
// time, lies after `from` read with an offset in force around then. An hour more covers a change
// of offset between the sampled instants.
inline double earliest_wall(const Frame& frame, double from) {
  std::int32_t least = frame.zone.offset_at(from);
  for (double t : {from - 86400.0, from + 86400.0, from + frame.wall_length})
    least = std::min(least, frame.zone.offset_at(t));
  return from + least - frame.wall_length - 3600.0;
}

// The processor time this thread has used.
inline std::chrono::nanoseconds thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// One step of a libical walk: one of the budget's steps, and its processor time (a step of a rule
// that skips much can take long).
inline bool take_step(Budget& budget) {
  if (budget.steps == 0 || budget.walking <= std::chrono::nanoseconds::zero()) return false;
  --budget.steps;
  const auto now = thread_time();
  if (budget.looked.count() != 0 && now > budget.looked) budget.walking -= now - budget.looked;
  budget.looked = now;
  return true;
}

// Days of the month each month can have, leap years counted.
inline constexpr int longest_month[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Whether the rule's months and days of the month never meet (the 31st of February): libical then
// has no occurrence at all, and finds that out only after searching for centuries.
inline bool never_matches(const icalrecurrencetype& r) {
  if (empty(r.by_month_day)) return false;
  // libical keeps no day counted from the month's end in a rule that is daily or more frequent.
  if (r.freq == ICAL_DAILY_RECURRENCE || sub_daily(r)) {
    bool from_end_only = true;
    for (const short* day = r.by_month_day;
         day < r.by_month_day + ICAL_BY_MONTHDAY_SIZE && *day != ICAL_RECURRENCE_ARRAY_MAX; ++day)
      from_end_only = from_end_only && *day < 0;
    if (from_end_only) return true;
  }
  if (empty(r.by_month)) return false;
  for (const short* month = r.by_month; month < r.by_month + ICAL_BY_MONTH_SIZE && *month != ICAL_RECURRENCE_ARRAY_MAX;
       ++month)
    for (const short* day = r.by_month_day;
         day < r.by_month_day + ICAL_BY_MONTHDAY_SIZE && *day != ICAL_RECURRENCE_ARRAY_MAX; ++day)
      if (*month < 1 || *month > 12 || std::abs(*day) <= longest_month[*month - 1]) return false;
  return true;
}

// How many occurrences a repeating rule has in its first `span` seconds from the first occurrence
// (the first included) and in each later `span`; none when the rule ends before two spans.
inline Expanded<std::optional<std::pair<std::int64_t, std::int64_t>>> span_counts(const Rule& rule, const Frame& frame,
                                                                                  double span, Budget& budget) {
  const Ical& api = *rule.ical;
  Iterator it = iterate(rule, frame);
  if (!it) return std::nullopt;
  const double fraction = fraction_of(frame);
  std::int64_t first = 0, each = 0;
  for (;;) {
    if (!take_step(budget)) return std::unexpected(Stop::too_long);
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next)) return std::nullopt;
    const double wall = wall_of(next) + fraction;
    if (wall >= frame.wall_start + 2 * span) return std::pair{first, each};
    ++(wall < frame.wall_start + span ? first : each);
  }
}

// The walk of a rule that repeats every `span` seconds, started `skipped` spans after its first
// occurrence instead of at it: libical gives the same occurrences from there on, except the first,
// which it treats apart, so that whole span is passed over. With a count, the occurrences passed
// over are counted by span, from the first two.
template <class Take>
Expanded<void> walk_later(const Rule& rule, const Frame& frame, double span, std::int64_t skipped, Budget& budget,
                          Take& take) {
  const Ical& api = *rule.ical;
  const auto count = static_cast<std::int64_t>(rule.value.count);
  std::int64_t n = -1;
  if (count > 0) {
    const auto counts = span_counts(rule, frame, span, budget);
    if (!counts) return std::unexpected(counts.error());
    if (!*counts) return {};  // over before the span asked for
    n = (*counts)->first + skipped * (*counts)->second;
    if (n >= count) return {};
  }
  Rule open = rule;
  open.value.count = 0;  // counted here, from the first occurrence
  const double later = frame.wall_start + static_cast<double>(skipped) * span;
  Iterator it = iterate(open, frame, later);
  if (!it) return {};
  const double fraction = fraction_of(frame);
  for (;;) {
    if (!take_step(budget)) return std::unexpected(Stop::too_long);
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next)) return {};
    const double wall = wall_of(next) + fraction;
    if (wall < later + span) continue;
    if (count > 0 && n >= count) return {};
    if (!take(wall, n)) return {};
    if (n >= 0) ++n;
  }
}

template <class Take>
Expanded<void> walk(const Rule& rule, const Frame& frame, std::optional<double> from, Budget& budget, Take&& take);

inline void clear(short* part) { part[0] = ICAL_RECURRENCE_ARRAY_MAX; }

// Whether a rule more frequent than daily leaves out whole days by month or day of the month (and
// maybe weekday), and by nothing subtler.
inline bool leaves_out_days(const icalrecurrencetype& r) {
  if (!sub_daily(r) || (empty(r.by_month) && empty(r.by_month_day))) return false;
  if (!empty(r.by_year_day) || !empty(r.by_week_no) || !empty(r.by_set_pos)) return false;
  for (const short* day = r.by_day; day < std::end(r.by_day) && *day != ICAL_RECURRENCE_ARRAY_MAX; ++day)
    if (std::abs(*day) > 7) return false;
  // Days counted from the month's end are left to libical, which reads them its own way.
  for (const short* day = r.by_month_day;
       day < r.by_month_day + ICAL_BY_MONTHDAY_SIZE && *day != ICAL_RECURRENCE_ARRAY_MAX; ++day)
    if (*day < 0) return false;
  return true;
}

// libical looks at every second or minute of the days such a rule leaves out, so one of its
// steps can take minutes where the days kept are years apart. Here a daily rule with the same
// months, days and weekdays finds the days kept, and on each the rule without them gives the
// times, reaching the day by its period. With a count, the days before the span are counted:
// when the period fits a day a whole number of times, every whole day has as many occurrences.
template <class Take>
Expanded<void> walk_by_days(const Rule& rule, const Frame& frame, std::optional<double> from, Budget& budget,
                            Take& take) {
  const Ical& api = *rule.ical;
  const auto count = static_cast<std::int64_t>(rule.value.count);
  Rule days = rule;
  days.value.freq = ICAL_DAILY_RECURRENCE;
  days.value.interval = 1;
  days.value.count = 0;
  for (short* part : {days.value.by_second, days.value.by_minute, days.value.by_hour}) clear(part);
  Rule times = rule;
  times.value.count = 0;
  for (short* part : {times.value.by_month, times.value.by_month_day, times.value.by_day}) clear(part);
  const double first_day = std::floor(frame.wall_start / 86400.0) * 86400.0;
  Iterator it(api.icalrecur_iterator_new(days.value, wall_time(api, first_day, true)), api.icalrecur_iterator_free);
  if (!it) return {};
  // The earliest wall-clock start that can meet the span, when there is one.
  const bool bounded = from.has_value();
  const double lo = bounded ? earliest_wall(frame, *from) : 0.0;
  if (bounded && count == 0 && lo - 2 * 86400.0 > first_day)
    api.icalrecur_iterator_set_start(it.get(), wall_time(api, std::floor(lo / 86400.0) * 86400.0 - 86400.0, true));
  const bool days_alike = std::fmod(86400.0, *period_of(times.value)) == 0;
  std::optional<std::int64_t> whole_day;  // the occurrences of every whole day, when alike
  std::int64_t n = 0;                     // occurrences on the days before
  for (;;) {
    if (!take_step(budget)) return std::unexpected(Stop::too_long);
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next)) return {};
    const double day = wall_of(next);
    if (day + 86400.0 <= frame.wall_start) continue;
    const bool before = bounded && day + 86400.0 <= lo;
    if (before && count == 0) continue;
    if (before && whole_day && day > first_day) {
      n += *whole_day;
      if (n >= count) return {};
      continue;
    }
    std::int64_t on_day = 0;
    bool more = true;
    // One type for every nesting, so the walk of the times is the same template as this one's caller.
    std::function<bool(double, std::int64_t)> on_the_day = [&](double wall, std::int64_t) {
      if (wall < day) return true;
      if (wall >= day + 86400.0) return false;
      const std::int64_t number = n + on_day++;
      if (before) return true;
      if (count > 0 && number >= count) return more = false;
      more = take(wall, count > 0 ? number : -1);
      return more;
    };
    auto walked = walk(times, frame, instant_of(frame.zone, day), budget, on_the_day);
    if (!walked) return walked;
    if (!more) return {};
    if (days_alike && day > first_day) whole_day = on_day;
    n += on_day;
    if (count > 0 && n >= count) return {};
  }
}

// Hands each occurrence's wall-clock start and its number in the series (-1 when a walk started
// later and does not know it) to `take`, in order, from the first that can meet a
// span starting at `from` (or from the first occurrence when `from` is none), until `take` says
// stop, the rule ends, or the budget's steps run out.
template <class Take>
Expanded<void> walk(const Rule& rule, const Frame& frame, std::optional<double> from, Budget& budget, Take&& take) {
  const Ical& api = *rule.ical;
  const auto count = static_cast<std::int64_t>(rule.value.count);
  budget.looked = {};  // only the time spent walking counts, not the listing's work between walks
  // A rule libical will not walk (BYWEEKNO in a rule that is not yearly) gives no occurrence, as
  // the desktop's calendar library reads it.
  if (has_by_parts(rule.value) || rule.other_calendar())
    if (!iterate(rule, frame)) return {};
  if (rule.other_calendar()) {
    Iterator it = iterate(rule, frame);
    for (std::int64_t n = 0;; ++n) {
      if (!take_step(budget)) return std::unexpected(Stop::too_long);
      const icaltimetype next = api.icalrecur_iterator_next(it.get());
      if (api.icaltime_is_null_time(next)) return {};
      if (!take(wall_of(next) + (frame.date ? 0.0 : fraction_of(frame)), n)) return {};
    }
  }
  if (const auto period = arithmetic_period(rule, frame)) {
    std::int64_t n = 0;
    if (from) {
      const double lo = earliest_wall(frame, *from);
      if (lo > frame.wall_start) n = static_cast<std::int64_t>(std::floor((lo - frame.wall_start) / *period));
    }
    for (;; ++n) {
      if (count > 0 && n >= count) return {};
      if (budget.steps == 0) return std::unexpected(Stop::too_long);
      --budget.steps;
      if (!take(frame.wall_start + static_cast<double>(n) * *period, n)) return {};
    }
  }
  if (never_matches(rule.value)) return {};
  const double fraction = frame.date ? 0.0 : fraction_of(frame);
  if (from && !frame.date && (count > 0 || sub_daily(rule.value)))
    if (const auto repeat = repeat_of(rule.value)) {
      const double span = static_cast<double>(*repeat);
      const double skipped = std::floor((earliest_wall(frame, *from) - frame.wall_start) / span) - 1;
      if (skipped >= 1) return walk_later(rule, frame, span, static_cast<std::int64_t>(skipped), budget, take);
    }
  if (!frame.date && leaves_out_days(rule.value)) return walk_by_days(rule, frame, from, budget, take);
  Iterator it(nullptr, api.icalrecur_iterator_free);
  if (from && count == 0 && !sub_daily(rule.value)) {
    const double lo = earliest_wall(frame, *from);
    // libical keeps the phase of an interval in days or longer when it starts later.
    it = iterate(rule, frame);
    // Two days more cover the day libical starts the period at.
    if (it && lo - 2 * 86400.0 > frame.wall_start)
      api.icalrecur_iterator_set_start(it.get(), wall_time(api, lo - 2 * 86400.0, frame.date));
  } else {
    it = iterate(rule, frame);
  }
  if (!it) return {};
  const bool from_first = !(from && count == 0 && !sub_daily(rule.value));
  for (std::int64_t n = 0;; ++n) {
    if (!take_step(budget)) return std::unexpected(Stop::too_long);
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next)) return {};
    if (!take(wall_of(next) + fraction, from_first ? n : -1)) return {};
  }
}

}  // namespace system_requests::calendar::recurrence::rule_walk
