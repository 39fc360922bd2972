/*
 * Turns text into instants or calendar days, and instants back into text at a given offset.
 * Parsing moves a cursor forward without backing up: a part that breaks its width or range, or
 * text left over at the end, fails the whole. Formatting rounds to whole seconds, shifts them by
 * the offset and splits the sum into a day and a clock time, with an empty string when the offset
 * or date is out of range. Both directions rest on the same day-count conversions over
 * std::chrono's Gregorian calendar, and nothing is kept between calls.
 */
#include "system/moments.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace system_requests::moments {

namespace {

// A cursor over the text that reads fixed-width digit runs.
struct Reader {
  // `at` never passes text.size(). A failed read can leave it part way through, so callers give up
  // on failure instead of trying another form from there.
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at == text.size(); }
  bool take(char c) {
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
  // Between `least` and `most` digits.
  std::optional<long> digits(std::size_t least, std::size_t most) {
    // Stops after `most` digits even when more follow; the surplus is left for the next step to
    // refuse. With digits(2, 2), "123" gives 12 and the "3" then fails the expected separator. The
    // largest width used is 6, so the value cannot overflow.
    std::size_t start = at;
    long value = 0;
    while (at < text.size() && at - start < most && text[at] >= '0' && text[at] <= '9')
      value = value * 10 + (text[at++] - '0');
    if (at - start < least) return std::nullopt;
    return value;
  }
};

// A date; `fixed` when its parts have fixed widths (as in a date-time).
std::optional<Day> read_day(Reader& in, bool fixed) {
  // A plain date may be written loosely, as in 2026-1-5, while the same text inside a date-time is
  // refused because month and day need two digits there.
  auto year = fixed ? in.digits(4, 4) : in.digits(1, 6);
  if (!year || !in.take('-')) return std::nullopt;
  auto month = in.digits(fixed ? 2 : 1, 2);
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.digits(fixed ? 2 : 1, 2);
  if (!day) return std::nullopt;
  // A year beyond what the calendar holds would wrap round to another year.
  if (*year > static_cast<int>(std::chrono::year::max())) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                  std::chrono::month(static_cast<unsigned>(*month)),
                                  std::chrono::day(static_cast<unsigned>(*day))};
  // Catches what the widths let through, such as month 13 or 30 February, with leap years taken
  // into account.
  if (!ymd.ok()) return std::nullopt;
  return Day{static_cast<int>(*year), static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

// RFC 3339 date-time: date "T" hh:mm:ss[.fraction] ("Z" | +hh:mm | -hh:mm).
std::optional<double> read_date_time(std::string_view text) {
  Reader in{text};
  auto day = read_day(in, true);
  if (!day || !(in.take('T') || in.take('t'))) return std::nullopt;
  auto hour = in.digits(2, 2);
  if (!hour || *hour > 23 || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2, 2);
  if (!minute || *minute > 59 || !in.take(':')) return std::nullopt;
  auto second = in.digits(2, 2);
  // A second of 60 is not kept as such: the sum below carries it into the next minute, so
  // 23:59:60Z equals 00:00:00Z of the next day.
  if (!second || *second > 60) return std::nullopt;  // 60 is a leap second
  double millis = 0;
  if (in.take('.')) {
    std::size_t start = in.at;
    long first3 = 0;
    int kept = 0;
    while (!in.done() && text[in.at] >= '0' && text[in.at] <= '9') {
      // Keeps the first three digits and steps over the rest; shorter fractions are padded with
      // zeros below. So ".5" becomes 500 and ".1239" becomes 123.
      if (kept < 3) first3 = first3 * 10 + (text[in.at] - '0'), ++kept;
      ++in.at;
    }
    if (in.at == start) return std::nullopt;
    while (kept < 3) first3 *= 10, ++kept;
    millis = static_cast<double>(first3);  // digits below a millisecond are dropped
  }
  long offset = 0;
  if (!(in.take('Z') || in.take('z'))) {
    // An offset is compulsory: with neither Z nor a sign the text names no exact instant and is
    // refused.
    int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
    if (!sign) return std::nullopt;
    auto oh = in.digits(2, 2);
    if (!oh || *oh > 23 || !in.take(':')) return std::nullopt;
    auto om = in.digits(2, 2);
    if (!om || *om > 59) return std::nullopt;
    offset = sign * (*oh * 3600 + *om * 60);
  }
  if (!in.done()) return std::nullopt;
  using namespace std::chrono;
  // The offset is subtracted because local time is ahead of UTC to the east. For 09:00:00+01:00
  // the offset is 3600, which gives 08:00:00 UTC.
  const sys_seconds at =
      sys_days(days(days_since_epoch(*day))) + hours(*hour) + minutes(*minute) + seconds(*second - offset);
  return static_cast<double>(at.time_since_epoch().count()) + millis / 1000.0;
}

// Rounded whole seconds plus offset as their day and time of day, or nothing when the day is
// outside the years 1 to 9999.
std::optional<DayAndTime> local_parts(std::int32_t offset, double seconds) {
  using namespace std::chrono;
  // The offset must stay under one day either way, which is what makes the one-day margin below
  // sufficient. NaN and infinities are refused here because they cannot be rounded to a whole
  // second.
  if (offset < -86399 || offset > 86399 || !std::isfinite(seconds)) return std::nullopt;
  const double rounded = std::round(seconds);  // halves away from zero
  // A day either side of the years 1 to 9999 keeps the cast in range; the local date decides.
  constexpr sys_seconds first = sys_days(year{1} / January / 1) - days(1);
  constexpr sys_seconds end = sys_days(year{10000} / January / 1) + days(1);
  if (rounded < static_cast<double>(first.time_since_epoch().count()) ||
      rounded >= static_cast<double>(end.time_since_epoch().count()))
    return std::nullopt;
  // The offset is added after rounding. With offset 3600, -0.5 rounds to -1, and 3599 is then read
  // as 1970-01-01 00:59:59.
  auto parts = day_and_time_of(static_cast<std::int64_t>(rounded) + offset);
  if (parts.day.year < 1 || parts.day.year > 9999) return std::nullopt;
  return parts;
}

}  // namespace

// The month must be 1 to 12. A day past the end of its month runs on into the next one, so 30
// February 2026 counts as 2 March.
std::int64_t days_since_epoch(const Day& day) {
  std::chrono::year_month_day ymd{std::chrono::year(day.year), std::chrono::month(day.month),
                                  std::chrono::day(day.day)};
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

Day day_of(std::int64_t days) {
  std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  return Day{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

DayAndTime day_and_time_of(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  // Floor, not truncation, keeps the time of day non-negative before 1970. For -90000 the day is
  // -2, and 82800 seconds remain: 1969-12-30 23:00:00. Truncating would give day -1 and a negative
  // clock.
  const auto day = floor<days>(at);
  const hh_mm_ss clock{at - day};
  return DayAndTime{day_of(day.time_since_epoch().count()),
                    TimeOfDay{static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                              static_cast<int>(clock.seconds().count())}};
}

std::int64_t seconds_of(const DayAndTime& at) {
  return days_since_epoch(at.day) * 86400 + std::int64_t{at.time.hour} * 3600 + std::int64_t{at.time.minute} * 60 +
         at.time.second;
}

std::expected<Moment, std::string> parse_moment(std::string_view text) {
  // A capital T decides which form is tried, and there is no falling back to the other. The date
  // branch must check for leftover text itself; read_date_time does so on its own.
  if (text.find('T') != std::string_view::npos) {
    if (auto seconds = read_date_time(text)) return Moment(*seconds);
  } else {
    Reader in{text};
    if (auto day = read_day(in, false); day && in.done()) return Moment(*day);
  }
  return std::unexpected('"' + std::string(text) +
                         "\" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, such as "
                         "2026-11-10.");
}

std::string iso_date(std::int32_t offset, double seconds) {
  auto parts = local_parts(offset, seconds);
  if (!parts) return {};
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", parts->day.year, parts->day.month, parts->day.day);
  return out;
}

std::string iso_time(std::int32_t offset, double seconds) {
  auto parts = local_parts(offset, seconds);
  if (!parts) return {};
  const auto [day, time] = *parts;
  // The sign is printed once as a character, so hours and minutes are taken from the absolute
  // value: -19800 gives 19800 / 3600 = 5 and 330 % 60 = 30, written -05:30.
  const int off = offset < 0 ? -offset : offset;
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", day.year, day.month, day.day, time.hour,
                time.minute, time.second, offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return out;
}

}  // namespace system_requests::moments
