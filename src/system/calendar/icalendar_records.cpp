#include "system/calendar/icalendar_records.hpp"

#include "lazy_library/lazy_library.hpp"
#include "system/local_time.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

namespace system_requests::calendar::icalendar {

namespace {

#define ICAL_COMPONENT_FUNCTIONS(X)                                                                            \
  X(icalerror_set_errors_are_fatal) X(icalerror_clear_errno) X(icalmemory_free_buffer)                        \
  X(icalcomponent_new_from_string) X(icalcomponent_new) X(icalcomponent_free) X(icalcomponent_isa)              \
  X(icalcomponent_as_ical_string_r) X(icalcomponent_get_first_component) X(icalcomponent_get_first_property)   \
  X(icalcomponent_get_next_property) X(icalcomponent_add_property) X(icalcomponent_remove_property)            \
  X(icalproperty_new_from_string) X(icalproperty_free) X(icalproperty_get_value_as_string_r)                   \
  X(icalproperty_get_parameter_as_string_r) X(icalproperty_get_value) X(icalvalue_get_text)                    \
  X(icalproperty_get_duration) X(icaldurationtype_as_int) X(icalproperty_new_summary)                         \
  X(icalproperty_new_description) X(icalproperty_new_location) X(icalproperty_new_url)                        \
  X(icalproperty_new_attendee) X(icalproperty_add_parameter) X(icalparameter_new_cn)                          \
  X(icalparameter_new_partstat) X(icalproperty_new_uid)

struct Ical {
  ICAL_COMPONENT_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

const Ical* ical() {
  static const auto loaded = [] {
    auto api = TOVRA_LAZY_LOAD(Ical, ICAL_COMPONENT_FUNCTIONS, "libical.so.3", "the calendar library");
    if (api) api->icalerror_set_errors_are_fatal(0);
    return api;
  }();
  return lazy_library::or_said_once(loaded);
}

// More than any real component; a larger text is not read.
constexpr std::size_t most_component_bytes = std::size_t{4} << 20;

// A parsed component: the whole tree, and the VEVENT or VTODO in it.
struct Parsed {
  const Ical* api = nullptr;
  icalcomponent* root = nullptr;
  icalcomponent* item = nullptr;
  Parsed() = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed() {
    if (root) api->icalcomponent_free(root);
  }
};

bool parse(Parsed& out, std::string_view text, icalcomponent_kind kind) {
  out.api = ical();
  if (!out.api || text.size() > most_component_bytes) return false;
  const std::string owned(text);
  out.root = out.api->icalcomponent_new_from_string(owned.c_str());
  out.api->icalerror_clear_errno();
  if (!out.root) return false;
  if (out.api->icalcomponent_isa(out.root) == kind) {
    out.item = out.root;
  } else {
    out.item = out.api->icalcomponent_get_first_component(out.root, kind);
  }
  return out.item != nullptr;
}

std::string taken(const Ical& api, char* text) {
  std::string out = text ? text : "";
  if (text) api.icalmemory_free_buffer(text);
  return out;
}

std::vector<icalproperty*> properties(const Parsed& p, icalproperty_kind kind) {
  std::vector<icalproperty*> out;
  for (auto* prop = p.api->icalcomponent_get_first_property(p.item, kind); prop;
       prop = p.api->icalcomponent_get_next_property(p.item, kind))
    out.push_back(prop);
  return out;
}

icalproperty* first(const Parsed& p, icalproperty_kind kind) {
  return p.api->icalcomponent_get_first_property(p.item, kind);
}

std::string value_of(const Parsed& p, icalproperty* prop) {
  return taken(*p.api, p.api->icalproperty_get_value_as_string_r(prop));
}

std::optional<std::string> parameter_of(const Parsed& p, icalproperty* prop, const char* name) {
  char* text = p.api->icalproperty_get_parameter_as_string_r(prop, name);
  if (!text) return std::nullopt;
  return taken(*p.api, text);
}

// The text of a TEXT property, unescaped.
std::optional<std::string> text_of(const Parsed& p, icalproperty_kind kind) {
  auto* prop = first(p, kind);
  if (!prop) return std::nullopt;
  const icalvalue* value = p.api->icalproperty_get_value(prop);
  const char* text = value ? p.api->icalvalue_get_text(value) : nullptr;
  p.api->icalerror_clear_errno();
  if (!text) return std::nullopt;
  return std::string(text);
}

void remove_all(const Parsed& p, icalproperty_kind kind) {
  for (auto* prop : properties(p, kind)) {
    p.api->icalcomponent_remove_property(p.item, prop);
    p.api->icalproperty_free(prop);
  }
}

void add(const Parsed& p, icalproperty* prop) {
  p.api->icalerror_clear_errno();
  if (prop) p.api->icalcomponent_add_property(p.item, prop);
}

void add_line(const Parsed& p, const std::string& line) { add(p, p.api->icalproperty_new_from_string(line.c_str())); }

// ---- Times ----

// A DATE or DATE-TIME value as written: the wall-clock seconds it names and what it is.
struct Wall {
  double seconds = 0;
  bool date = false;
  bool utc = false;
};

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
  if (error != std::errc() || end != text.data() + at + count) return std::nullopt;
  return value;
}

std::optional<Wall> wall_of(std::string_view text) {
  const auto year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < 1) return std::nullopt;
  const moments::Day d{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
  if (!std::chrono::year_month_day(std::chrono::year(d.year), std::chrono::month(d.month), std::chrono::day(d.day)).ok())
    return std::nullopt;
  Wall wall;
  wall.seconds = static_cast<double>(moments::days_since_epoch(d)) * 86400.0;
  if (text.size() == 8) {
    wall.date = true;
    return wall;
  }
  if (text.size() < 15 || text[8] != 'T') return std::nullopt;
  const auto hour = digits(text, 9, 2), minute = digits(text, 11, 2), second = digits(text, 13, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  wall.seconds += *hour * 3600.0 + *minute * 60.0 + *second;
  if (text.size() == 16 && text[15] == 'Z')
    wall.utc = true;
  else if (text.size() != 15)
    return std::nullopt;
  return wall;
}

// A time property read as an instant, with the zone it was written in.
struct Time {
  double instant = 0;
  bool date = false;
  std::optional<std::string> zone;  // none: floating (or a day)
};

std::optional<Time> time_from(const std::string& value, const std::optional<std::string>& tzid) {
  auto wall = wall_of(value);
  if (!wall) return std::nullopt;
  Time time;
  time.date = wall->date;
  if (wall->utc) {
    time.instant = wall->seconds;
    time.zone = "UTC";
    return time;
  }
  if (!wall->date && tzid)
    if (auto name = zone_named_in(*tzid)) {
      time.instant = recurrence::instant_of(*local_time::Zone::named(*name), wall->seconds);
      time.zone = name;
      return time;
    }
  time.instant = recurrence::instant_of(local_time::Zone::local(), wall->seconds);
  return time;
}

std::optional<Time> time_at(const Parsed& p, icalproperty_kind kind) {
  auto* prop = first(p, kind);
  if (!prop) return std::nullopt;
  return time_from(value_of(p, prop), parameter_of(p, prop, "TZID"));
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string format_wall(double wall, bool date) {
  const auto whole = static_cast<std::int64_t>(std::llround(wall));
  std::int64_t days = whole / 86400, rest = whole % 86400;
  if (rest < 0) rest += 86400, --days;
  const auto day = moments::day_of(days);
  std::string year = std::to_string(day.year);
  while (year.size() < 4) year.insert(0, "0");
  std::string out = year + two(static_cast<int>(day.month)) + two(static_cast<int>(day.day));
  if (date) return out;
  return out + "T" + two(static_cast<int>(rest / 3600)) + two(static_cast<int>(rest / 60 % 60)) +
         two(static_cast<int>(rest % 60));
}

std::string utc_text(double instant) { return format_wall(instant, false) + "Z"; }

// "NAME;TZID=zone:value", "NAME;VALUE=DATE:value" or "NAME:value" (floating) for an instant.
std::string time_line(const char* name, double instant, bool date, const std::optional<std::string>& zone) {
  if (date) {
    const double wall = instant + local_time::local_offset_near(instant);
    return std::string(name) + ";VALUE=DATE:" + format_wall(wall, true);
  }
  if (zone && *zone == "UTC") return std::string(name) + ":" + utc_text(instant);
  if (zone)
    if (auto named = local_time::Zone::named(*zone))
      return std::string(name) + ";TZID=" + *zone + ":" + format_wall(instant + named->offset_at(instant), false);
  return std::string(name) + ":" + format_wall(instant + local_time::local_offset_near(instant), false);
}

bool same_time(double a, double b) { return std::llround(a) == std::llround(b); }

bool same_times(std::vector<double> a, std::vector<double> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_time(a[i], b[i])) return false;
  return true;
}

std::string stamp_now() { return "DTSTAMP:" + utc_text(static_cast<double>(std::time(nullptr))); }

// A fresh component of the kind with its UID and stamp; false when libical is not there.
bool fresh(Parsed& p, icalcomponent_kind kind, const std::string& uid) {
  p.api = ical();
  if (!p.api) return false;
  p.root = p.api->icalcomponent_new(kind);
  p.item = p.root;
  if (!p.root) return false;
  add(p, p.api->icalproperty_new_uid(uid.c_str()));
  add_line(p, stamp_now());
  return true;
}

std::string text_of_item(const Parsed& p) { return taken(*p.api, p.api->icalcomponent_as_ical_string_r(p.item)); }

void set_text(const Parsed& p, icalproperty_kind kind, const std::optional<std::string>& text,
              icalproperty* (*make)(const char*)) {
  remove_all(p, kind);
  if (text && !text->empty()) add(p, make(text->c_str()));
}

// ---- Attendees ----

std::int64_t status_of(const std::optional<std::string>& partstat) {
  if (!partstat) return 0;
  if (*partstat == "NEEDS-ACTION") return 1;
  if (*partstat == "ACCEPTED") return 2;
  if (*partstat == "DECLINED") return 3;
  if (*partstat == "TENTATIVE") return 4;
  return 0;
}

std::optional<icalparameter_partstat> partstat_of(std::int64_t status) {
  switch (status) {
    case 1:
      return ICAL_PARTSTAT_NEEDSACTION;
    case 2:
      return ICAL_PARTSTAT_ACCEPTED;
    case 3:
      return ICAL_PARTSTAT_DECLINED;
    case 4:
      return ICAL_PARTSTAT_TENTATIVE;
    default:
      return std::nullopt;
  }
}

std::vector<rules::Attendee> attendees_of(const Parsed& p) {
  std::vector<rules::Attendee> out;
  for (auto* prop : properties(p, ICAL_ATTENDEE_PROPERTY)) {
    rules::Attendee attendee;
    if (auto url = value_of(p, prop); !url.empty()) attendee.url = url;
    attendee.name = parameter_of(p, prop, "CN");
    if (attendee.name && attendee.name->empty()) attendee.name.reset();
    attendee.status = status_of(parameter_of(p, prop, "PARTSTAT"));
    out.push_back(std::move(attendee));
  }
  return out;
}

void set_attendees(const Parsed& p, const std::vector<rules::Attendee>& attendees) {
  remove_all(p, ICAL_ATTENDEE_PROPERTY);
  for (const auto& attendee : attendees) {
    // An attendee is its address; one without is not written.
    if (!attendee.url || attendee.url->empty()) continue;
    auto* prop = p.api->icalproperty_new_attendee(attendee.url->c_str());
    if (!prop) continue;
    if (attendee.name && !attendee.name->empty()) {
      std::string name = *attendee.name;
      std::erase(name, '"');
      p.api->icalproperty_add_parameter(prop, p.api->icalparameter_new_cn(name.c_str()));
    }
    if (auto partstat = partstat_of(attendee.status))
      p.api->icalproperty_add_parameter(prop, p.api->icalparameter_new_partstat(*partstat));
    add(p, prop);
  }
}

// The starts of an EXDATE-like property, each value of a list.
std::vector<double> times_of(const Parsed& p, icalproperty_kind kind) {
  std::vector<double> out;
  for (auto* prop : properties(p, kind)) {
    const auto tzid = parameter_of(p, prop, "TZID");
    const std::string value = value_of(p, prop);
    std::size_t at = 0;
    while (at <= value.size()) {
      const auto comma = std::min(value.find(',', at), value.size());
      if (auto time = time_from(value.substr(at, comma - at), tzid)) out.push_back(time->instant);
      at = comma + 1;
    }
  }
  return out;
}

// ---- Events ----

std::optional<Event> read_event(const Parsed& p, const std::string& calendar_id) {
  Event event;
  auto* uid = first(p, ICAL_UID_PROPERTY);
  if (!uid) return std::nullopt;
  event.id = value_of(p, uid);
  if (event.id.empty()) return std::nullopt;
  event.calendar_id = calendar_id;
  const auto start = time_at(p, ICAL_DTSTART_PROPERTY);
  if (!start) return std::nullopt;
  event.start = start->instant;
  event.all_day = start->date;
  if (!start->date) event.time_zone = start->zone;
  if (auto end = time_at(p, ICAL_DTEND_PROPERTY)) {
    // A day end is exclusive there and the last second of the last day here.
    event.end = end->date ? end->instant - 1 : end->instant;
  } else if (auto* duration = first(p, ICAL_DURATION_PROPERTY)) {
    event.end = event.start + p.api->icaldurationtype_as_int(p.api->icalproperty_get_duration(duration));
    if (event.all_day) event.end -= 1;
  } else {
    event.end = event.all_day ? recurrence::instant_of(local_time::Zone::local(),
                                                        std::round(event.start + local_time::local_offset_near(event.start)) + 86400) -
                                    1
                              : event.start;
  }
  if (event.end < event.start) event.end = event.start;
  event.title = text_of(p, ICAL_SUMMARY_PROPERTY).value_or("");
  event.notes = text_of(p, ICAL_DESCRIPTION_PROPERTY);
  event.location = text_of(p, ICAL_LOCATION_PROPERTY);
  if (auto* url = first(p, ICAL_URL_PROPERTY))
    if (auto text = value_of(p, url); !text.empty()) event.url = text;
  event.attendees = attendees_of(p);
  if (auto* recurrence_id = first(p, ICAL_RECURRENCEID_PROPERTY)) {
    auto original = time_from(value_of(p, recurrence_id), parameter_of(p, recurrence_id, "TZID"));
    if (!original) return std::nullopt;
    event.original = original->instant;
    return event;
  }
  if (auto* rule = first(p, ICAL_RRULE_PROPERTY)) {
    auto text = value_of(p, rule);
    if (recurrence::rule_parses(text)) event.rule = std::move(text);
  }
  if (event.rule) event.exceptions = times_of(p, ICAL_EXDATE_PROPERTY);
  return event;
}

}  // namespace

std::optional<std::string> zone_named_in(std::string_view tzid) {
  // Prefixes such as "/freeassociation.sourceforge.net/" or "/citadel.org/20190101_1/": drop
  // leading parts until the rest is a zone the database knows.
  std::string_view rest = tzid;
  for (int parts = 0; parts < 8 && !rest.empty(); ++parts) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 128) return std::nullopt;
    const std::string name(rest);
    if (local_time::Zone::named(name)) return name;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  return std::nullopt;
}

std::optional<Identity> identity_of(std::string_view text) {
  for (auto kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT}) {
    Parsed p;
    if (!parse(p, text, kind)) continue;
    auto* uid = first(p, ICAL_UID_PROPERTY);
    if (!uid) return std::nullopt;
    Identity identity{value_of(p, uid), std::nullopt, {}};
    if (identity.uid.empty()) return std::nullopt;
    if (auto* recurrence_id = first(p, ICAL_RECURRENCEID_PROPERTY)) {
      auto original = time_from(value_of(p, recurrence_id), parameter_of(p, recurrence_id, "TZID"));
      if (!original) return std::nullopt;
      identity.recurrence = original->instant;
      identity.recurrence_text = value_of(p, recurrence_id);
    }
    return identity;
  }
  return std::nullopt;
}

