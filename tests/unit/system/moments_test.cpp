/*
 * Pins down how texts become moments and how moments become texts, with and without a time zone. A
 * Moment holds either a Day or a double that counts seconds from 1970 in UTC, and the tests cover
 * both kinds. Cases sit in tables walked by a loop, under a trace that names the failing row. The
 * zone tests take an offset from a named zone at an instant and pass it with that same instant to
 * iso_time, so a wrong offset shows as a wrong local time.
 */
#include "system/moments.hpp"
#include "system/local_time.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace system_requests;
using moments::Day;
using moments::Moment;

TEST(ParseMoment, ReadsTimesWithOffsetsAndPlainDays) {
  struct Case {
    const char* text;
    // Nothing here means that the text must be refused, with the error checked below.
    std::optional<Moment> moment;
  };
  // The fraction is cut to milliseconds, not rounded: .1239 reads as .123, where rounding would
  // give .124. Three rows name one instant through different offsets: 09:00 at +01:00, 08:00Z and
  // 03:30 at -04:30 are all 1794297600.
  const Case cases[] = {
      {"2026-11-10", Moment(Day{2026, 11, 10})},
      {"2024-02-29", Moment(Day{2024, 2, 29})},
      {"2026-11-10T09:00:00+01:00", Moment(1794297600.0)},
      {"2026-11-10T08:00:00Z", Moment(1794297600.0)},
      {"2026-11-10T03:30:00-04:30", Moment(1794297600.0)},
      {"2026-11-10T08:00:00.1239Z", Moment(1794297600.123)},
      {"1969-12-31T23:59:59Z", Moment(-1.0)},
      {"2026-11-10T09:00:00", std::nullopt},        // no offset
      {"2026-11-10t09:00:00+01:00", std::nullopt},  // read as a date
      {"2026-11-10T25:00:00Z", std::nullopt},
      {"2026-11-10T09:00:00+01:00 ", std::nullopt},
      {"2025-02-29", std::nullopt},
      {"32767-12-31", Moment(Day{32767, 12, 31})},
      {"39399-9-1", std::nullopt},  // beyond the calendar: must not wrap round to another year
      {" 2026-11-10", std::nullopt},
      {"2026-11-10x", std::nullopt},
      {"", std::nullopt},
      {"T", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = moments::parse_moment(c.text);
    if (c.moment) {
      // The error is streamed when the check fails, so it is not asked of a read that succeeded. A
      // failed ASSERT also leaves the test, and the later rows are not run.
      ASSERT_TRUE(read.has_value()) << read.error();
      // Seconds are compared within a few units in the last place, as .123 has no exact double; a
      // Day is compared exactly.
      if (auto* t = std::get_if<double>(&*c.moment))
        EXPECT_DOUBLE_EQ(std::get<double>(*read), *t);
      else
        EXPECT_EQ(*read, *c.moment);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), "\"" + std::string(c.text) +
                                  "\" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, "
                                  "such as 2026-11-10.");
    }
  }
}

TEST(IsoTexts, RoundAndWriteTheOffset) {
  EXPECT_EQ(moments::iso_time(3600, 1794297600.5), "2026-11-10T09:00:01+01:00");
  EXPECT_EQ(moments::iso_time(3600, 1794297600.49), "2026-11-10T09:00:00+01:00");
  EXPECT_EQ(moments::iso_time(0, 1794297600), "2026-11-10T08:00:00+00:00");
  // -16200 seconds is 4 h 30 min behind UTC, so 08:00 becomes 03:30.
  EXPECT_EQ(moments::iso_time(-16200, 1794297600), "2026-11-10T03:30:00-04:30");
  EXPECT_EQ(moments::iso_time(0, -0.5), "1969-12-31T23:59:59+00:00");  // halves round away from zero
  EXPECT_EQ(moments::iso_time(0, -1.5), "1969-12-31T23:59:58+00:00");
  // The instant is 23:00 UTC on the 10th, and one hour of offset carries it to midnight on the
  // 11th: the date has to be taken after the offset is added.
  EXPECT_EQ(moments::iso_date(3600, 1794351600), "2026-11-11");
  EXPECT_EQ(moments::iso_date(0, 1794351600), "2026-11-10");
  // An offset of a whole day, either way, gives an empty text.
  EXPECT_EQ(moments::iso_date(86400, 0), "");
  EXPECT_EQ(moments::iso_time(-86400, 0), "");
  // The clock time uses the whole offset, 23:59:59, but the written offset has no seconds, so this
  // text read back would give 59 and not 0.
  EXPECT_EQ(moments::iso_time(86399, 0), "1970-01-01T23:59:59+23:59");
  EXPECT_EQ(moments::iso_time(0, 1e18), "");
  // Ordered comparisons with a NaN are false, so a range check must be phrased to turn it away.
  EXPECT_EQ(moments::iso_time(0, std::nan("")), "");
}

