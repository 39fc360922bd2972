/*
 * Converts reminders to and from the store's records, and moments to due components. Reading is
 * lenient: a field that is missing or of the wrong kind falls back to a default or to nothing, so
 * a damaged body still gives a reminder. What record_of writes, reminder_of reads back under the
 * same keys, so a key changed in one must change in the other.
 */
#include "system/reminders/reminder.hpp"

#include "system/local_time.hpp"
#include "system/stores/body_fields.hpp"

#include <chrono>
#include <cmath>

namespace system_requests::reminders {

namespace {

using nlohmann::json;
using stores::flag_at;
using stores::integer_at;
using stores::optional_json;
using stores::text_at;

// Stored components that make no real date or time read as no due date.
std::optional<DueParts> due_of(const json& body) {
  auto it = body.find("due");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  const auto year = integer_at(*it, "year"), month = integer_at(*it, "month"), day = integer_at(*it, "day");
  // The ranges are checked on the 64-bit values, before the casts below could cut a huge number
  // down to a plausible one.
  if (!year || !month || !day || *year < 1 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days the month doesn't have: 30 February passes the range check above but fails here.
  if (!ymd.ok()) return std::nullopt;
  DueParts parts{
      {static_cast<int>(*year), static_cast<unsigned>(*month), static_cast<unsigned>(*day)}, std::nullopt, 0};
  const auto hour = integer_at(*it, "hour"), minute = integer_at(*it, "minute");
  if (hour) {
    // A bad time drops the whole due date, not just the time. A missing minute counts as 0, and a
    // minute without an hour is ignored.
    if (*hour < 0 || *hour > 23 || minute.value_or(0) < 0 || minute.value_or(0) > 59) return std::nullopt;
    parts.hour = static_cast<int>(*hour);
    parts.minute = static_cast<int>(minute.value_or(0));
  }
  return parts;
}

}  // namespace

Reminder reminder_of(const stores::Record& record) {
  const json& body = record.body.is_object() ? record.body : json::object();
  Reminder reminder;
  reminder.id = record.id;
  reminder.list_id = record.parent;
  // The record's start field carries the order of listings; record_of puts it back there.
  reminder.order = record.start.value_or(0);
  reminder.title = text_at(body, "title").value_or("");
  reminder.notes = text_at(body, "notes");
  reminder.url = text_at(body, "url");
  reminder.due = due_of(body);
  reminder.done = flag_at(body, "done", false);
  if (auto at = body.find("done_at"); at != body.end() && at->is_number()) reminder.done_at = at->get<double>();
  // A negative priority stays at 0, since the cast to unsigned would make it a huge number.
  if (auto priority = integer_at(body, "priority"); priority && *priority >= 0)
    reminder.priority = static_cast<std::uint64_t>(*priority);
  if (auto repeats = body.find("repeats"); repeats != body.end() && repeats->is_object()) {
    if (auto frequency = integer_at(*repeats, "frequency"))
      reminder.repeats = Repeats{*frequency, integer_at(*repeats, "interval").value_or(1)};
  }
  return reminder;
}

stores::Record record_of(const Reminder& reminder) {
  json due = nullptr;
  if (reminder.due) {
    due = {{"year", reminder.due->day.year}, {"month", reminder.due->day.month}, {"day", reminder.due->day.day}};
    // The hour key is left out for an all-day reminder; its absence is how due_of tells a day from
    // a time.
    if (reminder.due->hour) {
      due["hour"] = *reminder.due->hour;
      due["minute"] = reminder.due->minute;
    }
  }
  json body{{"title", reminder.title},
            {"notes", optional_json(reminder.notes)},
            {"url", optional_json(reminder.url)},
            {"due", std::move(due)},
            {"done", reminder.done},
            {"done_at", reminder.done_at ? json(*reminder.done_at) : json(nullptr)},
            {"priority", reminder.priority}};
  if (reminder.repeats)
    body["repeats"] = {{"frequency", reminder.repeats->frequency}, {"interval", reminder.repeats->interval}};
  return stores::Record{reminder_kind, reminder.id, reminder.list_id, reminder.order, std::nullopt, std::move(body)};
}

DueParts due_parts(const moments::Moment& moment) {
  if (const auto* day = std::get_if<moments::Day>(&moment)) return DueParts{*day, std::nullopt, 0};
  // Rounded down rather than towards zero, so -0.5 becomes -1 and falls in the minute before.
  const double instant = std::get<double>(moment);
  // The local date and time; seconds are dropped.
  const auto [day, time] =
      moments::day_and_time_of(static_cast<std::int64_t>(std::floor(instant)) + local_time::local_offset_near(instant));
  // The hour is set even at midnight, so 00:00 stays a time and doesn't turn into an all-day date.
  return DueParts{day, time.hour, time.minute};
}

}  // namespace system_requests::reminders
