#pragma once
// Times as the engine writes them: RFC 3339 with an offset, or plain days, and back to text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace system_requests::moments {

// A calendar date with no time and no zone.
struct Day {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const Day&) const = default;
};

// An exact time (seconds since 1970 UTC) or a calendar day.
using Moment = std::variant<double, Day>;

std::expected<Moment, std::string> parse_moment(std::string_view text);

// "%Y-%m-%d" and "%Y-%m-%dT%H:%M:%S+hh:mm" of the instant seen at `offset` seconds east of UTC;
// a zero-length text when the offset or the date is out of range.
std::string iso_date(std::int32_t offset, double seconds);
std::string iso_time(std::int32_t offset, double seconds);

// Days between 1970-01-01 and the day (negative before).
std::int64_t days_since_epoch(const Day& day);
Day day_of(std::int64_t days_since_epoch);

// A time of day to the second (a second of 60 only as read from outside: a leap second).
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const TimeOfDay&) const = default;
};

struct DayAndTime {
  Day day;
  TimeOfDay time;
  bool operator==(const DayAndTime&) const = default;
};

// Whole seconds since 1970 (UTC, or a wall-clock time read as UTC) as their day and time of day;
// a second before 1970 is on the day before, as a calendar reads it (-1 is 1969-12-31 23:59:59).
DayAndTime day_and_time_of(std::int64_t seconds);
// The other way: the seconds since 1970 of a day's time.
std::int64_t seconds_of(const DayAndTime& at);

}  // namespace system_requests::moments
