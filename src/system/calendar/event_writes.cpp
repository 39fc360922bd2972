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
  auto& objects = plan.objects();
  auto& sources = plan.sources();
  const Event event = event_of(record);
  auto target = writable(plan, event.calendar_id);
  if (!target) return std::unexpected(target.error());
  const auto name = named(objects, event.id);
  const std::string& uid = event.object_uid();
  // The starts that have (or are about to have) a changed occurrence of their own.
  std::vector<double> detached;
  if (const ical::Slots* slots = name ? objects.find(name->uid) : nullptr)
    for (const auto& [slot, component] : *slots)
      if (slot.first == name->source && component.original) detached.push_back(*component.original);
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
  auto& objects = plan.objects();
  const Event changed = event_of(record);
  if (!changed.original || changed.id.empty()) return std::unexpected("a changed occurrence needs its series");
  // An occurrence lives with its series: one that names the calendar its series just left
  // follows it.
  const auto name = named(objects, changed.id);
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
  auto& objects = plan.objects();
  auto& sources = plan.sources();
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
