/*
 * Translates between VTODO text and Reminder in both directions. Reading parses the text and picks
 * out the properties a reminder has, falling back to defaults for those that are absent or
 * unusable. Writing reads the existing component with the same reader and compares the result with
 * the wanted reminder field by field, replacing only the lines that differ. The two directions
 * must therefore agree: a value that reads back differently from how it was written would look
 * like a change at each save.
 */
#include "system/reminders/vtodo.hpp"

#include "system/ical/components.hpp"
#include "system/local_time.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace system_requests::reminders::vtodo {

using namespace ical::parts;
using ical::Ical;
using ical::ZoneLookup;
namespace zones = ical::zones;

namespace {

// Reads three forms of DUE: a date alone gives a day without an hour, a floating time keeps its
// clock time, and a time in UTC or a known zone goes through its instant.
std::optional<DueParts> due_from(const Parsed& p) {
  auto* prop = first(p, ICAL_DUE_PROPERTY);
  if (!prop) return std::nullopt;
  const auto value = value_of(p, prop);
  auto wall = wall_of(*p.api, value);
  if (!wall) return std::nullopt;
  // The wall clock is counted in seconds as if there were no zone: 138600 is one day of 86400 plus
  // 52200, so 2 January 1970 at 14:30. Rounding down keeps a fraction before 1970 on the right
  // side of midnight.
  const auto [day, clock] = moments::day_and_time_of(static_cast<std::int64_t>(std::floor(wall->seconds)));
  if (wall->date) return DueParts{day, std::nullopt, 0};
  const auto tzid = parameter_of(p, prop, "TZID");
  // A TZID without a definition is treated like no TZID, so the reminder keeps the clock time it
  // was written with and does not lose its due time.
  if (!wall->utc && !(tzid && zones::find(*tzid, p.definitions()))) {
    // Floating: the wall-clock time as it is.
    return DueParts{day, clock.hour, clock.minute};
  }
  auto time = time_from(p, value, prop);
  if (!time) return std::nullopt;
  return due_parts(moments::Moment{time->instant});
}

// Keeps only frequency and interval: FREQ=WEEKLY;INTERVAL=2;BYDAY=MO becomes {1, 2}. The BYDAY
// part is not lost by that, since component_of leaves the RRULE line alone while these two values
// match.
std::optional<Repeats> repeats_from(const Ical& api, const std::string& rule) {
  icalrecurrencetype value = api.icalrecurrencetype_from_string(rule.c_str());
  // A malformed rule leaves libical's error number set, which a later check could take for its own
  // failure.
  api.icalerror_clear_errno();
  // The parser allocates rscale and the caller owns it, so it is freed before the returns below.
  if (value.rscale) api.icalmemory_free_buffer(value.rscale);
  const std::int64_t interval = value.interval >= 1 ? value.interval : 1;
  switch (value.freq) {
    case ICAL_DAILY_RECURRENCE:
      return Repeats{0, interval};
    case ICAL_WEEKLY_RECURRENCE:
      return Repeats{1, interval};
    case ICAL_MONTHLY_RECURRENCE:
      return Repeats{2, interval};
    case ICAL_YEARLY_RECURRENCE:
      return Repeats{3, interval};
    // Hourly and finer rules, and unreadable ones, count as no repeat. If the reminder to be
    // written has none either, the line stays as it is.
    default:
      return std::nullopt;
  }
}

std::optional<Reminder> read_reminder(const Parsed& p, const std::string& list_id) {
  Reminder reminder;
  auto* uid = first(p, ICAL_UID_PROPERTY);
  // The UID becomes the reminder's id, by which it is found and changed later, so a component
  // without one is not a reminder.
  if (!uid) return std::nullopt;
  reminder.id = value_of(p, uid);
  if (reminder.id.empty()) return std::nullopt;
  reminder.list_id = list_id;
  reminder.title = text_of(p, ICAL_SUMMARY_PROPERTY).value_or("");
  reminder.notes = text_of(p, ICAL_DESCRIPTION_PROPERTY);
  if (auto* url = first(p, ICAL_URL_PROPERTY))
    if (auto text = value_of(p, url); !text.empty()) reminder.url = text;
  reminder.due = due_from(p);
  const auto completed = time_at(p, ICAL_COMPLETED_PROPERTY);
  auto* status = first(p, ICAL_STATUS_PROPERTY);
  // Either sign is enough. With only STATUS:COMPLETED the reminder is done but has no done_at, as
  // the time is not known.
  reminder.done = completed || (status && value_of(p, status) == "COMPLETED");
  if (reminder.done && completed) reminder.done_at = completed->instant;
  if (auto* priority = first(p, ICAL_PRIORITY_PROPERTY)) {
    const auto text = value_of(p, priority);
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number from 0 to 9; "12", "5x" and "-1" leave the default priority.
    if (error == std::errc() && end == text.data() + text.size() && n <= 9) reminder.priority = n;
  }
  if (auto* rule = first(p, ICAL_RRULE_PROPERTY)) reminder.repeats = repeats_from(*p.api, value_of(p, rule));
  // DTSTAMP stands in when a program wrote no CREATED, so the reminder still gets a place in the
  // order.
  if (auto created = time_at(p, ICAL_CREATED_PROPERTY))
    reminder.order = created->instant;
  else if (auto stamp = time_at(p, ICAL_DTSTAMP_PROPERTY))
    reminder.order = stamp->instant;
  return reminder;
}

bool same_repeats(const std::optional<Repeats>& a, const std::optional<Repeats>& b) {
  if (!a || !b) return !a && !b;
  return a->frequency == b->frequency && a->interval == b->interval;
}

// A due time is a clock time of this computer's zone: written as that instant with the zone, so a
// program elsewhere reads the same instant (a floating time would be its own zone's clock time).
std::string due_time_line(const Ical& api, double wall) {
  const double instant = local_time::instant_of(local_time::Zone::local(), wall);
  // The instant is worked out before the zone is named, so with UTC as the fallback the line still
  // tells the same moment.
  return time_line(api, "DUE", instant, false, zones::local_zone_name().value_or("UTC"));
}

// Written by libical, which holds an interval of at most 32767 (it could read back no more).
std::string rule_of(const Ical& api, const Repeats& repeats) {
  static constexpr icalrecurrencetype_frequency frequencies[] = {ICAL_DAILY_RECURRENCE, ICAL_WEEKLY_RECURRENCE,
                                                                 ICAL_MONTHLY_RECURRENCE, ICAL_YEARLY_RECURRENCE};
  icalrecurrencetype value;
  // Sets the many BY fields to libical's mark for unused; without it rule_text would read
  // uninitialised memory.
  api.icalrecurrencetype_clear(&value);
  // Clamped before it is used as an index, so a frequency of 7 picks yearly and does not read past
  // the array.
  value.freq = frequencies[std::clamp<std::int64_t>(repeats.frequency, 0, 3)];
  // An interval of 0 becomes 1, and 40000 becomes 32767 where a plain cast to short would turn it
  // negative.
  value.interval = static_cast<short>(std::clamp<std::int64_t>(repeats.interval, 1, SHRT_MAX));
  return rule_text(api, value);
}

}  // namespace

