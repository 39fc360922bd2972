// A series' occurrences as the app works them out, against the desktop's calendar library
// expanding the same component (what every other calendar program on this computer shows): real
// files other programs wrote, the forms they write repeats in, and rules made at random.

#include "support/calendar_library.hpp"
#include "support/scoped_tz.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/recurrence.hpp"
#include "system/local_time.hpp"
#include "system/moments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

using namespace system_requests;
using namespace system_requests::calendar;
using testsupport::ScopedTz;
using testsupport::calendar_library::Instance;

double at(const char* text) { return std::get<double>(moments::parse_moment(text).value()); }

// The occurrences the app lists of the series in `text` over [from, to).
std::vector<Instance> ours(const std::string& text, double from, double to) {
  auto event = icalendar::event_of(text, "calendar");
  EXPECT_TRUE(event.has_value()) << text;
  if (!event) return {};
  std::vector<Instance> out;
  if (!event->repeats()) {
    out.push_back({event->start, event->all_day ? event->end + 1 : event->end, event->all_day});
    return out;
  }
  auto found = recurrence::expand(event->series(), from, to);
  EXPECT_TRUE(found.has_value()) << text;
  for (const auto& o : found.value_or(std::vector<recurrence::Occurrence>{}))
    out.push_back({o.start, event->all_day ? o.end + 1 : o.end, event->all_day});
  return out;
}

// Whether a time lies within three hours of a clock change in a zone: the app reads a clock time
// the change skips as the time after the gap; libical keeps the later hour for the rest of the
// series (see CalendarRecurrence.GapAndFoldTimesFollowOneRule).
bool near_clock_change(double t, const std::vector<std::string>& zones) {
  for (const auto& name : zones)
    if (auto zone = local_time::Zone::named(name);
        zone && zone->offset_at(t - 3 * 3600) != zone->offset_at(t + 3 * 3600))
      return true;
  return false;
}

// Both, each kept to the occurrences that start well inside the span: what either does at the
// span's edges is its own affair. With `zones`, occurrences near their clock changes are left out.
void expect_same(const std::string& text, double from, double to, const std::vector<std::string>& zones = {}) {
  const auto inside = [&](std::vector<Instance> list) {
    std::erase_if(list, [&](const Instance& i) {
      return i.start < from + 2 * 86400 || i.start >= to - 2 * 86400 || near_clock_change(i.start, zones) ||
             near_clock_change(i.end, zones);
    });
    return list;
  };
  const auto library =
      testsupport::calendar_library::texts(inside(testsupport::calendar_library::instances(text, from, to)));
  const auto app = testsupport::calendar_library::texts(inside(ours(text, from, to)));
  if (app == library) return;
  std::string only_app, only_library;
  for (const auto& one : app)
    if (std::find(library.begin(), library.end(), one) == library.end()) only_app += "  " + one + "\n";
  for (const auto& one : library)
    if (std::find(app.begin(), app.end(), one) == app.end()) only_library += "  " + one + "\n";
  ADD_FAILURE() << "the app alone:\n" << only_app << "the library alone:\n" << only_library << text;
}

