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

bool same_times(std::vector<double> a, std::vector<double> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_time(a[i], b[i])) return false;
  return true;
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
    return event;
  }
  if (auto* rule = first(p, ICAL_RRULE_PROPERTY)) {
    auto text = value_of(p, rule);
    if (recurrence::rule_parses(text)) event.rule = std::move(text);
  }
  if (event.rule) event.exceptions = times_of(p, ICAL_EXDATE_PROPERTY);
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
  } else if (!fresh(p, ICAL_VEVENT_COMPONENT, event.id)) {
    return std::unexpected("the calendar library could not be loaded");
  }
  // Another object's component (the series it comes from) is an object of its own here.
  auto* uid = first(p, ICAL_UID_PROPERTY);
  const bool new_object = !existing || !uid || value_of(p, uid) != event.id;
  if (new_object && existing) set_uid(p, event.id);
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
    if (!was || was->rule != event.rule) {
      remove_all(p, ICAL_RRULE_PROPERTY);
      if (event.rule) add_line(p, "RRULE:" + *event.rule);
      changed = significant = true;
    }
    // A series split from another leaves that one its extra dates and its changed occurrences.
    if (new_object && existing && removed(p, {ICAL_RDATE_PROPERTY, ICAL_RECURRENCEID_PROPERTY})) changed = true;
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
      const bool had_any = removed(p, {ICAL_EXDATE_PROPERTY});
      if (event.rule)
        for (double start : excluded) add_line(p, time_line(*p.api, "EXDATE", start, event.all_day, event.time_zone));
      if (had_any || (event.rule && !excluded.empty())) changed = significant = true;
    }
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