std::optional<Event> event_of(std::string_view text, const std::string& calendar_id) {
  Parsed p;
  if (!parse(p, text, ICAL_VEVENT_COMPONENT)) return std::nullopt;
  return read_event(p, calendar_id);
}

std::expected<std::string, std::string> component_of(const Event& event, const std::optional<std::string>& existing,
                                                     const std::vector<double>& detached) {
  Parsed p;
  std::optional<Event> was;
  if (existing) {
    if (!parse(p, *existing, ICAL_VEVENT_COMPONENT)) return std::unexpected("the stored event could not be read");
    was = read_event(p, event.calendar_id);
  } else if (!fresh(p, ICAL_VEVENT_COMPONENT, event.id)) {
    return std::unexpected("the calendar library could not be loaded");
  }
  if (!was) {
    remove_all(p, ICAL_UID_PROPERTY);
    add(p, p.api->icalproperty_new_uid(event.id.c_str()));
  }
  // Only what changed is written again, so what another program wrote stays as it was.
  const bool times_same = was && same_time(was->start, event.start) && same_time(was->end, event.end) &&
                          was->all_day == event.all_day &&
                          (event.all_day || was->time_zone == event.time_zone);
  if (!times_same) {
    remove_all(p, ICAL_DTSTART_PROPERTY);
    remove_all(p, ICAL_DTEND_PROPERTY);
    remove_all(p, ICAL_DURATION_PROPERTY);
    add_line(p, time_line("DTSTART", event.start, event.all_day, event.time_zone));
    add_line(p, time_line("DTEND", event.all_day ? event.end + 1 : event.end, event.all_day, event.time_zone));
  }
  if (!was || was->title != event.title) set_text(p, ICAL_SUMMARY_PROPERTY, event.title, p.api->icalproperty_new_summary);
  if (!was || was->notes != event.notes) set_text(p, ICAL_DESCRIPTION_PROPERTY, event.notes, p.api->icalproperty_new_description);
  if (!was || was->location != event.location)
    set_text(p, ICAL_LOCATION_PROPERTY, event.location, p.api->icalproperty_new_location);
  if (!was || was->url != event.url) set_text(p, ICAL_URL_PROPERTY, event.url, p.api->icalproperty_new_url);
  if (!was || was->attendees != event.attendees) set_attendees(p, event.attendees);
  if (event.original) {
    if (!was || !was->original || !same_time(*was->original, *event.original) || !times_same) {
      remove_all(p, ICAL_RECURRENCEID_PROPERTY);
      add_line(p, time_line("RECURRENCE-ID", *event.original, event.all_day, event.time_zone));
    }
    remove_all(p, ICAL_RRULE_PROPERTY);
    remove_all(p, ICAL_EXDATE_PROPERTY);
    return text_of_item(p);
  }
  if (!was || was->rule != event.rule) {
    remove_all(p, ICAL_RRULE_PROPERTY);
    if (event.rule) add_line(p, "RRULE:" + *event.rule);
  }
  // The starts a changed occurrence replaces are read as taken out; only the others are EXDATEs.
  std::vector<double> excluded;
  for (double start : event.exceptions)
    if (std::none_of(detached.begin(), detached.end(), [&](double d) { return same_time(d, start); }))
      excluded.push_back(start);
  std::vector<double> had = was ? was->exceptions : std::vector<double>{};
  std::erase_if(had, [&](double start) {
    return std::any_of(detached.begin(), detached.end(), [&](double d) { return same_time(d, start); });
  });
  if (!was || !event.rule || !times_same || !same_times(had, excluded)) {
    remove_all(p, ICAL_EXDATE_PROPERTY);
    if (event.rule)
      for (double start : excluded) add_line(p, time_line("EXDATE", start, event.all_day, event.time_zone));
  }
  return text_of_item(p);
}

