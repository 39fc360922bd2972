// Repeating events against the occurrences a person expects, in the wall-clock time of the
// event's zone.

#include "system/calendar/recurrence.hpp"
#include "system/moments.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace system_requests;
using namespace system_requests::calendar::recurrence;

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

double at(const char* text) { return std::get<double>(moments::parse_moment(text).value()); }

std::vector<std::string> texts(const std::vector<Occurrence>& occurrences, const char* zone) {
  const auto z = zone_of(std::string(zone));
  std::vector<std::string> out;
  for (const auto& o : occurrences) out.push_back(moments::iso_time(z.offset_at(o.start), o.start));
  return out;
}

Series stockholm(const char* rule, const char* start, double length = 3600) {
  Series series;
  series.rule = rule;
  series.start = at(start);
  series.end = series.start + length;
  series.zone = "Europe/Stockholm";
  return series;
}

TEST(CalendarRecurrence, WeeklyMeetingKeepsItsHourAcrossTheSpringChange) {
  const auto series = stockholm("FREQ=WEEKLY;COUNT=4", "2026-03-16T09:00:00+01:00");
  const auto found = expand(series, at("2026-03-01T00:00:00Z"), at("2026-05-01T00:00:00Z"));
  EXPECT_EQ(texts(found, "Europe/Stockholm"),
            (std::vector<std::string>{"2026-03-16T09:00:00+01:00", "2026-03-23T09:00:00+01:00",
                                      "2026-03-30T09:00:00+02:00", "2026-04-06T09:00:00+02:00"}));
  // Each keeps its hour, so the instants are not whole weeks apart across the change.
  EXPECT_EQ(found[2].start - found[1].start, 7 * 86400 - 3600);
  EXPECT_EQ(found[2].end - found[2].start, 3600);
  EXPECT_EQ(last_end(series), found.back().end + 2 * 86400);
}

TEST(CalendarRecurrence, EndlessDailySeriesFromLongAgoIsFoundInTheAskedMonth) {
  const auto series = stockholm("FREQ=DAILY", "2020-01-01T08:00:00+01:00");
  EXPECT_FALSE(last_end(series).has_value());
  const auto found = expand(series, at("2026-11-01T00:00:00+01:00"), at("2026-12-01T00:00:00+01:00"));
  ASSERT_EQ(found.size(), 30u);
  EXPECT_EQ(texts(found, "Europe/Stockholm").front(), "2026-11-01T08:00:00+01:00");
  EXPECT_EQ(texts(found, "Europe/Stockholm").back(), "2026-11-30T08:00:00+01:00");
  // One that began before the span and still runs into it is found too.
  const auto long_one = stockholm("FREQ=DAILY", "2020-01-01T23:00:00+01:00", 2 * 3600);
  const auto night = expand(long_one, at("2026-11-02T00:30:00+01:00"), at("2026-11-02T01:00:00+01:00"));
  EXPECT_EQ(texts(night, "Europe/Stockholm"), std::vector<std::string>{"2026-11-01T23:00:00+01:00"});
}

// Rules without COUNT start near the asked span; the same rule with a COUNT no one reaches walks
// from the first occurrence. Both must give the same occurrences.
TEST(CalendarRecurrence, StartingMidSeriesMatchesWalkingFromTheStart) {
  const char* rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;BYDAY=-1FR",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY",
      "FREQ=HOURLY;INTERVAL=7",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const auto open = stockholm(rule, "2019-01-31T10:00:00+01:00");
    const auto counted = stockholm((std::string(rule) + ";COUNT=100000").c_str(), "2019-01-31T10:00:00+01:00");
    for (const char* from : {"2026-03-01T00:00:00Z", "2026-10-20T00:00:00Z", "2028-02-01T00:00:00Z"}) {
      const double f = at(from);
      const auto a = expand(open, f, f + 62 * 86400);
      EXPECT_EQ(a, expand(counted, f, f + 62 * 86400)) << from;
      EXPECT_FALSE(a.empty() && std::string(rule) != "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29" &&
                   std::string(rule) != "FREQ=YEARLY")
          << from;
    }
  }
}

