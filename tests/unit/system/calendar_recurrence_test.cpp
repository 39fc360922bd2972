// Repeating events against the occurrences a person expects, in the wall-clock time of the
// event's zone.

#include "support/scoped_tz.hpp"
#include "system/calendar/recurrence.hpp"
#include "system/moments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

using namespace system_requests;
using namespace system_requests::calendar::recurrence;

using testsupport::ScopedTz;

// The occurrences of a span that the budget allows in full.
std::vector<Occurrence> listed(const Series& series, double from, double to) {
  auto found = expand(series, from, to);
  EXPECT_TRUE(found.has_value()) << series.rule;
  return found.value_or(std::vector<Occurrence>{});
}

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
  const auto found = listed(series, at("2026-03-01T00:00:00Z"), at("2026-05-01T00:00:00Z"));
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
  const auto found = listed(series, at("2026-11-01T00:00:00+01:00"), at("2026-12-01T00:00:00+01:00"));
  ASSERT_EQ(found.size(), 30u);
  EXPECT_EQ(texts(found, "Europe/Stockholm").front(), "2026-11-01T08:00:00+01:00");
  EXPECT_EQ(texts(found, "Europe/Stockholm").back(), "2026-11-30T08:00:00+01:00");
  // One that began before the span and still runs into it is found too.
  const auto long_one = stockholm("FREQ=DAILY", "2020-01-01T23:00:00+01:00", 2 * 3600);
  const auto night = listed(long_one, at("2026-11-02T00:30:00+01:00"), at("2026-11-02T01:00:00+01:00"));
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
      const auto a = listed(open, f, f + 62 * 86400);
      EXPECT_EQ(a, listed(counted, f, f + 62 * 86400)) << from;
      EXPECT_FALSE(a.empty() && std::string(rule) != "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29" &&
                   std::string(rule) != "FREQ=YEARLY")
          << from;
    }
  }
}

TEST(CalendarRecurrence, CountSplitsIntoItsTwoParts) {
  const auto series = stockholm("FREQ=DAILY;COUNT=10", "2026-11-01T09:00:00+01:00");
  const auto all = listed(series, series.start, series.start + 30 * 86400);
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
  EXPECT_EQ(listed(before, open.start, open.start + 60 * 86400).size(), 2u);
}

TEST(CalendarRecurrence, ExceptionsLeaveOneOccurrenceOut) {
  auto series = stockholm("FREQ=DAILY;COUNT=5", "2026-11-01T09:00:00+01:00");
  series.exceptions = {at("2026-11-03T09:00:00+01:00")};
  EXPECT_EQ(texts(listed(series, series.start, series.start + 10 * 86400), "Europe/Stockholm"),
            (std::vector<std::string>{"2026-11-01T09:00:00+01:00", "2026-11-02T09:00:00+01:00",
                                      "2026-11-04T09:00:00+01:00", "2026-11-05T09:00:00+01:00"}));
}