// Texts are written for the years 1 to 9999 as seen at the offset, whatever the UTC date is.
TEST(IsoTexts, TheCalendarsEndsAreTheLocalDatesOnes) {
  constexpr double year1 = -62135596800;      // 0001-01-01T00:00:00Z
  constexpr double year10000 = 253402300800;  // 10000-01-01T00:00:00Z
  struct Case {
    std::int32_t offset;
    double seconds;
    const char* time;
  };
  // The limit applies to the seconds plus the offset. At -3600, year1 + 3599 is one second before
  // year 1 locally and gives nothing, while year10000 is still 23:00 on 9999-12-31 and is written.
  // The last two rows fit no 64-bit integer, and converting them would be undefined, so they must
  // be turned away as doubles.
  const Case cases[] = {
      {0, year1, "0001-01-01T00:00:00+00:00"},
      {0, year1 - 1, ""},
      {3600, year1 - 3600, "0001-01-01T00:00:00+01:00"},
      {-3600, year1 + 3599, ""},
      {86399, year1 - 86399, "0001-01-01T00:00:00+23:59"},
      {86399, year1 - 86400, ""},
      {0, year10000 - 1, "9999-12-31T23:59:59+00:00"},
      {0, year10000, ""},
      {3600, year10000 - 3601, "9999-12-31T23:59:59+01:00"},
      {-3600, year10000, "9999-12-31T23:00:00-01:00"},
      {-86399, year10000 + 86398, "9999-12-31T23:59:59-23:59"},
      {-86399, year10000 + 86399, ""},
      {-86399, year10000 + 86400, ""},
      {0, -1e300, ""},
      {0, INFINITY, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << std::fixed << c.seconds);
    EXPECT_EQ(moments::iso_time(c.offset, c.seconds), c.time);
    // The date is the first ten characters of the time, and both are empty for the same inputs.
    EXPECT_EQ(moments::iso_date(c.offset, c.seconds),
              std::string(c.time).substr(0, std::string(c.time).empty() ? 0 : 10));
  }
  // Read back at the ends of the calendar with the widest offsets.
  EXPECT_EQ(moments::parse_moment("0001-01-01T00:00:00+23:59").value(), Moment(year1 - 86340));
  // The offset moves the instant by 23 * 3600 + 59 * 60 = 86340 seconds, here into the UTC year
  // 10000.
  EXPECT_EQ(moments::parse_moment("9999-12-31T23:59:59-23:59").value(), Moment(year10000 - 1 + 86340));
  // Year 0 can be read, though iso_time writes nothing before year 1. It counts as a leap year,
  // hence 366 days.
  EXPECT_EQ(moments::parse_moment("0000-01-01T00:00:00Z").value(), Moment(year1 - 366 * 86400.0));
}

