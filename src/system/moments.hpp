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

}  // namespace system_requests::moments
