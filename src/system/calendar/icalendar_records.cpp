#include "system/calendar/icalendar_records.hpp"

#include "system/ical/components.hpp"
#include "system/local_time.hpp"

#include <algorithm>
#include <cmath>

namespace system_requests::calendar::icalendar {

using namespace ical::parts;
using ical::Ical;
namespace zones = ical::zones;

namespace {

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

// ---- Events ----

// How a component's dates and exceptions were read: for a day, an all-day series; floating times
// in the series' zone.
struct Frame {
  bool all_day = false;
  std::optional<local_time::Zone> floating;
};

// The value of an RDATE or EXDATE as a series reads it. A day taken out of a timed series is a day
// out; a time taken out of an all-day series takes out the day it names where it was written.
struct ReadValue {
  double at = 0;
  bool day = false;  // a day out of a timed series, or a day of the series' own
  std::optional<double> until;
};

std::optional<ReadValue> read_value(const Parsed& p, const Frame& frame, icalproperty* prop, const std::string& value,
                                    bool date_list) {
  const auto slash = date_list ? value.find('/') : std::string::npos;
  auto time = time_from(p, value.substr(0, slash), prop, frame.floating);
  if (!time) return std::nullopt;
  ReadValue out;
  if (date_list) {
    out.day = time->date;
    out.at = time->date ? std::round((time->instant + local_time::local_offset_near(time->instant)) / 86400.0) * 86400.0
                        : time->instant;
    if (slash != std::string::npos && !time->date) {
      const std::string rest = value.substr(slash + 1);
      if (!rest.empty() && (rest[0] == 'P' || rest[0] == '-' || rest[0] == '+')) {
        const icaldurationtype length = p.api->icaldurationtype_from_string(rest.c_str());
        p.api->icalerror_clear_errno();
        if (!p.api->icaldurationtype_is_bad_duration(length))
          out.until = time->instant + p.api->icaldurationtype_as_int(length);
      } else if (auto end = time_from(p, rest, prop, frame.floating); end && !end->date) {
        out.until = end->instant;
      }
    }
    return out;
  }
  if (frame.all_day && !time->date) {
    const auto zone = time->own_zone ? time->own_zone
                      : time->zone   ? local_time::Zone::named(*time->zone)
                                     : std::nullopt;
    const double wall =
        time->instant + (zone ? zone->offset_at(time->instant) : local_time::local_offset_near(time->instant));
    out.at = local_time::instant_of(local_time::Zone::local(), std::floor(wall / 86400.0) * 86400.0);
  } else if (!frame.all_day && time->date) {
    out.day = true;
    out.at = std::round((time->instant + local_time::local_offset_near(time->instant)) / 86400.0) * 86400.0;
  } else {
    out.at = time->instant;
  }
  return out;
}

// Every rule and date that repeats a series, and what takes occurrences out of it, as the
// desktop's calendar library reads them: each RRULE (the first that parses is the series' rule),
// RDATEs as days, times or periods, EXRULEs, and EXDATEs (see read_value).
void read_repeats(const Parsed& p, Event& event) {
  const Frame frame{event.all_day, event.all_day ? std::nullopt : std::optional(zone_seen(event))};
  for (auto* prop : properties(p, ICAL_RRULE_PROPERTY)) {
    auto text = value_of(p, prop);
    if (!recurrence::rule_parses(text)) continue;
    if (!event.rule)
      event.rule = std::move(text);
    else
      event.more.rules.push_back(std::move(text));
  }
  for (auto* prop : properties(p, ICAL_EXRULE_PROPERTY))
    if (auto text = value_of(p, prop); recurrence::rule_parses(text)) event.more.exception_rules.push_back(text);
  for (auto* prop : properties(p, ICAL_RDATE_PROPERTY))
    for (const auto& value : values_in(p, prop))
      if (auto read = read_value(p, frame, prop, value, true))
        event.more.dates.push_back({read->at, read->day, read->until});
  if (!event.rule && event.more.dates.empty()) return;
  for (auto* prop : properties(p, ICAL_EXDATE_PROPERTY))
    for (const auto& value : values_in(p, prop))
      if (auto read = read_value(p, frame, prop, value, false))
        (read->day ? event.more.days_out : event.exceptions).push_back(read->at);
}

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
  if (!start->date) {
    event.time_zone = start->zone;
    event.own_zone = start->own_zone;
  }
  if (auto end = time_at(p, ICAL_DTEND_PROPERTY)) {
    // A day end is exclusive there and the last second of the last day here. A day that ends on
    // the day it starts lasts that day, as the desktop's calendar reads it.
    const double instant =
        end->date && start->date && same_time(end->instant, start->instant)
            ? local_time::instant_of(local_time::Zone::local(),
                                     std::round(start->instant + local_time::local_offset_near(start->instant)) + 86400)
            : end->instant;
    event.end = end->date ? instant - 1 : instant;
  } else if (auto* duration = first(p, ICAL_DURATION_PROPERTY)) {
    event.end = event.start + p.api->icaldurationtype_as_int(p.api->icalproperty_get_duration(duration));
    if (event.all_day) event.end -= 1;
  } else {
    event.end = event.all_day ? local_time::instant_of(
                                    local_time::Zone::local(),
                                    std::round(event.start + local_time::local_offset_near(event.start)) + 86400) -
                                    1
                              : event.start;
  }
  // Other programs' ends before their starts are read as lasting no time.
  if (event.end < event.start) event.end = event.start;
  event.title = text_of(p, ICAL_SUMMARY_PROPERTY).value_or("");
  event.notes = text_of(p, ICAL_DESCRIPTION_PROPERTY);
  event.location = text_of(p, ICAL_LOCATION_PROPERTY);
  if (auto* url = first(p, ICAL_URL_PROPERTY))
    if (auto text = value_of(p, url); !text.empty()) event.url = text;
  event.attendees = attendees_of(p);
  if (auto* recurrence_id = first(p, ICAL_RECURRENCEID_PROPERTY)) {
    auto original = time_from(p, value_of(p, recurrence_id), recurrence_id);
    if (!original) return std::nullopt;
    event.original = original->instant;
    event.this_and_future = parameter_of(p, recurrence_id, "RANGE") == "THISANDFUTURE";
    return event;
  }
  read_repeats(p, event);
  return event;
}

// Takes out every property of the kinds; true when there was one.
bool removed(const Parsed& p, std::initializer_list<icalproperty_kind> kinds) {
  bool any = false;
  for (auto kind : kinds) {
    any = any || first(p, kind) != nullptr;
    remove_all(p, kind);
  }
  return any;
}

// Keeps the values of `kind` that `wanted` still holds, each at most as often as it does, and
// gives back what was not there to be added: another program's values stay as written.
template <class Wanted, class Same>
std::vector<Wanted> keep_wanted(const Parsed& p, icalproperty_kind kind, const Frame& frame, bool date_list,
                                std::vector<Wanted> wanted, const Same& same, bool& changed) {
  changed = keep_values(p, kind, [&](icalproperty* prop, const std::string& value) {
    const auto read = read_value(p, frame, prop, value, date_list);
    if (!read) return true;  // what cannot be read is left as it is
    auto match = std::find_if(wanted.begin(), wanted.end(), [&](const Wanted& w) { return same(*read, w); });
    if (match == wanted.end()) return false;
    wanted.erase(match);
    return true;
  });
  return wanted;
}

// The zone a series' new dates and exceptions are written in: its own, or UTC for a zone only its
// calendar defines, so each names its instant whatever zone reads it.
std::optional<std::string> written_zone(const Event& event) {
  if (!event.time_zone && event.own_zone) return std::string("UTC");
  return event.time_zone;
}

// The series' rules: a rule no longer the event's out, a new one in; one the app cannot read stays.
bool set_rules(const Parsed& p, std::vector<std::string> rules) {
  bool changed = keep_values(p, ICAL_RRULE_PROPERTY, [&](icalproperty*, const std::string& value) {
    if (!recurrence::rule_parses(value)) return true;
    auto match = std::find(rules.begin(), rules.end(), value);
    if (match == rules.end()) return false;
    rules.erase(match);
    return true;
  });
  for (const auto& rule : rules) {
    add_line(p, "RRULE:" + rule);
    changed = true;
  }
  return changed;
}

// The series' own dates (RDATE) as the event holds them.
bool set_dates(const Parsed& p, const Frame& frame, const Event& event) {
  bool changed = false;
  const auto missing = keep_wanted(
      p, ICAL_RDATE_PROPERTY, frame, true, event.more.dates,
      [](const ReadValue& read, const recurrence::Dated& date) {
        return read.day == date.day && same_time(read.at, date.at) &&
               read.until.has_value() == date.until.has_value() && (!read.until || same_time(*read.until, *date.until));
      },
      changed);
  for (const auto& date : missing) {
    if (date.day)
      add_line(p, "RDATE;VALUE=DATE:" + format_wall(*p.api, date.at, true));
    else if (date.until)
      add_line(p, "RDATE;VALUE=PERIOD:" + utc_text(*p.api, date.at) + "/" + utc_text(*p.api, *date.until));
    else
      add_line(p, time_line(*p.api, "RDATE", date.at, false, written_zone(event)));
    changed = true;
  }
  return changed;
}

// The series' exceptions: the starts `excluded` takes out and the days out, as the event holds them.
bool set_exceptions(const Parsed& p, const Frame& frame, const Event& event, const std::vector<double>& excluded) {
  struct Out {
    double at;
    bool day;
  };
  std::vector<Out> wanted;
  wanted.reserve(excluded.size() + event.more.days_out.size());
  for (double start : excluded) wanted.push_back({start, false});
  if (!event.all_day)
    for (double day : event.more.days_out) wanted.push_back({day, true});
  bool changed = false;
  const auto missing = keep_wanted(
      p, ICAL_EXDATE_PROPERTY, frame, false, wanted,
      [](const ReadValue& read, const Out& out) {
        return read.day == out.day && (out.day ? same_time(read.at, out.at) : std::fabs(read.at - out.at) < 1.0);
      },
      changed);
  for (const auto& out : missing) {
    add_line(p, out.day ? "EXDATE;VALUE=DATE:" + format_wall(*p.api, out.at, true)
                        : time_line(*p.api, "EXDATE", out.at, event.all_day, written_zone(event)));
    changed = true;
  }
  return changed;
}

}  // namespace