TEST(CalendarRecurrence, GapAndFoldTimesFollowOneRule) {
  // 02:30 does not exist on 2026-03-29 in Stockholm: it is read with the offset before the gap.
  const auto series = stockholm("FREQ=DAILY;COUNT=4", "2026-03-27T02:30:00+01:00", 1800);
  EXPECT_EQ(texts(listed(series, series.start, series.start + 5 * 86400), "Europe/Stockholm"),
            (std::vector<std::string>{"2026-03-27T02:30:00+01:00", "2026-03-28T02:30:00+01:00",
                                      "2026-03-29T03:30:00+02:00", "2026-03-30T02:30:00+02:00"}));
  // 02:30 happens twice on 2026-10-25: for days and the app's own clock times the first one
  // counts; as the desktop shows a clock time, the second.
  const auto zone = zone_of(std::string("Europe/Stockholm"));
  const double wall = at("2026-10-25T02:30:00Z");
  EXPECT_EQ(instant_of(zone, wall), at("2026-10-25T02:30:00+02:00"));
  EXPECT_EQ(instant_of(zone, at("2026-03-29T02:30:00Z")), at("2026-03-29T03:30:00+02:00"));
  struct Case {
    const char* zone;
    const char* wall;
    const char* shown;
  };
  const Case cases[] = {
      {"Europe/Stockholm", "2026-10-25T02:30:00Z", "2026-10-25T02:30:00+01:00"},
      {"Europe/Stockholm", "2026-10-25T01:59:00Z", "2026-10-25T01:59:00+02:00"},
      {"Europe/Stockholm", "2026-10-25T03:00:00Z", "2026-10-25T03:00:00+01:00"},
      {"Europe/Stockholm", "2026-03-29T02:30:00Z", "2026-03-29T03:30:00+02:00"},
      {"America/New_York", "2026-11-01T01:00:00Z", "2026-11-01T01:00:00-05:00"},
      {"America/New_York", "2026-11-01T00:59:00Z", "2026-11-01T00:59:00-04:00"},
      {"America/New_York", "2026-03-08T02:00:00Z", "2026-03-08T03:00:00-04:00"},
      {"Australia/Lord_Howe", "2026-04-05T01:45:00Z", "2026-04-05T01:45:00+10:30"},
      {"Australia/Lord_Howe", "2026-04-05T01:29:00Z", "2026-04-05T01:29:00+11:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown_instant_of(zone_of(std::string(c.zone)), at(c.wall)), at(c.shown)) << c.zone << " " << c.wall;
  // A daily 01:30 in New York meets the fold on 2026-11-01: that occurrence is the second 01:30,
  // as the desktop's calendar shows it; the first occurrence stays the series' own start.
  Series fold;
  fold.rule = "FREQ=DAILY;COUNT=3";
  fold.start = at("2026-10-31T01:30:00-04:00");
  fold.end = fold.start + 1800;
  fold.zone = "America/New_York";
  EXPECT_EQ(texts(listed(fold, fold.start, fold.start + 4 * 86400), "America/New_York"),
            (std::vector<std::string>{"2026-10-31T01:30:00-04:00", "2026-11-01T01:30:00-05:00",
                                      "2026-11-02T01:30:00-05:00"}));
  fold.start = at("2026-11-01T01:30:00-04:00");
  fold.end = fold.start + 1800;
  EXPECT_EQ(texts(listed(fold, fold.start, fold.start + 4 * 86400), "America/New_York"),
            (std::vector<std::string>{"2026-11-01T01:30:00-04:00", "2026-11-02T01:30:00-05:00",
                                      "2026-11-03T01:30:00-05:00"}));
}

TEST(CalendarRecurrence, AllDayAndFloatingSeriesUseTheLocalZone) {
  ScopedTz tz("Europe/Stockholm");
  Series days;
  days.rule = "FREQ=WEEKLY;UNTIL=20260406";
  days.all_day = true;
  days.zone = "America/New_York";  // ignored: all-day events float
  days.start = at("2026-03-23T00:00:00+01:00");
  days.end = at("2026-03-23T23:59:59+01:00");
  const auto found = listed(days, days.start, days.start + 40 * 86400);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].start, at("2026-03-30T00:00:00+02:00"));
  EXPECT_EQ(found[1].end, at("2026-03-30T23:59:59+02:00"));
  EXPECT_EQ(found[2].start, at("2026-04-06T00:00:00+02:00"));
}

TEST(CalendarRecurrence, RulesThatCannotBeReadLeaveTheFirstOccurrence) {
  for (const char* rule : {"", "FREQ=SOMETIMES", "COUNT=3", "FREQ=DAILY;INTERVAL=0", "garbage;;;"}) {
    EXPECT_FALSE(rule_parses(rule)) << rule;
    const auto series = stockholm(rule, "2026-11-01T09:00:00+01:00");
    EXPECT_EQ(listed(series, series.start - 10, series.start + 86400 * 10).size(), 1u) << rule;
    EXPECT_EQ(last_end(series), series.end) << rule;
  }
}

Series utc(const char* rule, const char* start, double length = 0) {
  Series series;
  series.rule = rule;
  series.start = at(start);
  series.end = series.start + length;
  series.zone = "UTC";
  return series;
}

// The starts of every `period` seconds from `first` that fall in [from, to).
std::vector<double> every(double first, double period, double from, double to, std::int64_t count = 0) {
  std::vector<double> out;
  for (std::int64_t n = 0; count == 0 || n < count; ++n) {
    const double t = first + static_cast<double>(n) * period;
    if (t >= to) break;
    if (t >= from) out.push_back(t);
  }
  return out;
}

std::vector<double> starts(const std::vector<Occurrence>& occurrences) {
  std::vector<double> out;
  for (const auto& o : occurrences) out.push_back(o.start);
  return out;
}