TEST(CalendarRecurrence, CountSplitsIntoItsTwoParts) {
  const auto series = stockholm("FREQ=DAILY;COUNT=10", "2026-11-01T09:00:00+01:00");
  const auto all = expand(series, series.start, series.start + 30 * 86400);
  ASSERT_EQ(all.size(), 10u);
  const auto parts = split(series, all[3].start);
  ASSERT_TRUE(parts.has_value()) << parts.error();
  EXPECT_EQ(parts->before, "FREQ=DAILY;COUNT=3");
  EXPECT_EQ(parts->after, "FREQ=DAILY;COUNT=7");

  // A rule without COUNT ends one second before the cut, in the series' wall-clock time.
  const auto open = stockholm("FREQ=WEEKLY", "2026-03-16T09:00:00+01:00");
  const auto cut = split(open, at("2026-03-30T09:00:00+02:00"));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->before, "FREQ=WEEKLY;UNTIL=20260330T085959");
  EXPECT_EQ(cut->after, "FREQ=WEEKLY");
  auto before = open;
  before.rule = cut->before;
  EXPECT_EQ(expand(before, open.start, open.start + 60 * 86400).size(), 2u);
}

TEST(CalendarRecurrence, ExceptionsLeaveOneOccurrenceOut) {
  auto series = stockholm("FREQ=DAILY;COUNT=5", "2026-11-01T09:00:00+01:00");
  series.exceptions = {at("2026-11-03T09:00:00+01:00")};
  EXPECT_EQ(texts(expand(series, series.start, series.start + 10 * 86400), "Europe/Stockholm"),
            (std::vector<std::string>{"2026-11-01T09:00:00+01:00", "2026-11-02T09:00:00+01:00",
                                      "2026-11-04T09:00:00+01:00", "2026-11-05T09:00:00+01:00"}));
}

TEST(CalendarRecurrence, GapAndFoldTimesFollowOneRule) {
  // 02:30 does not exist on 2026-03-29 in Stockholm: it is read with the offset before the gap.
  const auto series = stockholm("FREQ=DAILY;COUNT=4", "2026-03-27T02:30:00+01:00", 1800);
  EXPECT_EQ(texts(expand(series, series.start, series.start + 5 * 86400), "Europe/Stockholm"),
            (std::vector<std::string>{"2026-03-27T02:30:00+01:00", "2026-03-28T02:30:00+01:00",
                                      "2026-03-29T03:30:00+02:00", "2026-03-30T02:30:00+02:00"}));
  // 02:30 happens twice on 2026-10-25: the first one counts.
  const auto zone = zone_of(std::string("Europe/Stockholm"));
  const double wall = at("2026-10-25T02:30:00Z");
  EXPECT_EQ(instant_of(zone, wall), at("2026-10-25T02:30:00+02:00"));
  EXPECT_EQ(instant_of(zone, at("2026-03-29T02:30:00Z")), at("2026-03-29T03:30:00+02:00"));
}

TEST(CalendarRecurrence, AllDayAndFloatingSeriesUseTheLocalZone) {
  ScopedTz tz("Europe/Stockholm");
  Series days;
  days.rule = "FREQ=WEEKLY;UNTIL=20260406";
  days.all_day = true;
  days.zone = "America/New_York";  // ignored: all-day events float
  days.start = at("2026-03-23T00:00:00+01:00");
  days.end = at("2026-03-23T23:59:59+01:00");
  const auto found = expand(days, days.start, days.start + 40 * 86400);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].start, at("2026-03-30T00:00:00+02:00"));
  EXPECT_EQ(found[1].end, at("2026-03-30T23:59:59+02:00"));
  EXPECT_EQ(found[2].start, at("2026-04-06T00:00:00+02:00"));
}

TEST(CalendarRecurrence, RulesThatCannotBeReadLeaveTheFirstOccurrence) {
  for (const char* rule : {"", "FREQ=SOMETIMES", "COUNT=3", "FREQ=DAILY;INTERVAL=0", "garbage;;;"}) {
    EXPECT_FALSE(rule_parses(rule)) << rule;
    const auto series = stockholm(rule, "2026-11-01T09:00:00+01:00");
    EXPECT_EQ(expand(series, series.start - 10, series.start + 86400 * 10).size(), 1u) << rule;
    EXPECT_EQ(last_end(series), series.end) << rule;
  }
  // A rule that repeats every second stops at the bound instead of stalling.
  const auto busy = stockholm("FREQ=SECONDLY", "2026-11-01T09:00:00+01:00", 0);
  EXPECT_EQ(expand(busy, busy.start, busy.start + 400000).size(), most_occurrences);
}

}  // namespace