std::optional<std::string> zone_named_in(std::string_view tzid) { return zones::iana_name_in(tzid); }

namespace {

std::optional<Read> read_parsed(Parsed& p, const std::string& calendar_id) {
  auto* uid = first(p, ICAL_UID_PROPERTY);
  if (!uid) return std::nullopt;
  Read out{{value_of(p, uid), std::nullopt, {}}, std::nullopt};
  if (out.identity.uid.empty()) return std::nullopt;
  if (auto* recurrence_id = first(p, ICAL_RECURRENCEID_PROPERTY)) {
    auto original = time_from(p, value_of(p, recurrence_id), recurrence_id);
    if (!original) return std::nullopt;
    out.identity.recurrence = original->instant;
    out.identity.recurrence_text = value_of(p, recurrence_id);
  }
  out.event = read_event(p, calendar_id);
  return out;
}

std::optional<Read> identity_only(std::string_view text, const ZoneLookup& zones) {
  auto identity = identity_of(text, zones);
  if (!identity) return std::nullopt;
  return Read{std::move(*identity), std::nullopt};
}

}  // namespace

std::optional<Read> read_of(std::string_view text, const std::string& calendar_id, const ZoneLookup& zones) {
  Parsed p;
  if (!parse(p, text, ICAL_VEVENT_COMPONENT, zones)) return identity_only(text, zones);
  return read_parsed(p, calendar_id);
}