// Rules that repeat often and began long ago reach a short span years later without walking
// there, and give every occurrence in it.
TEST(CalendarRecurrence, FrequentRulesFromLongAgoListEveryOccurrenceInALaterSpan) {
  struct Case {
    const char* rule;
    const char* first;
    double period;
    std::int64_t count;  // 0: no end
  };
  const Case cases[] = {
      {"FREQ=MINUTELY", "2020-01-01T00:00:00Z", 60, 0},
      {"FREQ=SECONDLY;INTERVAL=7", "2020-01-01T00:00:03Z", 7, 0},
      {"FREQ=HOURLY;INTERVAL=5", "2019-03-04T05:06:07Z", 5 * 3600, 0},
      {"FREQ=MINUTELY;INTERVAL=13", "2020-02-29T23:59:00Z", 13 * 60, 0},
      {"FREQ=MINUTELY;COUNT=3000000", "2020-01-01T00:00:00Z", 60, 3000000},
      {"FREQ=SECONDLY;COUNT=200000000", "2020-01-01T00:00:00Z", 1, 200000000},
      {"FREQ=DAILY;INTERVAL=3", "2001-01-01T08:00:00Z", 3 * 86400, 0},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=1000", "2001-01-01T08:00:00Z", 14 * 86400, 1000},
  };
  const double from = at("2025-06-01T10:00:00Z");
  const double to = at("2025-06-01T11:00:00Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto series = utc(c.rule, c.first);
    const auto found = expand(series, from, to);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(starts(*found), every(series.start, c.period, from, to, c.count));
  }
  // A count that ended before the span leaves it empty, and that is the whole answer.
  const auto ended = expand(utc("FREQ=MINUTELY;COUNT=1000", "2020-01-01T00:00:00Z"), from, to);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->empty());
  const auto whole_days = expand(utc("FREQ=DAILY;INTERVAL=3", "2001-01-01T08:00:00Z"), at("2025-06-01T00:00:00Z"),
                                 at("2025-07-01T00:00:00Z"));
  ASSERT_TRUE(whole_days.has_value());
  EXPECT_EQ(whole_days->size(), 10u);
}

// Rules with BY parts keep their period; started a whole number of periods later, libical gives
// the same occurrences as walking from the first.
TEST(CalendarRecurrence, FrequentRulesWithByPartsMatchTheirWalkFromTheStart) {
  const char* rules[] = {
      "FREQ=HOURLY;BYMINUTE=0,30",
      "FREQ=HOURLY;INTERVAL=7;BYMINUTE=0",
      "FREQ=MINUTELY;INTERVAL=5;BYHOUR=9,10",
      "FREQ=MINUTELY;BYDAY=SU;BYHOUR=10",
  };
  const double from = at("2024-03-03T09:00:00Z");
  const double to = at("2024-03-03T12:00:00Z");
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const auto open = utc(rule, "2023-12-31T10:00:00Z");
    const auto counted = utc((std::string(rule) + ";COUNT=90000").c_str(), "2023-12-31T10:00:00Z");
    const auto a = expand(open, from, to);
    const auto b = expand(counted, from, to);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_FALSE(a->empty());
    EXPECT_EQ(*a, *b);
  }
  // Without BY parts the same rule is worked out apart from libical: both agree.
  const auto plain = expand(utc("FREQ=HOURLY;INTERVAL=7", "2023-12-31T10:00:00Z"), from - 86400, to);
  const auto walked = expand(utc("FREQ=HOURLY;INTERVAL=7;BYMINUTE=0", "2023-12-31T10:00:00Z"), from - 86400, to);
  ASSERT_TRUE(plain.has_value() && walked.has_value());
  EXPECT_EQ(*plain, *walked);
}

