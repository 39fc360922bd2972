#include "system/calendar/recurrence.hpp"

#include "system/ical/library.hpp"
#include "system/ical/wall.hpp"
#include "system/moments.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <unordered_map>

namespace system_requests::calendar::recurrence {

namespace {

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

std::optional<Rule> parse(const std::string& text) {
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

icaltimetype wall_time(const Ical&, double wall, bool date) {
  return ical_time_of(static_cast<std::int64_t>(std::floor(wall)), date);
}

double wall_of(const icaltimetype& t) { return wall_seconds_of(t); }

double wall_at(const local_time::Zone& zone, double instant) { return instant + zone.offset_at(instant); }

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
double instant_in(const Frame& frame, double wall) {
  return frame.date ? instant_of(frame.zone, wall) : shown_instant_of(frame.zone, wall);
}

std::int64_t day_number(double wall) { return static_cast<std::int64_t>(std::floor(wall / 86400.0)); }

// The wall-clock length of every occurrence after the first: an all-day series' whole days; a
// timed series' time from its start to its end as instants, whole days of it kept as days, as the
// desktop's calendar library lengthens each occurrence, so a clock change inside the first does
// not lengthen the rest.
double wall_length_of(const Series& series, const local_time::Zone& zone) {
  if (series.all_day) return std::max(0.0, wall_at(zone, series.end) - wall_at(zone, series.start));
  return std::max(0.0, series.end - series.start);
}

Frame frame_of(const Series& series, const Rule* rule) {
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
bool past_until(const Frame& frame, double wall, double start) {
  if (frame.until_day) return day_number(wall) > *frame.until_day;
  return frame.until && start > *frame.until + 0.5;
}

using Iterator = std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)>;

// libical walks whole seconds from `wall_start`; the fraction is added back to what it gives. It
// walks no rule it cannot work out (BYWEEKNO in a rule that is not yearly): such a walk stops as
// one that would take too long does, and says so, rather than find nothing.
Iterator iterate(const Rule& rule, const Frame& frame, double wall_start) {
  const Ical& api = *rule.ical;
  return Iterator(api.icalrecur_iterator_new(rule.value, wall_time(api, wall_start, frame.date)),
                  api.icalrecur_iterator_free);
}
Iterator iterate(const Rule& rule, const Frame& frame) { return iterate(rule, frame, frame.wall_start); }

double fraction_of(const Frame& frame) { return frame.wall_start - std::floor(frame.wall_start); }

bool has_by_parts(const icalrecurrencetype& r) {
  for (const short* part : {r.by_second, r.by_minute, r.by_hour, r.by_day, r.by_month_day, r.by_year_day, r.by_week_no,
                            r.by_month, r.by_set_pos})
    if (part[0] != ICAL_RECURRENCE_ARRAY_MAX) return true;
  return false;
}

// The length of one period of the rule in wall-clock seconds, for frequencies whose period is
// always the same; none for months and years.
std::optional<double> period_of(const icalrecurrencetype& r) {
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

bool sub_daily(const icalrecurrencetype& r) {
  return r.freq == ICAL_SECONDLY_RECURRENCE || r.freq == ICAL_MINUTELY_RECURRENCE || r.freq == ICAL_HOURLY_RECURRENCE;
}

bool empty(const short* part) { return part[0] == ICAL_RECURRENCE_ARRAY_MAX; }

// A rule whose BY parts are only seconds, minutes, hours and plain weekdays gives the same
// occurrences, shifted, after a whole number of seconds: its period, rounded up to a whole minute,
// hour, day or week by the coarsest part. Parts tied to the calendar (month days, months, weeks of
// the year, positions) repeat irregularly: none then.
std::optional<std::int64_t> repeat_of(const icalrecurrencetype& r) {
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
std::optional<double> arithmetic_period(const Rule& rule, const Frame& frame) {
  if (has_by_parts(rule.value)) return std::nullopt;
  if (frame.date && sub_daily(rule.value)) return std::nullopt;
  return period_of(rule.value);
}

// The earliest wall-clock start an occurrence that meets `from` can have: its end, in wall-clock
// time, lies after `from` read with an offset in force around then. An hour more covers a change
// of offset between the sampled instants.
double earliest_wall(const Frame& frame, double from) {
  std::int32_t least = frame.zone.offset_at(from);
  for (double t : {from - 86400.0, from + 86400.0, from + frame.wall_length})
    least = std::min(least, frame.zone.offset_at(t));
  return from + least - frame.wall_length - 3600.0;
}

// The processor time this thread has used.
std::chrono::nanoseconds thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// One step of a libical walk: one of the budget's steps, and its processor time (a step of a rule
// that skips much can take long).
bool take_step(Budget& budget) {
  if (budget.steps == 0 || budget.walking <= std::chrono::nanoseconds::zero()) return false;
  --budget.steps;
  const auto now = thread_time();
  if (budget.looked.count() != 0 && now > budget.looked) budget.walking -= now - budget.looked;
  budget.looked = now;
  return true;
}

// Days of the month each month can have, leap years counted.
constexpr int longest_month[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Whether the rule's months and days of the month never meet (the 31st of February): libical then
// has no occurrence at all, and finds that out only after searching for centuries.
bool never_matches(const icalrecurrencetype& r) {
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
Expanded<std::optional<std::pair<std::int64_t, std::int64_t>>> span_counts(const Rule& rule, const Frame& frame,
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

void clear(short* part) { part[0] = ICAL_RECURRENCE_ARRAY_MAX; }

// Whether a rule more frequent than daily leaves out whole days by month or day of the month (and
// maybe weekday), and by nothing subtler.
bool leaves_out_days(const icalrecurrencetype& r) {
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
  const std::optional<double> lo = from ? std::optional(earliest_wall(frame, *from)) : std::nullopt;
  if (lo && count == 0 && *lo - 2 * 86400.0 > first_day)
    api.icalrecur_iterator_set_start(it.get(), wall_time(api, std::floor(*lo / 86400.0) * 86400.0 - 86400.0, true));
  const bool days_alike = std::fmod(86400.0, *period_of(times.value)) == 0;
  std::optional<std::int64_t> whole_day;  // the occurrences of every whole day, when alike
  std::int64_t n = 0;                     // occurrences on the days before
  for (;;) {
    if (!take_step(budget)) return std::unexpected(Stop::too_long);
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next)) return {};
    const double day = wall_of(next);
    if (day + 86400.0 <= frame.wall_start) continue;
    const bool before = lo && day + 86400.0 <= *lo;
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

bool meets(double start, double end, double from, double to) {
  return start < to && (end > from || (end <= start && start >= from));
}

// The occurrences a listing finds, each start once, in the order they were found (the first
// occurrence, each rule's, the series' own dates), as the desktop's calendar library merges them:
// a day is the same occurrence as any start on that day, two times the same when they fall on the
// same second. What the exceptions, days out and exception rules take out is left out at the end.
class Found {
 public:
  Found(const Series& series, const Frame& frame) : series_(series), frame_(frame), plain_(series.more.empty()) {}

  std::size_t size() const { return list_.size(); }

  void add(double start, double end, double wall, bool day = false) {
    One one{start, end, day_number(wall), day || frame_.date, false};
    if (plain_) {
      // One rule: only its first occurrence can be the series' own start again.
      if (!list_.empty() && same(list_.front(), one)) return;
    } else if (auto at = by_day_.find(one.day); at != by_day_.end()) {
      for (std::size_t i : at->second)
        if (same(list_[i], one)) return;
    }
    if (!plain_) by_day_[one.day].push_back(list_.size());
    list_.push_back(one);
  }

  // The start, end and wall-clock start of one of the series' own dates: a day of a timed series
  // starts at its midnight here; a time of an all-day series is its day.
  struct Placed {
    double start, end, wall;
    bool day;
  };
  Placed placed(const Dated& date) const {
    const auto local = local_time::Zone::local();
    if (frame_.date || date.day) {
      const double wall = date.day ? date.at : std::floor(wall_at(local, date.at) / 86400.0) * 86400.0;
      const double start = instant_of(local, wall);
      const double end = frame_.wall_length > 0 ? (frame_.date ? instant_of(local, wall + frame_.wall_length)
                                                               : shown_instant_of(local, wall + frame_.wall_length))
                                                : start;
      return {start, end, wall, true};
    }
    double start = date.at, end = date.until.value_or(date.at);
    if (end < start) std::swap(start, end);
    if (!date.until && frame_.wall_length > 0)
      end = shown_instant_of(frame_.zone, wall_at(frame_.zone, start) + frame_.wall_length);
    return {start, end, wall_at(frame_.zone, start), false};
  }

  void take_out(double start, double wall) {
    const One gone{start, start, day_number(wall), frame_.date, false};
    for (auto& one : list_)
      if (same(one, gone)) one.out = true;
  }

  std::vector<Occurrence> done() {
    std::vector<Occurrence> out;
    out.reserve(list_.size());
    for (const auto& one : list_) {
      if (one.out || taken_out(one.start)) continue;
      if (!frame_.date && !series_.more.days_out.empty() &&
          std::any_of(series_.more.days_out.begin(), series_.more.days_out.end(),
                      [&](double day) { return day_number(day) == one.day; }))
        continue;
      out.push_back({one.start, one.end});
    }
    if (!plain_)
      std::stable_sort(out.begin(), out.end(),
                       [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    return out;
  }

 private:
  struct One {
    double start, end;
    std::int64_t day;  // its wall-clock day
    bool is_day;
    bool out;
  };

  static bool same(const One& a, const One& b) {
    if (a.is_day || b.is_day) return a.day == b.day;
    return std::llround(a.start) == std::llround(b.start);
  }
  bool taken_out(double start) const {
    return std::any_of(series_.exceptions.begin(), series_.exceptions.end(),
                       [&](double e) { return std::fabs(e - start) < 1.0; });
  }

  const Series& series_;
  const Frame& frame_;
  bool plain_;
  std::vector<One> list_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_day_;
};

}  // namespace

std::string_view text_of(Stop stop) { return stop == Stop::too_many ? too_many_text : too_long_text; }

local_time::Zone zone_of(const std::optional<std::string>& name) {
  if (name)
    if (auto zone = local_time::Zone::named(*name)) return *zone;
  return local_time::Zone::local();
}

local_time::Zone zone_of(const Series& series) {
  if (series.all_day) return local_time::Zone::local();
  if (series.own_zone) return *series.own_zone;
  return zone_of(series.zone);
}

bool rule_parses(const std::string& rule) { return parse(rule).has_value(); }

Expanded<std::vector<Occurrence>> expand(const Series& series, double from, double to, Budget& budget) {
  const Frame base = frame_of(series, nullptr);
  Found found(series, base);
  // The first occurrence is the series' own start and end, as written.
  if (meets(series.start, series.end, from, to)) found.add(series.start, series.end, base.wall_start);
  bool too_many = false;
  const auto expand_rule = [&](const Rule& rule, bool adds, auto&& each) -> Expanded<void> {
    const Frame frame = frame_of(series, &rule);
    return walk(rule, frame, from, budget, [&](double wall, std::int64_t) {
      // A rule that adds occurrences gives the series' start again: it is there, as written.
      if (adds && wall == frame.wall_start) return true;
      const double start = instant_in(frame, wall);
      if (past_until(frame, wall, start) || start >= to) return false;
      const double end = frame.wall_length > 0 ? instant_in(frame, wall + frame.wall_length) : start;
      if (meets(start, end, from, to)) each(start, end, wall);
      if (found.size() > budget.occurrences) {
        too_many = true;
        return false;
      }
      return true;
    });
  };
  std::vector<std::string_view> rules{series.rule};
  rules.insert(rules.end(), series.more.rules.begin(), series.more.rules.end());
  for (std::string_view text : rules) {
    const auto rule = parse(std::string(text));
    if (!rule) continue;
    auto walked = expand_rule(*rule, true, [&](double start, double end, double wall) { found.add(start, end, wall); });
    if (!walked) return std::unexpected(walked.error());
    if (too_many) return std::unexpected(Stop::too_many);
  }
  for (const auto& date : series.more.dates) {
    const auto placed = found.placed(date);
    if (meets(placed.start, placed.end, from, to)) found.add(placed.start, placed.end, placed.wall, placed.day);
  }
  for (const auto& text : series.more.exception_rules) {
    const auto rule = parse(text);
    if (!rule) continue;
    auto walked = expand_rule(*rule, false, [&](double start, double, double wall) { found.take_out(start, wall); });
    if (!walked) return std::unexpected(walked.error());
  }
  auto out = found.done();
  if (out.size() > budget.occurrences) return std::unexpected(Stop::too_many);
  budget.occurrences -= out.size();
  return out;
}

Expanded<std::vector<Occurrence>> expand(const Series& series, double from, double to) {
  Budget budget;
  return expand(series, from, to, budget);
}

namespace {

// The end of a rule's last occurrence; none without end. An over-estimate, as last_end says.
std::optional<double> last_end_of(const Series& series, const Rule& rule) {
  const Frame frame = frame_of(series, &rule);
  if (!iterate(rule, frame)) return series.end;  // a rule libical will not walk gives nothing
  const double length = std::max(0.0, series.end - series.start);
  // Two days cover the offsets and a length that grows across a clock change.
  if (frame.until) return *frame.until + length + 2 * 86400.0;
  if (frame.until_day)
    return instant_of(frame.zone, static_cast<double>(*frame.until_day + 1) * 86400.0) + length + 2 * 86400.0;
  if (rule.value.count == 0) return std::nullopt;
  if (const auto period = rule.other_calendar() ? std::nullopt : arithmetic_period(rule, frame))
    return instant_in(frame, frame.wall_start + (rule.value.count - 1) * *period + frame.wall_length) + 2 * 86400.0;
  Budget budget;
  if (const auto repeat = frame.date || rule.other_calendar() ? std::nullopt : repeat_of(rule.value)) {
    // The last occurrence lies in the span its number falls in, counted by span.
    const double span = static_cast<double>(*repeat);
    const auto counts = span_counts(rule, frame, span, budget);
    if (counts && *counts) {
      const auto [first, each] = **counts;
      const std::int64_t count = rule.value.count;
      const std::int64_t spans = count <= first || each == 0 ? 1 : 2 + (count - first - 1) / each;
      return instant_in(frame, frame.wall_start + static_cast<double>(spans) * span + frame.wall_length) + 2 * 86400.0;
    }
    budget = Budget{};
  }
  std::optional<double> last_wall;
  auto walked = walk(rule, frame, std::nullopt, budget, [&](double wall, std::int64_t) {
    last_wall = wall;
    return true;
  });
  if (!walked) return std::nullopt;  // too many to walk: treated as without end
  return last_wall ? instant_in(frame, *last_wall + frame.wall_length) + 2 * 86400.0 : series.end;
}

}  // namespace

std::optional<double> last_end(const Series& series) {
  double last = series.end;
  std::vector<std::string_view> rules{series.rule};
  rules.insert(rules.end(), series.more.rules.begin(), series.more.rules.end());
  for (std::string_view text : rules) {
    const auto rule = parse(std::string(text));
    if (!rule) continue;
    const auto end = last_end_of(series, *rule);
    if (!end) return std::nullopt;
    last = std::max(last, *end);
  }
  const double length = std::max(0.0, series.end - series.start);
  for (const auto& date : series.more.dates)
    last = std::max(last, std::max(date.at, date.until.value_or(date.at)) + length + 2 * 86400.0);
  return last;
}

std::expected<Split, std::string> split(const Series& series, double at) {
  auto rule = parse(series.rule);
  if (!rule) return std::unexpected(std::string("The event's repeat rule cannot be read."));
  const Ical& api = *rule->ical;
  const Frame frame = frame_of(series, &*rule);
  Rule before = *rule;
  Rule after = *rule;
  if (rule->value.count > 0) {
    // The number of the first occurrence from the cut on is the count of those before it.
    std::int64_t earlier = rule->value.count;
    Budget budget;
    auto walked = walk(*rule, frame, at - 0.5, budget, [&](double wall, std::int64_t n) {
      if (instant_in(frame, wall) < at - 0.5) return true;
      earlier = n;
      return false;
    });
    if (!walked || earlier < 0) return std::unexpected(std::string(too_long_text));
    before.value.count = std::max(static_cast<int>(earlier), 1);
    after.value.count = std::max(rule->value.count - static_cast<int>(earlier), 1);
  } else {
    // The part before ends one second before the cut, in the series' own wall-clock time.
    const double wall = wall_at(frame.zone, at);
    before.value.until = frame.date ? wall_time(api, std::floor(wall / 86400.0) * 86400.0 - 86400.0, true)
                                    : wall_time(api, wall - 1.0, false);
    if (rule->until) after.value.until = *rule->until;
  }
  return Split{rule_text(api, before.value), rule_text(api, after.value)};
}

}  // namespace system_requests::calendar::recurrence