std::optional<Read> read_of(icalcomponent_impl* component, std::string_view text, const std::string& calendar_id,
                            const ZoneLookup& zones) {
  Parsed p;
  if (!borrow(p, component, text.size(), ICAL_VEVENT_COMPONENT, zones)) return identity_only(text, zones);
  return read_parsed(p, calendar_id);
}

std::optional<Event> event_of(std::string_view text, const std::string& calendar_id, const ZoneLookup& zones) {
  Parsed p;
  if (!parse(p, text, ICAL_VEVENT_COMPONENT, zones)) return std::nullopt;
  return read_event(p, calendar_id);
}

std::expected<std::string, std::string> component_of(const Event& event, const std::optional<std::string>& existing,
                                                     const std::vector<double>& detached, const ZoneLookup& zones) {
  Parsed p;
  std::optional<Event> was;
  if (existing) {
    if (!parse(p, *existing, ICAL_VEVENT_COMPONENT, zones))
      return std::unexpected("the stored event could not be read");
    was = read_event(p, event.calendar_id);
  } else if (!fresh(p, ICAL_VEVENT_COMPONENT, event.object_uid())) {
    return std::unexpected("the calendar library could not be loaded");
  }
  // Another object's component (the series it comes from) is an object of its own here.
  auto* uid = first(p, ICAL_UID_PROPERTY);
  const bool new_object = !existing || !uid || value_of(p, uid) != event.object_uid();
  if (new_object && existing) set_uid(p, event.object_uid());
  bool changed = new_object;
  // Only what changed is written again, so what another program wrote stays as it was.
  const bool times_same = was && same_time(was->start, event.start) && same_time(was->end, event.end) &&
                          was->all_day == event.all_day && (event.all_day || was->time_zone == event.time_zone);
  // A new version for other programs (SEQUENCE) only when the times change: an occurrence changed
  // apart for the first time is compared with that occurrence of the series, not with its first.
  bool significant = !times_same;
  if (was && event.original && !was->original) {
    const double shift = *event.original - was->start;
    significant = !(same_time(was->start + shift, event.start) && same_time(was->end + shift, event.end) &&
                    was->all_day == event.all_day && (event.all_day || was->time_zone == event.time_zone));
  }
  if (!times_same) {
    remove_all(p, ICAL_DTSTART_PROPERTY);
    remove_all(p, ICAL_DTEND_PROPERTY);
    remove_all(p, ICAL_DURATION_PROPERTY);
    add_line(p, time_line(*p.api, "DTSTART", event.start, event.all_day, event.time_zone));
    add_line(p, time_line(*p.api, "DTEND", event.all_day ? event.end + 1 : event.end, event.all_day, event.time_zone));
    changed = true;
  }
  const auto title_of = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  const std::optional<std::string> title = title_of(event.title);
  struct Text {
    icalproperty_kind kind;
    std::optional<std::string> was;
    const std::optional<std::string>* now;
  };
  const Text texts[] = {{ICAL_SUMMARY_PROPERTY, was ? title_of(was->title) : std::nullopt, &title},
                        {ICAL_DESCRIPTION_PROPERTY, was ? was->notes : std::nullopt, &event.notes},
                        {ICAL_LOCATION_PROPERTY, was ? was->location : std::nullopt, &event.location}};
  for (const auto& text : texts) {
    if (was && text.was == *text.now) continue;
    set_text(p, text.kind, *text.now);
    changed = true;
  }
  if (!was || was->url != event.url) {
    set_url(p, event.url);
    changed = true;
  }
  if (!was || was->attendees != event.attendees) {
    set_attendees(p, event.attendees);
    changed = true;
  }
  if (event.original) {
    if (!was || !was->original || !same_time(*was->original, *event.original) || !times_same) {
      remove_all(p, ICAL_RECURRENCEID_PROPERTY);
      add_line(p, time_line(*p.api, "RECURRENCE-ID", *event.original, event.all_day, event.time_zone));
      changed = true;
    }
    // An occurrence made from its series repeats no more.
    if (removed(p, {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXRULE_PROPERTY, ICAL_EXDATE_PROPERTY}))
      changed = true;
  } else {
    std::vector<std::string> rules;
    if (event.rule) rules.push_back(*event.rule);
    rules.insert(rules.end(), event.more.rules.begin(), event.more.rules.end());
    if (set_rules(p, rules)) changed = significant = true;
    // A series split from another leaves that one its changed occurrences.
    if (new_object && existing && removed(p, {ICAL_RECURRENCEID_PROPERTY})) changed = true;
    const Event& as_written = was ? *was : event;
    const Frame frame{as_written.all_day, as_written.all_day ? std::nullopt : std::optional(zone_seen(as_written))};
    if (set_dates(p, frame, event)) changed = significant = true;
    // The starts a changed occurrence replaces are read as taken out; only the others are EXDATEs.
    std::vector<double> excluded;
    if (event.rule || event.repeats_by_more())
      for (double start : event.exceptions)
        if (std::none_of(detached.begin(), detached.end(), [&](double d) { return same_time(d, start); }))
          excluded.push_back(start);
    if (set_exceptions(p, frame, event, excluded)) changed = significant = true;
  }
  if (keep_texts(p, ICAL_VEVENT_COMPONENT,
                 {{ICAL_SUMMARY_PROPERTY, &title},
                  {ICAL_DESCRIPTION_PROPERTY, &event.notes},
                  {ICAL_LOCATION_PROPERTY, &event.location}}))
    changed = true;
  if (changed) stamp(p, new_object, significant);
  return text_of_item(p);
}

}  // namespace system_requests::calendar::icalendar