// Rules whose BY parts only pick seconds, minutes, hours or weekdays repeat after a fixed span. A
// listing long after the first occurrence starts there instead of walking, with or without a
// count, and gives, numbers and splits what the walk from the first occurrence gives.
TEST(CalendarRecurrence, RulesThatRepeatAfterAFixedSpanAnswerLaterSpansAsTheirWalkDoes) {
  struct Case {
    const char* rule;
    int later;  // days from the first occurrence to the listed morning
  };
  const Case cases[] = {
      {"FREQ=SECONDLY;BYSECOND=0", 2},
      {"FREQ=SECONDLY;INTERVAL=7;BYMINUTE=5,6", 2},
      {"FREQ=MINUTELY;BYSECOND=0,30", 2},
      {"FREQ=MINUTELY;INTERVAL=7;BYMINUTE=0,30", 2},
      {"FREQ=MINUTELY;INTERVAL=5;BYHOUR=9,10", 4},
      {"FREQ=HOURLY;INTERVAL=5;BYMINUTE=0,20;BYSECOND=10", 4},
      {"FREQ=MINUTELY;INTERVAL=13;BYDAY=SA;BYHOUR=10", 201},
      {"FREQ=DAILY;BYHOUR=9,10,11;BYMINUTE=0,15,30,45", 4},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=SA,SU;BYHOUR=9,11", 47},
  };
  const char* first = "2024-01-01T10:00:15Z";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const double from = at("2024-01-01T09:00:00Z") + c.later * 86400.0;
    const double to = from + 3 * 3600;
    const auto open = utc(c.rule, first, 60);
    // The walk from the first occurrence: every occurrence up to the span, numbered.
    const auto walked = expand(open, open.start, to);
    ASSERT_TRUE(walked.has_value());
    std::vector<Occurrence> expected;
    std::int64_t before = 0;
    for (const auto& o : *walked) (o.end > from ? expected.push_back(o) : void(++before));
    ASSERT_GE(expected.size(), 2u);
    // The series' own start is an occurrence even where the rule would not give it; the rule's
    // count leaves it out then.
    const std::string rule(c.rule);
    if (listed(utc((rule + ";COUNT=1").c_str(), first, 60), open.start, to).size() == 2) --before;
    EXPECT_EQ(listed(open, from, to), expected);

    const auto endless_count = utc((rule + ";COUNT=100000000").c_str(), first, 60);
    EXPECT_EQ(listed(endless_count, from, to), expected);
    // A count that ends inside the span: its last two occurrences there.
    const auto two_more = utc((rule + ";COUNT=" + std::to_string(before + 2)).c_str(), first, 60);
    EXPECT_EQ(listed(two_more, from, to), std::vector<Occurrence>(expected.begin(), expected.begin() + 2));
    const auto last = last_end(two_more);
    ASSERT_TRUE(last.has_value());
    EXPECT_GE(*last, expected[1].end);
    // Cut at the span's first occurrence, the part before counts the ones before it.
    const auto cut = split(endless_count, expected.front().start);
    ASSERT_TRUE(cut.has_value());
    EXPECT_NE(cut->before.find("COUNT=" + std::to_string(before) + ";"), std::string::npos)
        << cut->before << " " << before;
  }
}

