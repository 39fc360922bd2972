#include "system/calendar/recurrence.hpp"

#include "lazy_library/lazy_library.hpp"
#include "system/moments.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace system_requests::calendar::recurrence {

namespace {

// Steps of libical's iterator per expansion, including occurrences before the asked span that a
// rule with COUNT must walk through.
constexpr std::size_t most_steps = 10 * most_occurrences;

#define ICAL_FUNCTIONS(X)                                                                            \
  X(icalerror_set_errors_are_fatal) X(icalerror_clear_errno) X(icalrecurrencetype_from_string)        \
  X(icalrecurrencetype_as_string_r) X(icalmemory_free_buffer) X(icaltime_is_null_time)                \
  X(icaltime_null_time) X(icaltime_is_utc) X(icalrecur_iterator_new) X(icalrecur_iterator_free)       \
  X(icalrecur_iterator_set_start) X(icalrecur_iterator_next)

struct Ical {
  ICAL_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// libical, loaded at the first repeating event; none when it cannot be (said once), and then no
// rule reads.
const Ical* ical() {
  static const auto loaded = [] {
    auto api = TOVRA_LAZY_LOAD(Ical, ICAL_FUNCTIONS, "libical.so.3", "the calendar library");
    if (api) api->icalerror_set_errors_are_fatal(0);
    return api;
  }();
  return lazy_library::or_said_once(loaded);
}

struct Rule {
  icalrecurrencetype value;
  std::optional<icaltimetype> until;  // taken out: we compare it as an instant ourselves
  const Ical* ical;
};

std::optional<Rule> parse(const std::string& text) {
  const Ical* api = ical();
  if (!api) return std::nullopt;
  icalrecurrencetype value = api->icalrecurrencetype_from_string(text.c_str());
  api->icalerror_clear_errno();
  if (value.rscale) {
    // Other calendar systems are not expanded here.
    api->icalmemory_free_buffer(value.rscale);
    return std::nullopt;
  }
  if (value.freq == ICAL_NO_RECURRENCE || value.interval < 1 || value.count < 0) return std::nullopt;
  Rule rule{value, std::nullopt, api};
  if (!api->icaltime_is_null_time(value.until)) {
    rule.until = value.until;
    rule.value.until = api->icaltime_null_time();
  }
  return rule;
}

std::string text_of(const Ical& api, icalrecurrencetype value) {
  char* text = api.icalrecurrencetype_as_string_r(&value);
  std::string out = text ? text : "";
  api.icalmemory_free_buffer(text);
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

icaltimetype wall_time(const Ical& api, double wall, bool date) {
  const auto whole = static_cast<std::int64_t>(std::floor(wall));
  const auto days = floor_div(whole, 86400);
  const auto rest = whole - days * 86400;
  const auto day = moments::day_of(days);
  icaltimetype t = api.icaltime_null_time();
  t.year = day.year;
  t.month = static_cast<int>(day.month);
  t.day = static_cast<int>(day.day);
  t.is_date = date ? 1 : 0;
  if (!date) {
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
  }
  return t;
}

double wall_of(const icaltimetype& t) {
  const auto days = moments::days_since_epoch(
      moments::Day{t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)});
  const double time = t.is_date ? 0.0 : t.hour * 3600.0 + t.minute * 60.0 + t.second;
  return static_cast<double>(days) * 86400.0 + time;
}

double wall_at(const local_time::Zone& zone, double instant) { return instant + zone.offset_at(instant); }

// The frame every expansion works in: the zone, the first occurrence in wall-clock time and the
// length of an occurrence in wall-clock seconds.
struct Frame {
  local_time::Zone zone;
  bool date;
  double wall_start;
  double wall_length;
  std::optional<double> until;  // the instant of the rule's last allowed start
};

Frame frame_of(const Series& series, const Rule& rule) {
  const std::optional<icaltimetype>& until = rule.until;
  Frame frame{zone_of(series.all_day ? std::nullopt : series.zone), series.all_day, 0, 0, std::nullopt};
  const double wall_start = wall_at(frame.zone, series.start);
  frame.wall_length = std::max(0.0, wall_at(frame.zone, series.end) - wall_start);
  frame.wall_start = frame.date ? std::floor(wall_start / 86400.0) * 86400.0 : wall_start;
  if (until) {
    if (until->is_date)
      frame.until = instant_of(frame.zone, wall_of(*until) + 86400.0) - 1.0;  // the whole last day
    else if (rule.ical->icaltime_is_utc(*until))
      frame.until = wall_of(*until);
    else
      frame.until = instant_of(frame.zone, wall_of(*until));
  }
  return frame;
}

using Iterator = std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)>;

Iterator iterate(const Rule& rule, const Frame& frame) {
  const Ical& api = *rule.ical;
  return Iterator(api.icalrecur_iterator_new(rule.value, wall_time(api, frame.wall_start, frame.date)),
                  api.icalrecur_iterator_free);
}

bool taken_out(const Series& series, double start) {
  return std::any_of(series.exceptions.begin(), series.exceptions.end(),
                     [&](double e) { return std::fabs(e - start) < 1.0; });
}

bool meets(double start, double end, double from, double to) {
  return start < to && (end > from || (end <= start && start >= from));
}

}  // namespace

