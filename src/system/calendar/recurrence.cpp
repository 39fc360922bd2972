#include "system/calendar/recurrence.hpp"

#include "system/calendar/rule_walk.hpp"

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

using namespace rule_walk;

namespace {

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