// Rules more frequent than daily that keep only some months or days of the month are listed day
// by day, however far apart the days kept lie; with a count, the occurrences before the span are
// counted as a walk from the first one counts them. Each rule here only leaves times out (in steps
// that fit the hour, where libical keeps the rule's phase), so the expected occurrences are every
// step from the first that the test's own filter keeps.
TEST(CalendarRecurrence, FrequentRulesThatKeepSomeDaysListCountAndSplitThoseDays) {
  struct Case {
    const char* rule;
    double step;
    bool (*kept)(const std::tm&);
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"FREQ=MINUTELY;INTERVAL=7;BYMONTHDAY=1,15", 420,
       [](const std::tm& t) { return t.tm_mday == 1 || t.tm_mday == 15; }, "2024-03-15T09:00:00Z",
       "2024-03-15T12:00:00Z"},
      {"FREQ=HOURLY;INTERVAL=5;BYMONTH=2,4;BYMONTHDAY=29,30", 18000,
       [](const std::tm& t) { return (t.tm_mon == 1 || t.tm_mon == 3) && (t.tm_mday == 29 || t.tm_mday == 30); },
       "2024-04-29T12:00:00Z", "2024-05-01T00:00:00Z"},
      {"FREQ=SECONDLY;INTERVAL=30;BYMONTHDAY=20;BYDAY=TU,WE;BYMINUTE=0", 30,
       [](const std::tm& t) { return t.tm_mday == 20 && (t.tm_wday == 2 || t.tm_wday == 3) && t.tm_min == 0; },
       "2024-03-19T00:00:00Z", "2024-03-22T00:00:00Z"},
      // Seven hours do not fit a day: the days kept are looked at one by one.
      {"FREQ=HOURLY;INTERVAL=7;BYMONTH=1", 7 * 3600, [](const std::tm& t) { return t.tm_mon == 0; },
       "2024-01-31T00:00:00Z", "2024-02-01T00:00:00Z"},
  };
  const char* first = "2024-01-10T10:00:15Z";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const double from = at(c.from), to = at(c.to);
    std::vector<Occurrence> expected;
    std::int64_t before = 0;
    for (double t = at(first); t < to; t += c.step) {
      const std::time_t whole = static_cast<std::time_t>(t);
      std::tm parts{};
      gmtime_r(&whole, &parts);
      if (!c.kept(parts)) continue;
      (t + 60 > from ? expected.push_back({t, t + 60}) : void(++before));
    }
    ASSERT_GE(expected.size(), 2u);
    const std::string rule(c.rule);
    EXPECT_EQ(listed(utc(c.rule, first, 60), from, to), expected);
    const auto endless_count = utc((rule + ";COUNT=100000000").c_str(), first, 60);
    EXPECT_EQ(listed(endless_count, from, to), expected);
    const auto two_more = utc((rule + ";COUNT=" + std::to_string(before + 2)).c_str(), first, 60);
    EXPECT_EQ(listed(two_more, from, to), std::vector<Occurrence>(expected.begin(), expected.begin() + 2));
    const auto cut = split(endless_count, expected.front().start);
    ASSERT_TRUE(cut.has_value());
    EXPECT_NE(cut->before.find("COUNT=" + std::to_string(before) + ";"), std::string::npos)
        << cut->before << " " << before;
  }
  // Every second of a leap day, years after the first, counted or not; none in a month between.
  const double leap_day = at("2028-02-29T09:00:00Z");
  for (const char* rule :
       {"FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;COUNT=100000"}) {
    SCOPED_TRACE(rule);
    const auto leap_seconds = utc(rule, "2025-01-01T00:00:00Z");
    EXPECT_EQ(starts(listed(leap_seconds, leap_day, leap_day + 3600)), every(leap_day, 1, leap_day, leap_day + 3600));
    const double march = at("2026-03-01T00:00:00Z");
    EXPECT_TRUE(listed(leap_seconds, march, march + 31 * 86400).empty());
  }
  // The count ends inside the day: 86,400 on the first leap day, 36,000 on the next.
  const auto ten_hours = utc("FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;COUNT=122400", "2028-01-01T00:00:00Z");
  EXPECT_EQ(listed(ten_hours, at("2032-02-29T09:59:58Z"), at("2032-02-29T10:00:02Z")).size(), 2u);
}