std::optional<Reminder> reminder_of(std::string_view text, const std::string& list_id, const ZoneLookup& zones) {
  Parsed p;
  if (!parse(p, text, ICAL_VTODO_COMPONENT, zones)) return std::nullopt;
  return read_reminder(p, list_id);
}

std::expected<std::string, std::string> component_of(const Reminder& reminder,
                                                     const std::optional<std::string>& existing,
                                                     const ZoneLookup& zones) {
  Parsed p;
  std::optional<Reminder> was;
  if (existing) {
    if (!parse(p, *existing, ICAL_VTODO_COMPONENT, zones))
      return std::unexpected("the stored reminder could not be read");
    // Stays empty when the stored component has no UID. Each comparison below then counts as a
    // difference, so the UID and the properties are all written as for a new reminder.
    was = read_reminder(p, reminder.list_id);
  } else if (!fresh(p, ICAL_VTODO_COMPONENT, reminder.id)) {
    return std::unexpected("the calendar library could not be loaded");
  }
  bool changed = !was;
  if (!was) set_uid(p, reminder.id);
  if (!was || !same_time(was->order, reminder.order)) {
    remove_all(p, ICAL_CREATED_PROPERTY);
    add_line(p, "CREATED:" + utc_text(*p.api, reminder.order));
    changed = true;
  }
  // An empty title is written as no SUMMARY at all, which read_reminder turns back into an empty
  // title.
  const auto title_of = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  const std::optional<std::string> title = title_of(reminder.title);
  if (!was || was->title != reminder.title) {
    set_text(p, ICAL_SUMMARY_PROPERTY, title);
    changed = true;
  }
  if (!was || was->notes != reminder.notes) {
    set_text(p, ICAL_DESCRIPTION_PROPERTY, reminder.notes);
    changed = true;
  }
  if (!was || was->url != reminder.url) {
    set_url(p, reminder.url);
    changed = true;
  }
  // A change of when it is due or how it repeats is a new version of it for other programs.
  bool significant = false;
  if (!was || was->due != reminder.due) {
    remove_all(p, ICAL_DUE_PROPERTY);
    if (reminder.due) {
      // Wall-clock seconds again, as in due_from: 2 January 1970 at 14:30 gives 86400 + 14 * 3600
      // + 30 * 60 = 138600. due_time_line then applies the local zone; a date alone needs none.
      const double wall = static_cast<double>(moments::days_since_epoch(reminder.due->day)) * 86400.0;
      if (reminder.due->hour)
        add_line(p, due_time_line(*p.api, wall + *reminder.due->hour * 3600.0 + reminder.due->minute * 60.0));
      else
        add_line(p, "DUE;VALUE=DATE:" + format_wall(*p.api, wall, true));
    }
    changed = significant = true;
  }
  // Compares the completion time as well as the flag. A task another program marked IN-PROCESS
  // reads as not done, so a change of its title leaves its status and percentage alone.
  const bool done_same =
      was && was->done == reminder.done &&
      (was->done_at ? reminder.done_at && same_time(*was->done_at, *reminder.done_at) : !reminder.done_at);
  if (!done_same) {
    // The three properties go together, so a reopened reminder does not keep a COMPLETED time,
    // which would read as done again.
    remove_all(p, ICAL_STATUS_PROPERTY);
    remove_all(p, ICAL_COMPLETED_PROPERTY);
    remove_all(p, ICAL_PERCENTCOMPLETE_PROPERTY);
    if (reminder.done) {
      add_line(p, "STATUS:COMPLETED");
      add_line(p, "PERCENT-COMPLETE:100");
      if (reminder.done_at) add_line(p, "COMPLETED:" + utc_text(*p.api, *reminder.done_at));
    } else {
      add_line(p, "STATUS:NEEDS-ACTION");
    }
    changed = true;
  }
  if (!was || was->priority != reminder.priority) {
    remove_all(p, ICAL_PRIORITY_PROPERTY);
    // Priority 0 is written as no line, and anything above 9 as 9, the highest value read_reminder
    // accepts.
    if (reminder.priority > 0) add_line(p, "PRIORITY:" + std::to_string(std::min<std::uint64_t>(reminder.priority, 9)));
    changed = true;
  }
  if (!was || !same_repeats(was->repeats, reminder.repeats)) {
    remove_all(p, ICAL_RRULE_PROPERTY);
    if (reminder.repeats) add_line(p, "RRULE:" + rule_of(*p.api, *reminder.repeats));
    changed = significant = true;
  }
  if (keep_texts(p, ICAL_VTODO_COMPONENT,
                 {{ICAL_SUMMARY_PROPERTY, &title}, {ICAL_DESCRIPTION_PROPERTY, &reminder.notes}}))
    changed = true;
  // A reminder's CREATED is its place in the listing, kept as it is.
  if (changed) stamp(p, false, was && significant);
  return text_of_item(p);
}

}  // namespace system_requests::reminders::vtodo