std::string vevent(const std::string& lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:one\r\nDTSTAMP:20200101T000000Z\r\n" + lines +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The forms other programs write a series in, each as the library reads it.
TEST(CalendarLibrary, EveryFormOfRepeatingIsReadAsTheLibraryReadsIt) {
  const char* cases[] = {
      // Dates of its own, alone and beside a rule, as days, times and periods.
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RDATE;VALUE=PERIOD:20200115T080000Z/20200115T120000Z\r\nRDATE;VALUE=PERIOD:20200116T080000Z/PT30M\r\n"
      "RDATE;TZID=Europe/Berlin:20200125T090000,20200126T090000\r\nRDATE:20200201T120000Z\r\n",
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=4\r\nRDATE;TZID=Europe/Berlin:20200117T090000\r\nRDATE:20200118T101500Z\r\n",
      "DTSTART;VALUE=DATE:20200110\r\nDTEND;VALUE=DATE:20200111\r\nRDATE;VALUE=DATE:20200120,20200125\r\n",
      "DTSTART:20200110T090000\r\nDURATION:PT45M\r\nRDATE:20200111T090000,20200112T100000\r\n",
      // More than one rule, and a rule taking occurrences out.
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=6\r\nRRULE:FREQ=MONTHLY;COUNT=4;BYDAY=2MO\r\n",
      "DTSTART;TZID=America/New_York:20200101T180000\r\nDTEND;TZID=America/New_York:20200101T190000\r\n"
      "RRULE:FREQ=DAILY;COUNT=40\r\nEXRULE:FREQ=WEEKLY;BYDAY=SA,SU\r\n",
      // Ends: before the start, as a day on a timed series, a UTC time on an all-day one.
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RRULE:FREQ=DAILY;UNTIL=20200105T000000Z\r\n",
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RRULE:FREQ=DAILY;UNTIL=20200114\r\n",
      "DTSTART;VALUE=DATE:20200110\r\nDTEND;VALUE=DATE:20200111\r\nRRULE:FREQ=DAILY;UNTIL=20200113T230000Z\r\n",
      "DTSTART;VALUE=DATE:20200110\r\nDTEND;VALUE=DATE:20200111\r\nRRULE:FREQ=DAILY;UNTIL=20200114T000000Z\r\n",
      "DTSTART;VALUE=DATE:20200110\r\nDTEND;VALUE=DATE:20200111\r\nRRULE:FREQ=WEEKLY;UNTIL=20200131\r\n",
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RRULE:FREQ=DAILY;UNTIL=20200114T090000\r\n",
      // Exceptions as UTC, zoned and floating times, and as days of an all-day series.
      "DTSTART;TZID=Europe/Berlin:20200110T090000\r\nDTEND;TZID=Europe/Berlin:20200110T100000\r\n"
      "RRULE:FREQ=DAILY;COUNT=10\r\nEXDATE:20200111T080000Z\r\nEXDATE;TZID=Europe/Berlin:20200113T090000\r\n"
      "EXDATE:20200115T090000,20200116T090000\r\n",
      "DTSTART;VALUE=DATE:20200110\r\nDTEND;VALUE=DATE:20200111\r\nRRULE:FREQ=DAILY;COUNT=10\r\n"
      "EXDATE;VALUE=DATE:20200112,20200114\r\n",
      // An all-day event that ends on the day it starts lasts that day; one with no end, too.
      "DTSTART;VALUE=DATE:20200110\r\nDTEND;VALUE=DATE:20200110\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
      "DTSTART;VALUE=DATE:20200110\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n",
      // A start the rule would not give is the first occurrence all the same.
      "DTSTART;TZID=Europe/Berlin:20200108T090000\r\nDTEND;TZID=Europe/Berlin:20200108T100000\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=3;BYDAY=MO\r\n",
      "DTSTART;TZID=Europe/Berlin:20200101T090000\r\nDTEND;TZID=Europe/Berlin:20200101T100000\r\n"
      "RRULE:FREQ=MONTHLY;COUNT=6;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\r\n",
      // Another calendar system's rule.
      "DTSTART;VALUE=DATE:20200125\r\nRRULE:RSCALE=CHINESE;FREQ=YEARLY;COUNT=3\r\n",
      "DTSTART;VALUE=DATE:20200131\r\nRRULE:RSCALE=GREGORIAN;FREQ=MONTHLY;SKIP=FORWARD;COUNT=4\r\n",
      // A rule libical will not walk leaves its first occurrence.
      "DTSTART:20200110T090000Z\r\nDTEND:20200110T100000Z\r\nRRULE:FREQ=DAILY;BYWEEKNO=20\r\n",
  };
  for (const char* zone : {"Europe/Stockholm", "America/New_York"}) {
    SCOPED_TRACE(zone);
    ScopedTz local(zone);
    for (const char* lines : cases) expect_same(vevent(lines), at("2019-12-01T00:00:00Z"), at("2021-06-01T00:00:00Z"));
  }
}

// Real calendars other programs wrote (see tests/data/calendars/README.md): each series there
// gives what the library gives, but for the files where the library reads a day taken out by its
// date in UTC or has no definition of a Windows zone (see the tests below).
TEST(CalendarLibrary, FilesOtherProgramsWroteGiveTheLibrarysOccurrences) {
  const auto& read_otherwise = testsupport::calendar_library::read_otherwise;
  for (const char* zone : {"Europe/Stockholm", "America/New_York"}) {
    ScopedTz local(zone);
    std::size_t series = 0;
    for (const auto& file : testsupport::calendar_library::corpus()) {
      SCOPED_TRACE(file.path);
      for (const auto& master : testsupport::calendar_library::masters(file.text)) {
        ++series;
        if (std::any_of(std::begin(read_otherwise), std::end(read_otherwise),
                        [&](const auto& one) { return file.path == one.file; }))
          continue;
        const auto span = testsupport::calendar_library::span_of(master);
        expect_same(master, span.first, span.second);
      }
    }
    EXPECT_GT(series, 80u);
  }
}

// A day taken out of a timed series is that series' day where the series is: at 21:00 in New York,
// 3 January is the 21:00 of 3 January, as the person who took it out meant; the library takes out
// the occurrence whose time is 3 January in UTC, the evening before.
TEST(CalendarLibrary, ADayTakenOutOfATimedSeriesIsItsOwnDay) {
  const std::string text = vevent(
      "DTSTART;TZID=America/New_York:20240101T210000\r\nDTEND;TZID=America/New_York:20240101T213000\r\n"
      "RRULE:FREQ=DAILY;COUNT=5\r\nEXDATE;VALUE=DATE:20240103\r\n");
  for (const char* zone : {"Europe/Stockholm", "America/New_York"}) {
    ScopedTz local(zone);
    const double from = at("2023-12-01T00:00:00Z"), to = at("2024-02-01T00:00:00Z");
    const auto starts = [](const std::vector<Instance>& list) {
      std::vector<double> out;
      for (const auto& i : list) out.push_back(i.start);
      return out;
    };
    const std::vector<double> every_evening{at("2024-01-01T21:00:00-05:00"), at("2024-01-02T21:00:00-05:00"),
                                            at("2024-01-03T21:00:00-05:00"), at("2024-01-04T21:00:00-05:00"),
                                            at("2024-01-05T21:00:00-05:00")};
    auto without = [&](std::size_t i) {
      auto out = every_evening;
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
      return out;
    };
    EXPECT_EQ(starts(ours(text, from, to)), without(2));
    EXPECT_EQ(starts(testsupport::calendar_library::instances(text, from, to)), without(1));
  }
}

// A time taken out of an all-day series takes out the day it names where it was written: Outlook
// writes 15 July at midnight in London for the all-day 15 July; the library reads 14 July, that
// midnight's date in UTC, and takes out nothing.
TEST(CalendarLibrary, ATimeTakenOutOfAnAllDaySeriesTakesOutItsDay) {
  ScopedTz local("Europe/Stockholm");
  const std::string text = vevent(
      "DTSTART;VALUE=DATE:20240701\r\nDTEND;VALUE=DATE:20240702\r\n"
      "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO;UNTIL=20240728T230000Z\r\n"
      "EXDATE;TZID=Europe/London:20240715T000000\r\n");
  const double from = at("2024-06-01T00:00:00Z"), to = at("2024-09-01T00:00:00Z");
  EXPECT_EQ(testsupport::calendar_library::texts(ours(text, from, to)),
            (std::vector<std::string>{"2024-06-30T22:00:00+00:00 .. 2024-07-01T22:00:00+00:00 (all day)"}));
  EXPECT_EQ(testsupport::calendar_library::instances(text, from, to).size(), 2u);
}

// A Windows zone named without a definition in the calendar is the zone it names; the library has
// no such zone and reads the time in the computer's own.
TEST(CalendarLibrary, AWindowsZoneWithoutADefinitionIsTheZoneItNames) {
  ScopedTz local("Europe/Stockholm");
  const std::string text = vevent(
      "DTSTART;TZID=Eastern Standard Time:20160928T130000\r\nDTEND;TZID=Eastern Standard Time:20160928T150000\r\n");
  const double from = at("2016-09-01T00:00:00Z"), to = at("2016-10-01T00:00:00Z");
  EXPECT_EQ(testsupport::calendar_library::texts(ours(text, from, to)),
            (std::vector<std::string>{"2016-09-28T17:00:00+00:00 .. 2016-09-28T19:00:00+00:00"}));
  EXPECT_EQ(testsupport::calendar_library::texts(testsupport::calendar_library::instances(text, from, to)),
            (std::vector<std::string>{"2016-09-28T11:00:00+00:00 .. 2016-09-28T13:00:00+00:00"}));
}

// Rules, dates and exceptions put together at random, in a few zones: the app and the library
// agree on every occurrence.
TEST(CalendarLibrary, RandomSeriesAgreeWithTheLibrary) {
  std::mt19937 random(84);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> frequencies{"DAILY", "WEEKLY", "MONTHLY", "YEARLY", "HOURLY"};
  const std::vector<std::string> parts{"",
                                       ";BYDAY=MO,WE,FR",
                                       ";BYDAY=1MO,-1FR",
                                       ";BYMONTHDAY=1,15,-1",
                                       ";BYMONTH=1,6,11",
                                       ";BYDAY=TU,TH;BYSETPOS=1",
                                       ";INTERVAL=2",
                                       ";INTERVAL=3;BYDAY=SA"};
  const std::vector<std::string> ends{";COUNT=7", ";COUNT=30", ";UNTIL=20211231T235959Z", ";UNTIL=20210615", ""};
  const std::vector<std::string> zones{"Europe/Stockholm", "America/New_York", "Asia/Kolkata", "UTC"};
  for (const char* local_zone : {"Europe/Stockholm", "America/Los_Angeles"}) {
    ScopedTz local(local_zone);
    for (int round = 0; round < 150; ++round) {
      const bool all_day = round % 4 == 0;
      const std::string zone = pick(zones);
      const int month = std::uniform_int_distribution<int>(1, 12)(random);
      const int day = std::uniform_int_distribution<int>(1, 28)(random);
      const int hour = std::uniform_int_distribution<int>(7, 20)(random);
      char date[16];
      std::snprintf(date, sizeof date, "2021%02d%02d", month, day);
      std::string lines;
      const auto time = [&](const char* name, int h) {
        char value[32];
        std::snprintf(value, sizeof value, "%sT%02d%02d00", date, h, 0);
        if (zone == "UTC") return std::string(name) + ":" + value + "Z\r\n";
        return std::string(name) + ";TZID=" + zone + ":" + value + "\r\n";
      };
      if (all_day)
        lines = std::string("DTSTART;VALUE=DATE:") + date + "\r\nDTEND;VALUE=DATE:" + date + "\r\n";
      else
        lines = time("DTSTART", hour) + time("DTEND", hour + 1 + round % 3);
      std::string frequency = pick(frequencies);
      if (all_day && frequency == "HOURLY") frequency = "DAILY";
      std::string rule = "RRULE:FREQ=" + frequency + pick(parts) + pick(ends);
      if (frequency == "HOURLY") rule = "RRULE:FREQ=HOURLY;INTERVAL=5;COUNT=40";
      lines += rule + "\r\n";
      if (round % 3 == 0) lines += "RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=5\r\n";
      if (round % 5 == 1) lines += all_day ? "RDATE;VALUE=DATE:20211224,20220101\r\n" : time("RDATE", hour + 2);
      if (round % 7 == 2 && !all_day) lines += "EXRULE:FREQ=WEEKLY;BYDAY=SU\r\n";
      expect_same(vevent(lines), at("2020-12-01T00:00:00Z"), at("2023-01-01T00:00:00Z"), {zone, local_zone});
    }
  }
}

}  // namespace