// Stockholm moves from +01:00 to +02:00 at 01:00 UTC on 2026-03-29 and back at 01:00 UTC on
// 2026-10-25.
// A second count is its day and time of day, the day taken towards the past before 1970.
TEST(DayAndTime, SecondsSplitIntoTheirDayAndTimeOfDayAndBack) {
  using moments::DayAndTime;
  struct Case {
    std::int64_t seconds;
    DayAndTime at;
  };
  // The split rounds down, not towards zero: -1 is the day before 1970 with 86399 seconds gone,
  // and -86400 is exactly that day's midnight.
  const Case cases[] = {
      {0, {Day{1970, 1, 1}, {0, 0, 0}}},
      {59, {Day{1970, 1, 1}, {0, 0, 59}}},
      {86399, {Day{1970, 1, 1}, {23, 59, 59}}},
      {86400, {Day{1970, 1, 2}, {0, 0, 0}}},
      {-1, {Day{1969, 12, 31}, {23, 59, 59}}},
      {-60, {Day{1969, 12, 31}, {23, 59, 0}}},
      {-86399, {Day{1969, 12, 31}, {0, 0, 1}}},
      {-86400, {Day{1969, 12, 31}, {0, 0, 0}}},
      {-86401, {Day{1969, 12, 30}, {23, 59, 59}}},
      {951782400 + 45296, {Day{2000, 2, 29}, {12, 34, 56}}},
      {1794297600, {Day{2026, 11, 10}, {8, 0, 0}}},
      {-62135596800, {Day{1, 1, 1}, {0, 0, 0}}},
      {-62135596801, {Day{0, 12, 31}, {23, 59, 59}}},
      {253402300799, {Day{9999, 12, 31}, {23, 59, 59}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(moments::day_and_time_of(c.seconds), c.at);
    EXPECT_EQ(moments::seconds_of(c.at), c.seconds);
  }
  // A leap second as read from outside is the first second of the next minute.
  EXPECT_EQ(moments::seconds_of({Day{2016, 12, 31}, {23, 59, 60}}), moments::seconds_of({Day{2017, 1, 1}, {0, 0, 0}}));
}

TEST(LocalTime, OffsetsFollowTheZoneAcrossDaylightSavingChanges) {
  auto zone = local_time::Zone::named("Europe/Stockholm");
  ASSERT_TRUE(zone.has_value());
  // Here the local clock jumps from 01:59:59 to 03:00:00, so an offset looked up one second off
  // gives a wrong hour.
  const double spring = 1774746000;  // 2026-03-29T01:00:00Z
  EXPECT_EQ(moments::iso_time(zone->offset_at(spring - 1), spring - 1), "2026-03-29T01:59:59+01:00");
  EXPECT_EQ(moments::iso_time(zone->offset_at(spring), spring), "2026-03-29T03:00:00+02:00");
  // The hour from 02:00 comes twice this night, and the offset is what tells the two apart.
  const double autumn = 1792890000;  // 2026-10-25T01:00:00Z
  EXPECT_EQ(moments::iso_time(zone->offset_at(autumn - 1), autumn - 1), "2026-10-25T02:59:59+02:00");
  EXPECT_EQ(moments::iso_time(zone->offset_at(autumn), autumn), "2026-10-25T02:00:00+01:00");
}

TEST(LocalTime, DaysStartAtTheirOwnLocalMidnight) {
  auto stockholm = local_time::Zone::named("Europe/Stockholm");
  ASSERT_TRUE(stockholm.has_value());
  // Midnight on the day summer time starts is still +01:00, though noon is +02:00.
  EXPECT_EQ(stockholm->seconds_of(Moment(Day{2026, 3, 29})), 1774738800.0);   // 2026-03-28T23:00:00Z
  // This is 82800 seconds after the midnight before, as the day of the change has 23 hours; adding
  // 86400 would land at 01:00.
  EXPECT_EQ(stockholm->seconds_of(Moment(Day{2026, 3, 30})), 1774821600.0);   // 2026-03-29T22:00:00Z
  EXPECT_EQ(stockholm->seconds_of(Moment(Day{2026, 10, 25})), 1792879200.0);  // 2026-10-24T22:00:00Z
  // A moment that is already a second count passes through unchanged, fraction included.
  EXPECT_EQ(stockholm->seconds_of(Moment(12.5)), 12.5);

  // Far east of UTC the day begins on the calendar day before in UTC.
  auto auckland = local_time::Zone::named("Pacific/Auckland");
  ASSERT_TRUE(auckland.has_value());
  const double midnight = auckland->seconds_of(Moment(Day{2026, 4, 5}));  // summer time ends that day
  EXPECT_EQ(moments::iso_time(auckland->offset_at(midnight), midnight), "2026-04-05T00:00:00+13:00");

  EXPECT_FALSE(local_time::Zone::named("Nowhere/Atlantis").has_value());
}

}  // namespace
