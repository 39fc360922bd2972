#include "system/calendar/event_writes.hpp"

#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/rules.hpp"
#include "system/failure.hpp"
#include "system/stores/body_fields.hpp"

#include <algorithm>

namespace system_requests::calendar {

namespace {

using ical::Plan;
using ical::whole;
using stores::Record;

std::expected<ical::Source*, std::string> writable(Plan& plan, const std::string& uid) {
  return plan.writable(uid, rules::no_calendar, rules::read_only);
}

// An object as an event's id names it: its UID and the calendar that holds the events of that id.
struct Named {
  std::string uid;
  std::string source;
};

// The UID in the first calendar that holds it (its plain id), or an object in a second calendar
// (rules::id_in_calendar); none for an id no calendar holds.
std::optional<Named> named(const ical::Objects& objects, const std::string& id) {
  if (const ical::Slots* slots = objects.find(id); slots && !slots->empty())
    return Named{id, slots->begin()->first.first};
  const auto hash = id.rfind('#');
  if (hash == std::string::npos) return std::nullopt;
  Named out{id.substr(0, hash), id.substr(hash + 1)};
  const ical::Slots* slots = objects.find(out.uid);
  if (!slots ||
      std::none_of(slots->begin(), slots->end(), [&](const auto& one) { return one.first.first == out.source; }))
    return std::nullopt;
  return out;
}

// The object itself in its calendar, with that calendar's UID.
std::optional<std::pair<std::string, const ical::Component*>> master_of(const ical::Objects& objects,
                                                                        const std::optional<Named>& name) {
  if (!name) return std::nullopt;
  if (const auto* master = objects.master_in(name->uid, name->source)) return std::pair{name->source, master};
  return std::nullopt;
}

// The starts of an object's changed occurrences in a calendar.
std::vector<double> detached_in(const ical::Objects& objects, const Named& name) {
  std::vector<double> out;
  if (const ical::Slots* slots = objects.find(name.uid))
    for (const auto& [slot, component] : *slots)
      if (slot.first == name.source && component.original) out.push_back(*component.original);
  return out;
}

// A component as the listing reads it: a series with the starts its changed occurrences replace
// taken out.
std::optional<Event> read_as_held(Plan& plan, const std::string& source, const std::string& text,
                                  const std::vector<double>& detached) {
  auto event = icalendar::event_of(text, source, plan.sources().zones_of(source));
  if (!event) return std::nullopt;
  for (double start : detached)
    if (std::none_of(event->exceptions.begin(), event->exceptions.end(),
                     [&](double e) { return whole(e) == whole(start); }))
      event->exceptions.push_back(start);
  std::sort(event->exceptions.begin(), event->exceptions.end());
  return event;
}

// An edit made on the copy the app held (`held`) made again on the event as its calendar holds it
// now (`now`): what the edit changed comes from it, the rest from `now`, so another program's
// change that came in meanwhile stays.
Event on_fresh(const Event& held, const Event& edited, Event now) {
  const auto take = [](auto& into, const auto& was, const auto& wanted) {
    if (!(wanted == was)) into = wanted;
  };
  take(now.title, held.title, edited.title);
  take(now.location, held.location, edited.location);
  take(now.notes, held.notes, edited.notes);
  take(now.url, held.url, edited.url);
  take(now.attendees, held.attendees, edited.attendees);
  take(now.rule, held.rule, edited.rule);
  take(now.more, held.more, edited.more);
  // The times go together: an edit of one moves them all.
  if (edited.start != held.start || edited.end != held.end || edited.all_day != held.all_day ||
      edited.time_zone != held.time_zone) {
    now.start = edited.start;
    now.end = edited.end;
    now.all_day = edited.all_day;
    now.time_zone = edited.time_zone;
    now.own_zone = edited.own_zone;
  }
  // The starts the edit took out or put back, on those taken out now.
  const auto among = [](const std::vector<double>& list, double start) {
    return std::any_of(list.begin(), list.end(), [&](double e) { return whole(e) == whole(start); });
  };
  for (double start : edited.exceptions)
    if (!among(held.exceptions, start) && !among(now.exceptions, start)) now.exceptions.push_back(start);
  std::erase_if(now.exceptions,
                [&](double start) { return among(held.exceptions, start) && !among(edited.exceptions, start); });
  std::sort(now.exceptions.begin(), now.exceptions.end());
  now.id = edited.id;
  now.uid = edited.uid;
  now.calendar_id = edited.calendar_id;
  now.original = edited.original;
  now.this_and_future = edited.this_and_future;
  now.copied_from = edited.copied_from;
  return now;
}

// An object's component in a calendar, of its components there: a changed occurrence, else the
// object itself; zero-length when there is none. And the starts of its changed occurrences.
std::pair<std::string, std::vector<double>> text_in(const ical::Slots& slots, const std::string& source,
                                                    const std::optional<double>& original) {
  std::string occurrence, master;
  std::vector<double> detached;
  for (const auto& [slot, component] : slots) {
    if (slot.first != source) continue;
    if (!component.original)
      master = component.text;
    else if (detached.push_back(*component.original); original && whole(*component.original) == whole(*original))
      occurrence = component.text;
  }
  return {occurrence.empty() ? master : occurrence, detached};
}

// The object a change edits read again from its calendar, and the edit then made on what it holds
// now (with this plan's own changes): on the changed occurrence, else the series it is made from.
// None when another program removed it meanwhile.
std::optional<Event> fresh(Plan& plan, const Named& name, const Event& edited) {
  if (ical::Source* source = plan.sources().named(name.source)) plan.reread(*source, name.uid);
  const ical::Slots* before = plan.held_before(name.source, name.uid);
  if (!before) return edited;
  const auto [held_text, held_detached] = text_in(*before, name.source, edited.original);
  if (held_text.empty()) return edited;
  const ical::Slots* slots = plan.objects().find(name.uid);
  const auto [now_text, now_detached] =
      slots ? text_in(*slots, name.source, edited.original) : std::pair<std::string, std::vector<double>>{};
  if (now_text.empty()) return std::nullopt;
  if (now_text == held_text) return edited;
  auto held = read_as_held(plan, name.source, held_text, held_detached);
  auto now = read_as_held(plan, name.source, now_text, now_detached);
  if (!held || !now) return edited;
  return on_fresh(*held, edited, std::move(*now));
}

// The component a new object continues (see Event::copied_from): a series this write just took
// a changed occurrence out of, or a series still there; none for an object made afresh.
std::optional<std::pair<std::string, std::string>> copied(Plan& plan, const Record& record) {
  const auto from = stores::text_at(record.body, "copied_from");
  if (!from) return std::nullopt;
  if (auto taken = plan.taken_out(*from)) return taken;
  if (auto series = master_of(plan.objects(), named(plan.objects(), *from)))
    return std::pair{series->first, series->second->text};
  return std::nullopt;
}

std::expected<void, std::string> write_event(Plan& plan, const std::vector<stores::Change>& changes,
                                             const Record& record) {
  const auto& objects = plan.objects();
  const auto& sources = plan.sources();
  Event event = event_of(record);
  auto target = writable(plan, event.calendar_id);
  if (!target) return std::unexpected(target.error());
  const auto name = named(objects, event.id);
  const std::string uid = event.object_uid();
  if (name) {
    auto now = fresh(plan, *name, event);
    if (!now) return std::unexpected(std::string(rules::event_gone));
    event = std::move(*now);
  }
  // The starts that have (or are about to have) a changed occurrence of their own.
  std::vector<double> detached = name ? detached_in(objects, *name) : std::vector<double>{};
  for (const auto& change : changes) {
    if (const auto* other = std::get_if<Record>(&change); other && other->kind == occurrence_kind) {
      const Event changed = event_of(*other);
      if (changed.id == event.id && changed.original) detached.push_back(*changed.original);
    } else if (const auto* removal = std::get_if<stores::Removal>(&change);
               removal && removal->kind == occurrence_kind) {
      const auto id = rules::parse_event_id(removal->id);
      if (id.series == event.id && id.start)
        std::erase_if(detached, [&](double d) { return whole(d) == whole(*id.start); });
    }
  }
  auto had = master_of(objects, name);
  if (had && had->first != event.calendar_id) {
    // Moved to another calendar with its changed occurrences: all made there before the old
    // calendar lets go of any, so a failure part-way leaves the event where it was. A calendar
    // that holds the object already takes no second one.
    const std::string from = had->first;
    if (objects.master_in(uid, event.calendar_id)) return std::unexpected(fill(rules::already_there, (*target)->uid));
    auto text = icalendar::component_of(event, had->second->text, detached, sources.zones_of(from));
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> changed;
    for (const auto& [slot, component] : *objects.find(uid))
      if (slot.first == from && component.original) changed.push_back(component.text);
    plan.add_zones_named(**target, *text);
    for (const auto& one : changed) plan.add_zones_named(**target, one);
    if (auto sent = plan.send(**target, *text, true); !sent) return sent;
    for (const auto& one : changed) {
      if (auto sent = plan.send(**target, one, false, E_CAL_OBJ_MOD_THIS); !sent) {
        plan.erase(**target, uid, "", E_CAL_OBJ_MOD_ALL);
        return sent;
      }
    }
    if (ical::Source* old = sources.named(from)) plan.erase(*old, uid, "", E_CAL_OBJ_MOD_ALL);
    return {};
  }
  const auto from = had ? std::optional(std::pair{had->first, had->second->text}) : copied(plan, record);
  auto text = icalendar::component_of(event, from ? std::optional(from->second) : std::nullopt, detached,
                                      sources.zones_of(from ? from->first : event.calendar_id));
  if (!text) return std::unexpected(text.error());
  plan.add_zones_named(**target, *text);
  // "This" on the object itself replaces it and keeps its changed occurrences.
  return plan.send(**target, *text, !had, E_CAL_OBJ_MOD_THIS);
}

std::expected<void, std::string> write_occurrence(Plan& plan, const Record& record) {
  const auto& objects = plan.objects();
  Event changed = event_of(record);
  if (!changed.original || changed.id.empty()) return std::unexpected("a changed occurrence needs its series");
  // An occurrence lives with its series: one that names the calendar its series just left
  // follows it.
  const auto name = named(objects, changed.id);
  if (name) {
    auto now = fresh(plan, *name, changed);
    if (!now) return std::unexpected(std::string(rules::event_gone));
    changed = std::move(*now);
  }
  const auto series = master_of(objects, name);
  auto target = writable(plan, series ? series->first : changed.calendar_id);
  if (!target) return std::unexpected(target.error());
  auto had = name ? objects.occurrence_in(name->uid, *changed.original, name->source) : std::nullopt;
  // A new one starts from what it continues, else from its series, so what other programs put
  // there (alarms, categories, its class, the organizer) stays with it.
  auto from = had ? std::optional(std::pair{had->first.first, had->second->text}) : copied(plan, record);
  if (!from && series) from = std::pair{series->first, series->second->text};
  auto text = icalendar::component_of(changed, from ? std::optional(from->second) : std::nullopt, {},
                                      plan.sources().zones_of(from ? from->first : target.value()->uid));
  if (!text) return std::unexpected(text.error());
  plan.add_zones_named(**target, *text);
  // A series takes the occurrence as a change of one of its own; alone, it is new.
  const bool create = !had && !series;
  return plan.send(**target, *text, create, E_CAL_OBJ_MOD_THIS);
}

// A changed occurrence taken out; its start stays taken out of the series, now by an EXDATE.
std::expected<void, std::string> remove_occurrence(Plan& plan, const stores::Removal& removal) {
  const auto& objects = plan.objects();
  const auto& sources = plan.sources();
  const auto id = rules::parse_event_id(removal.id);
  if (!id.start) return {};
  const auto name = named(objects, id.series);
  auto had = name ? objects.occurrence_in(name->uid, *id.start, name->source) : std::nullopt;
  if (!had) return {};
  ical::Source* source = sources.named(had->first.first);
  if (!source) return {};
  const double original = *had->second->original;
  plan.took_out(removal.id, source->uid, had->second->text);
  plan.erase(*source, name->uid, had->first.second, E_CAL_OBJ_MOD_ONLY_THIS);
  const auto* series = objects.master_in(name->uid, source->uid);
  if (!series) return {};
  auto event = icalendar::event_of(series->text, source->uid, sources.zones_of(*source));
  if (!event || !event->repeats()) return {};
  std::vector<double> detached;
  for (const auto& [slot, component] : *objects.find(name->uid))
    if (slot.first == source->uid && component.original) detached.push_back(*component.original);
  if (std::none_of(event->exceptions.begin(), event->exceptions.end(),
                   [&](double e) { return whole(e) == whole(original); }))
    event->exceptions.push_back(original);
  auto text = icalendar::component_of(*event, series->text, detached, sources.zones_of(*source));
  if (!text) return std::unexpected(text.error());
  return plan.send(*source, *text, false, E_CAL_OBJ_MOD_THIS);
}

}  // namespace

std::expected<void, std::string> plan_event_change(const stores::Change& change, const std::vector<stores::Change>& all,
                                                   Plan& plan) {
  if (const auto* record = std::get_if<Record>(&change)) {
    if (record->kind == event_kind) return write_event(plan, all, *record);
    if (record->kind == occurrence_kind) return write_occurrence(plan, *record);
    return std::unexpected("a record of the kind \"" + record->kind + "\" does not belong here");
  }
  const auto& removal = std::get<stores::Removal>(change);
  if (removal.kind == occurrence_kind) return remove_occurrence(plan, removal);
  if (const auto name = named(plan.objects(), removal.id)) plan.remove_object(name->uid, name->source);
  return {};
}

}  // namespace system_requests::calendar