local_time::Zone zone_of(const std::optional<std::string>& name) {
  if (name)
    if (auto zone = local_time::Zone::named(*name)) return *zone;
  return local_time::Zone::local();
}

double instant_of(const local_time::Zone& zone, double wall) {
  // The offsets in force around that time; a zone changes its offset at most once a day.
  const std::int32_t before = zone.offset_at(wall - 86400.0);
  // Most times lie far from any change: one offset a day either side.
  if (zone.offset_at(wall + 86400.0) == before) return wall - before;
  std::optional<double> found;
  for (std::int32_t offset : {before, zone.offset_at(wall), zone.offset_at(wall + 86400.0)}) {
    const double t = wall - offset;
    if (zone.offset_at(t) == offset && (!found || t < *found)) found = t;
  }
  // Inside a gap no offset fits: the offset before the gap counts.
  return found ? *found : wall - before;
}

bool rule_parses(const std::string& rule) { return parse(rule).has_value(); }

std::vector<Occurrence> expand(const Series& series, double from, double to) {
  std::vector<Occurrence> out;
  const auto rule = parse(series.rule);
  if (!rule) {
    // A rule that cannot be read leaves the first occurrence.
    if (meets(series.start, series.end, from, to)) out.push_back({series.start, series.end});
    return out;
  }
  const Ical& api = *rule->ical;
  const Frame frame = frame_of(series, *rule);
  auto it = iterate(*rule, frame);
  if (!it) return out;
  // Rules without COUNT can start near the span; two days of margin cover every offset. libical
  // keeps the phase of an interval in days or longer there, but not in hours or less, so those
  // walk from the first occurrence like rules with COUNT.
  const bool by_days = rule->value.freq == ICAL_DAILY_RECURRENCE || rule->value.freq == ICAL_WEEKLY_RECURRENCE ||
                       rule->value.freq == ICAL_MONTHLY_RECURRENCE || rule->value.freq == ICAL_YEARLY_RECURRENCE;
  if (rule->value.count == 0 && by_days) {
    const double jump = wall_at(frame.zone, from) - frame.wall_length - 2 * 86400.0;
    if (jump > frame.wall_start) api.icalrecur_iterator_set_start(it.get(), wall_time(api, jump, frame.date));
  }
  for (std::size_t steps = 0; steps < most_steps && out.size() < most_occurrences; ++steps) {
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next)) break;
    const double wall = wall_of(next);
    const double start = instant_of(frame.zone, wall);
    if (frame.until && start > *frame.until + 0.5) break;
    if (start >= to) break;
    const double end = frame.wall_length > 0 ? instant_of(frame.zone, wall + frame.wall_length) : start;
    if (meets(start, end, from, to) && !taken_out(series, start)) out.push_back({start, end});
  }
  return out;
}

std::optional<double> last_end(const Series& series) {
  const auto rule = parse(series.rule);
  if (!rule) return series.end;
  const Frame frame = frame_of(series, *rule);
  const double length = std::max(0.0, series.end - series.start);
  // Two days cover the offsets and a length that grows across a clock change.
  if (frame.until) return *frame.until + length + 2 * 86400.0;
  if (rule->value.count == 0) return std::nullopt;
  auto it = iterate(*rule, frame);
  if (!it) return series.end;
  const Ical& api = *rule->ical;
  std::optional<double> last_wall;
  for (std::size_t steps = 0; steps < most_steps; ++steps) {
    const icaltimetype next = api.icalrecur_iterator_next(it.get());
    if (api.icaltime_is_null_time(next))
      return last_wall ? instant_of(frame.zone, *last_wall + frame.wall_length) + 2 * 86400.0 : series.end;
    last_wall = wall_of(next);
  }
  return std::nullopt;  // too many to walk: treated as without end
}

std::expected<Split, std::string> split(const Series& series, double at) {
  auto rule = parse(series.rule);
  if (!rule) return std::unexpected(std::string("The event's repeat rule cannot be read."));
  const Ical& api = *rule->ical;
  const Frame frame = frame_of(series, *rule);
  Rule before = *rule;
  Rule after = *rule;
  if (rule->value.count > 0) {
    auto it = iterate(*rule, frame);
    if (!it) return std::unexpected(std::string("The event's repeat rule cannot be read."));
    int earlier = 0;
    for (std::size_t steps = 0; steps < most_steps; ++steps) {
      const icaltimetype next = api.icalrecur_iterator_next(it.get());
      if (api.icaltime_is_null_time(next) || instant_of(frame.zone, wall_of(next)) >= at - 0.5) break;
      ++earlier;
    }
    before.value.count = std::max(earlier, 1);
    after.value.count = std::max(rule->value.count - earlier, 1);
  } else {
    // The part before ends one second before the cut, in the series' own wall-clock time.
    const double wall = wall_at(frame.zone, at);
    before.value.until = frame.date ? wall_time(api, std::floor(wall / 86400.0) * 86400.0 - 86400.0, true)
                                    : wall_time(api, wall - 1.0, false);
    if (rule->until) after.value.until = *rule->until;
  }
  return Split{text_of(api, before.value), text_of(api, after.value)};
}

}  // namespace system_requests::calendar::recurrence