// ---- Reminders ----

namespace {

std::optional<reminders::DueParts> due_from(const Parsed& p) {
  auto* prop = first(p, ICAL_DUE_PROPERTY);
  if (!prop) return std::nullopt;
  const auto value = value_of(p, prop);
  auto wall = wall_of(value);
  if (!wall) return std::nullopt;
  const auto day_of = [](double seconds) {
    return moments::day_of(static_cast<std::int64_t>(std::floor(seconds / 86400.0)));
  };
  if (wall->date) return reminders::DueParts{day_of(wall->seconds), std::nullopt, 0};
  const auto tzid = parameter_of(p, prop, "TZID");
  if (!wall->utc && !(tzid && zone_named_in(*tzid))) {
    // Floating: the wall-clock time as it is.
    const auto whole = static_cast<std::int64_t>(wall->seconds);
    const auto rest = ((whole % 86400) + 86400) % 86400;
    return reminders::DueParts{day_of(wall->seconds), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60)};
  }
  auto time = time_from(value, tzid);
  if (!time) return std::nullopt;
  return reminders::due_parts(moments::Moment{time->instant});
}

std::optional<reminders::rules::Repeats> repeats_from(const std::string& rule) {
  std::optional<std::int64_t> frequency;
  std::int64_t interval = 1;
  std::size_t at = 0;
  while (at < rule.size()) {
    const auto semi = std::min(rule.find(';', at), rule.size());
    const std::string_view part(rule.data() + at, semi - at);
    if (part == "FREQ=DAILY") frequency = 0;
    if (part == "FREQ=WEEKLY") frequency = 1;
    if (part == "FREQ=MONTHLY") frequency = 2;
    if (part == "FREQ=YEARLY") frequency = 3;
    if (part.starts_with("INTERVAL=")) {
      std::int64_t n = 0;
      auto [end, error] = std::from_chars(part.data() + 9, part.data() + part.size(), n);
      if (error == std::errc() && end == part.data() + part.size() && n >= 1) interval = n;
    }
    at = semi + 1;
  }
  if (!frequency) return std::nullopt;
  return reminders::rules::Repeats{*frequency, interval};
}

