#pragma once
// Wall-clock times (seconds since 1970 read as UTC, shown in whatever zone they belong to) as
// libical's times and back, for the calendar code that calls libical.

#include "system/moments.hpp"

#include <libical/ical.h>

#include <cstdint>

namespace system_requests::ical {

// A whole second of wall-clock time as libical's time with no zone; only its day when `date`.
inline icaltimetype ical_time_of(std::int64_t wall, bool date) {
  const auto [day, time] = moments::day_and_time_of(wall);
  icaltimetype t{};  // libical's null time: every field zero, no zone
  t.year = day.year;
  t.month = static_cast<int>(day.month);
  t.day = static_cast<int>(day.day);
  t.is_date = date ? 1 : 0;
  if (!date) {
    t.hour = time.hour;
    t.minute = time.minute;
    t.second = time.second;
  }
  return t;
}

// The wall-clock seconds of libical's time, its zone aside.
inline double wall_seconds_of(const icaltimetype& t) {
  const auto days =
      moments::days_since_epoch(moments::Day{t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)});
  const double time = t.is_date ? 0.0 : t.hour * 3600.0 + t.minute * 60.0 + t.second;
  return static_cast<double>(days) * 86400.0 + time;
}

}  // namespace system_requests::ical