// Months and days of the month that never meet give no occurrence beside the series' own start,
// as libical finds after a search through centuries; here at once. Ones that meet in some years
// only are kept.
TEST(CalendarRecurrence, DaysOfTheMonthThatNeverComeAreKnownAtOnce) {
  const double from = at("2024-01-02T00:00:00Z");
  const double to = at("2029-01-01T00:00:00Z");
  for (const char* rule : {"FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30,31", "FREQ=YEARLY;BYMONTH=4,6;BYMONTHDAY=31;COUNT=3",
                           "FREQ=SECONDLY;BYMONTH=11;BYMONTHDAY=-31", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=31;COUNT=5",
                           // libical keeps no day counted from the end in these
                           "FREQ=DAILY;BYMONTHDAY=-1", "FREQ=MINUTELY;BYMONTHDAY=-1,-2;COUNT=9"}) {
    SCOPED_TRACE(rule);
    const auto series = utc(rule, "2024-01-01T10:00:00Z", 60);
    EXPECT_TRUE(listed(series, from, to).empty());
    EXPECT_EQ(starts(listed(series, series.start, series.start + 3600)), std::vector<double>{series.start});
  }
  const auto leap = listed(utc("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "2024-01-01T10:00:00Z", 60), from, to);
  EXPECT_EQ(texts(leap, "UTC"), (std::vector<std::string>{"2024-02-29T10:00:00+00:00", "2028-02-29T10:00:00+00:00"}));
}

// A listing never answers part of a span: too many occurrences, or a walk too long to finish,
// stop it with a reason, at once.
TEST(CalendarRecurrence, ListingsThatWouldNotEndStopWithAReason) {
  const double from = at("2025-01-01T00:00:00Z");
  const double four_years = 4 * 365.25 * 86400;
  EXPECT_EQ(expand(utc("FREQ=SECONDLY", "2025-01-01T00:00:00Z"), from, from + four_years).error(), Stop::too_many);
  // One budget shared by many series: each fits alone, together they do not.
  Budget budget;
  std::optional<Stop> stopped;
  for (int i = 0; i < 16 && !stopped; ++i) {
    auto found = expand(utc("FREQ=MINUTELY", "2025-01-01T00:00:00Z"), from, from + 10 * 86400, budget);
    if (!found) stopped = found.error();
  }
  EXPECT_EQ(stopped, Stop::too_many);
  // A count whose BY parts pick days counted from both ends of the month is walked from the first
  // occurrence: five years of minutes are too long.
  EXPECT_EQ(
      expand(utc("FREQ=MINUTELY;BYMONTHDAY=1,-1;COUNT=100000000", "2020-01-01T00:00:00Z"), from, from + 3600).error(),
      Stop::too_long);
  // One that repeats after a fixed span (a minute here) starts at the span instead.
  const auto minutes =
      expand(utc("FREQ=SECONDLY;BYSECOND=0;COUNT=100000000", "2020-01-01T00:00:00Z"), from, from + 3600);
  ASSERT_TRUE(minutes.has_value());
  EXPECT_EQ(starts(*minutes), every(from, 60, from, from + 3600));
  // BY parts that leave whole periods out are walked from the first occurrence, to the end.
  const auto nine = expand(utc("FREQ=MINUTELY;BYHOUR=9", "2020-01-01T09:00:00Z"), from + 9 * 3600, from + 10 * 3600);
  ASSERT_TRUE(nine.has_value());
  EXPECT_EQ(nine->size(), 60u);
  EXPECT_EQ(text_of(Stop::too_many), "That span holds too many events to list; ask for a shorter one.");
}

// Weeks of the year belong to yearly rules, and libical walks no other rule that names them: such
// a series is its first occurrence alone, as the desktop's calendar library lists it.
TEST(CalendarRecurrence, RulesLibicalWillNotWalkLeaveTheFirstOccurrence) {
  const double from = at("2026-01-01T00:00:00Z"), to = at("2026-06-01T00:00:00Z");
  for (const char* rule : {"FREQ=HOURLY;BYWEEKNO=20", "FREQ=MINUTELY;BYWEEKNO=20;BYHOUR=9", "FREQ=DAILY;BYWEEKNO=20",
                           "FREQ=WEEKLY;BYWEEKNO=20", "FREQ=MONTHLY;BYWEEKNO=20", "FREQ=HOURLY;BYWEEKNO=20;COUNT=5"}) {
    SCOPED_TRACE(rule);
    const Series series = utc(rule, "2026-01-01T09:00:00Z");
    EXPECT_EQ(starts(listed(series, from, to)), std::vector<double>{series.start});
    EXPECT_EQ(last_end(series), series.end);
  }
  // The yearly one is walked.
  const auto yearly = expand(utc("FREQ=YEARLY;BYWEEKNO=20", "2026-01-01T09:00:00Z"), from, to);
  ASSERT_TRUE(yearly.has_value());
  EXPECT_EQ(starts(*yearly), (std::vector<double>{at("2026-01-01T09:00:00Z"), at("2026-05-12T09:00:00Z")}));
}

// A series that starts at a fraction of a second keeps that fraction in every occurrence, so its
// occurrence ids round as the rule's starts do.
TEST(CalendarRecurrence, AFractionalStartIsKeptInEveryOccurrence) {
  for (const char* rule : {"FREQ=DAILY;COUNT=3", "FREQ=WEEKLY;BYDAY=TH,FR;COUNT=3", "FREQ=HOURLY;BYMINUTE=0;COUNT=3"}) {
    SCOPED_TRACE(rule);
    Series series = utc(rule, "1970-01-01T00:00:00Z", 60);
    series.start = 12.5;
    series.end = 72.5;
    const auto found = expand(series, 0, 30 * 86400);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ(found->front().start, 12.5);
    EXPECT_EQ(found->front().end, 72.5);
    for (const auto& o : *found) EXPECT_EQ(o.start - std::floor(o.start), 0.5);
  }
}

}  // namespace