std::optional<reminders::Reminder> read_reminder(const Parsed& p, const std::string& list_id) {
  reminders::Reminder reminder;
  auto* uid = first(p, ICAL_UID_PROPERTY);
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
  reminder.done = completed || (status && value_of(p, status) == "COMPLETED");
  if (reminder.done && completed) reminder.done_at = completed->instant;
  if (auto* priority = first(p, ICAL_PRIORITY_PROPERTY)) {
    const auto text = value_of(p, priority);
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc() && end == text.data() + text.size() && n <= 9) reminder.priority = n;
  }
  if (auto* rule = first(p, ICAL_RRULE_PROPERTY)) reminder.repeats = repeats_from(value_of(p, rule));
  if (auto created = time_at(p, ICAL_CREATED_PROPERTY))
    reminder.order = created->instant;
  else if (auto stamp = time_at(p, ICAL_DTSTAMP_PROPERTY))
    reminder.order = stamp->instant;
  return reminder;
}

bool same_repeats(const std::optional<reminders::rules::Repeats>& a, const std::optional<reminders::rules::Repeats>& b) {
  if (!a || !b) return !a && !b;
  return a->frequency == b->frequency && a->interval == b->interval;
}

std::string rule_of(const reminders::rules::Repeats& repeats) {
  static constexpr const char* names[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  const auto frequency = std::clamp<std::int64_t>(repeats.frequency, 0, 3);
  std::string rule = std::string("FREQ=") + names[frequency];
  if (repeats.interval > 1) rule += ";INTERVAL=" + std::to_string(repeats.interval);
  return rule;
}

}  // namespace

std::optional<reminders::Reminder> reminder_of(std::string_view text, const std::string& list_id) {
  Parsed p;
  if (!parse(p, text, ICAL_VTODO_COMPONENT)) return std::nullopt;
  return read_reminder(p, list_id);
}

std::expected<std::string, std::string> component_of(const reminders::Reminder& reminder,
                                                     const std::optional<std::string>& existing) {
  Parsed p;
  std::optional<reminders::Reminder> was;
  if (existing) {
    if (!parse(p, *existing, ICAL_VTODO_COMPONENT)) return std::unexpected("the stored reminder could not be read");
    was = read_reminder(p, reminder.list_id);
  } else if (!fresh(p, ICAL_VTODO_COMPONENT, reminder.id)) {
    return std::unexpected("the calendar library could not be loaded");
  }
  if (!was) {
    remove_all(p, ICAL_UID_PROPERTY);
    add(p, p.api->icalproperty_new_uid(reminder.id.c_str()));
  }
  if (!was || !same_time(was->order, reminder.order)) {
    remove_all(p, ICAL_CREATED_PROPERTY);
    add_line(p, "CREATED:" + utc_text(reminder.order));
  }
  if (!was || was->title != reminder.title)
    set_text(p, ICAL_SUMMARY_PROPERTY, reminder.title, p.api->icalproperty_new_summary);
  if (!was || was->notes != reminder.notes)
    set_text(p, ICAL_DESCRIPTION_PROPERTY, reminder.notes, p.api->icalproperty_new_description);
  if (!was || was->url != reminder.url) set_text(p, ICAL_URL_PROPERTY, reminder.url, p.api->icalproperty_new_url);
  if (!was || was->due != reminder.due) {
    remove_all(p, ICAL_DUE_PROPERTY);
    if (reminder.due) {
      const double wall = static_cast<double>(moments::days_since_epoch(reminder.due->day)) * 86400.0;
      if (reminder.due->hour)
        add_line(p, "DUE:" + format_wall(wall + *reminder.due->hour * 3600.0 + reminder.due->minute * 60.0, false));
      else
        add_line(p, "DUE;VALUE=DATE:" + format_wall(wall, true));
    }
  }
  const bool done_same = was && was->done == reminder.done &&
                         (was->done_at ? reminder.done_at && same_time(*was->done_at, *reminder.done_at)
                                       : !reminder.done_at);
  if (!done_same) {
    remove_all(p, ICAL_STATUS_PROPERTY);
    remove_all(p, ICAL_COMPLETED_PROPERTY);
    remove_all(p, ICAL_PERCENTCOMPLETE_PROPERTY);
    if (reminder.done) {
      add_line(p, "STATUS:COMPLETED");
      add_line(p, "PERCENT-COMPLETE:100");
      if (reminder.done_at) add_line(p, "COMPLETED:" + utc_text(*reminder.done_at));
    } else {
      add_line(p, "STATUS:NEEDS-ACTION");
    }
  }
  if (!was || was->priority != reminder.priority) {
    remove_all(p, ICAL_PRIORITY_PROPERTY);
    if (reminder.priority > 0) add_line(p, "PRIORITY:" + std::to_string(std::min<std::uint64_t>(reminder.priority, 9)));
  }
  if (!was || !same_repeats(was->repeats, reminder.repeats)) {
    remove_all(p, ICAL_RRULE_PROPERTY);
    if (reminder.repeats) add_line(p, "RRULE:" + rule_of(*reminder.repeats));
  }
  return text_of_item(p);
}

}  // namespace system_requests::calendar::icalendar
