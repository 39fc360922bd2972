/*
 * Runs the calendar tools against the record store. A call passes the gate and reaches run_tool,
 * which picks the function for the tool's name. Updates and deletions first go through aimed_at,
 * which resolves the id to a Target: a plain event, one occurrence of a series, or an occurrence
 * already changed on its own. That and the span decide whether one record is written, an
 * occurrence is detached from its series, or change_from rewrites or splits the series. Edits are
 * made to events in memory by apply, and their changes then go to the store as one list, so a
 * refused edit writes nothing.
 */
#include "system/calendar/service.hpp"

#include "system/calendar/events.hpp"
#include "system/fields.hpp"
#include "system/json_text.hpp"
#include "system/local_time.hpp"
#include "system/url_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace system_requests::calendar {

namespace {

using rules::Span;

// The names call lets through. run_tool depends on this list, since it treats whatever it does not
// recognise as create_event; a tool added here needs its own branch there.
constexpr std::array<std::string_view, 5> tools{"list_calendars", "list_events", "create_event", "update_event",
                                                "delete_event"};

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }
std::string text_of(std::string_view pattern, std::string_view value) { return fill(pattern, value); }

// Whether two starts name the same occurrence.
bool same_start(double a, double b) { return std::fabs(a - b) < 1.0; }

// A missing value and one that is not a string get the same "is required" answer; a string that
// cannot be read as a moment gets the parser's own text.
Read<double> required_time(const json& args, std::string_view key) {
  const json* value = fields::find(args, key);
  if (!value || !value->is_string()) return std::unexpected(fill("{} is required.", key));
  auto moment = moments::parse_moment(value->get_ref<const std::string&>());
  if (!moment) return std::unexpected(moment.error());
  return local_time::seconds_of(*moment);
}

// Nothing when the calendar allows changes, else why not.
std::optional<std::string> refused_by(const Calendar& calendar) {
  if (calendar.record.writable) return std::nullopt;
  return text_of(rules::read_only, calendar.record.title);
}

Outcome list_calendars(RecordStore& store) {
  auto calendars = all_calendars(store);
  if (!calendars) return problem(calendars.error());
  json list = json::array();
  for (const auto& calendar : *calendars) list.push_back(rules::calendar_json(calendar.record));
  return json{{"calendars", std::move(list)}};
}

// Both times are required. Any failure answers with a problem in place of the whole listing, never
// with part of it.
Outcome list_events(RecordStore& store, const json& args) {
  auto from = required_time(args, "start");
  if (!from) return problem(from.error());
  auto to = required_time(args, "end");
  if (!to) return problem(to.error());
  std::optional<std::vector<std::string>> calendars;
  // When "calendars" is missing or not an array, no filter is passed on. An empty array is
  // different: it passes a filter that names no calendar.
  if (const json* asked = fields::find(args, "calendars"); asked && asked->is_array()) {
    auto known = all_calendars(store);
    if (!known) return problem(known.error());
    calendars.emplace();
    for (const auto& item : *asked) {
      // Items that are not strings are skipped, but an unknown id below fails the whole call.
      if (!item.is_string()) continue;
      const auto& id = item.get_ref<const std::string&>();
      if (std::none_of(known->begin(), known->end(), [&](const Calendar& c) { return c.record.id == id; }))
        return problem(text_of(rules::no_calendar, id));
      calendars->push_back(id);
    }
  }
  // A range longer than longest_listing is shortened from its end, not refused.
  auto events = events_between(store, *from, std::min(*to, *from + longest_listing), calendars);
  if (!events) return problem(events.error());
  // Written as it goes, so texts that grow when escaped still cannot pass the bound.
  JsonWriter out;
  out.begin_object();
  out.key("events");
  out.begin_array();
  for (const auto& event : *events) {
    rules::write_event(out, event);
    // Measured after each event, so the text passes the bound by at most one event before the
    // listing is given up.
    if (out.size() > most_listing_bytes) return problem(std::string(recurrence::too_many_text));
  }
  out.end_array();
  out.end_object();
  return std::move(out).done();
}

// What an event id names: a stored event, and within a series one occurrence or a changed one.
struct Target {
  // At most one of the two fields below is set. When neither is, the stored event does not repeat
  // and is changed as a whole.
  Event event;                                       // the stored event, or the series of a changed occurrence
  std::optional<Event> changed;                      // a changed occurrence
  std::optional<recurrence::Occurrence> occurrence;  // an occurrence of the series
};

// The occurrence of a series at `start`, had it not been taken out or changed.
Read<std::optional<recurrence::Occurrence>> slot_of(const Event& series, double start) {
  // Works on a copy, so the exceptions dropped here stay in the caller's series.
  auto plain = series.series();
  // A changed occurrence's slot is among the exceptions, as update_event puts it there, so it has
  // to come out before the series is expanded.
  std::erase_if(plain.exceptions, [&](double e) { return same_start(e, start); });
  auto occurrences = recurrence::expand(plain, start - 60, start + 60);
  if (!occurrences) return std::unexpected(std::string(recurrence::text_of(occurrences.error())));
  for (const auto& occurrence : *occurrences)
    if (same_start(occurrence.start, start)) return occurrence;
  // The series has no occurrence within a second of this start; changed_from then makes one up
  // from the series' length.
  return std::nullopt;
}

// Resolves an id to what it names and checks that its calendar allows changes. An id with a start
// must match an occurrence, a changed occurrence or the event's own start, else the event counts
// as gone.
Read<Target> changeable_event(RecordStore& store, const std::string& id) {
  const auto parsed = rules::parse_event_id(id);
  auto stored = event_named(store, event_kind, parsed.series);
  // Two different failures: here the store could not answer, and on the next line it answered that
  // there is no such event.
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string(rules::event_gone));
  Target target{std::move(**stored), std::nullopt, std::nullopt};
  const Event& event = target.event;
  if (parsed.start) {
    const double t = *parsed.start;
    // Every occurrence of this series within a minute of t, changed ones included; the first in
    // start order that starts within a second of t is the one.
    struct Candidate {
      double start;
      std::optional<Event> changed;
      std::optional<recurrence::Occurrence> occurrence;
    };
    std::vector<Candidate> candidates;
    if (event.rule || event.repeats_by_more()) {
      auto occurrences = recurrence::expand(event.series(), t - 60, t + 60);
      if (!occurrences) return std::unexpected(std::string(recurrence::text_of(occurrences.error())));
      for (const auto& occurrence : *occurrences) candidates.push_back({occurrence.start, std::nullopt, occurrence});
    } else if (event.start >= t - 60 && event.start <= t + 60) {
      // An event that does not repeat can still be named with its start. Its candidate carries
      // neither an occurrence nor a changed event, so it is treated as a plain event.
      candidates.push_back({event.start, std::nullopt, std::nullopt});
    }
    // Changed occurrences are matched by the start they have now, not by the slot they came from.
    // The query covers all series, hence the id test in the loop.
    auto changed = events_found(store, {.kind = occurrence_kind, .from = t - 60, .to = t + 60});
    if (!changed) return std::unexpected(changed.error());
    for (auto& occurrence : *changed)
      if (occurrence.id == event.id) candidates.push_back({occurrence.start, std::move(occurrence), std::nullopt});
    // The first match in start order wins, not the nearest: for t = 100, a start of 99.5 is chosen
    // before one of 100. The sort is stable, so at equal starts an unchanged occurrence comes
    // before a changed one.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
    auto chosen =
        std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return same_start(c.start, t); });
    if (chosen == candidates.end()) return std::unexpected(std::string(rules::event_gone));
    target.changed = std::move(chosen->changed);
    target.occurrence = chosen->occurrence;
  } else if (event.rule || event.repeats_by_more()) {
    // A series named without an occurrence is its first occurrence.
    target.occurrence = recurrence::Occurrence{event.start, event.end};
  }
  // A changed occurrence has a calendar id of its own, so that one is checked when there is one.
  const std::string& calendar_id = target.changed ? target.changed->calendar_id : event.calendar_id;
  if (!calendar_id.empty()) {
    auto calendar = calendar_named(store, calendar_id);
    if (!calendar) return std::unexpected(calendar.error());
    // An event whose calendar is not found is not refused here, just like one without a calendar
    // id.
    if (*calendar)
      if (auto refused = refused_by(**calendar)) return std::unexpected(*refused);
  }
  return target;
}

// An edit that is neither clear nor set leaves the field as it is. Setting an empty text stores an
// empty text, unlike the url in apply, where it clears.
void set_text(std::optional<std::string>& field, const fields::NullableText& edit) {
  if (edit.kind == fields::NullableText::Kind::clear) field.reset();
  if (edit.kind == fields::NullableText::Kind::set) field = edit.text;
}

// Changes the event in memory; the caller writes it only when this passed.
std::expected<void, std::string> apply(RecordStore& store, Event& event, const rules::EventEdit& edit, bool fresh) {
  // The calendar an event moves to must allow changes as well; changeable_event has checked only
  // the one it is in.
  if (edit.calendar_id) {
    auto calendar = calendar_named(store, *edit.calendar_id);
    if (!calendar) return std::unexpected(calendar.error());
    if (!*calendar) return std::unexpected(text_of(rules::no_calendar, *edit.calendar_id));
    if (auto refused = refused_by(**calendar)) return std::unexpected(*refused);
    event.calendar_id = *edit.calendar_id;
  }
  if (edit.title) event.title = *edit.title;
  if (edit.all_day) event.all_day = *edit.all_day;
  // Read after the edit's own all_day is taken over, so an end given in the same edit is
  // understood by the new kind of event.
  const bool all_day = event.all_day;
  // Measured before the start changes, so an edit of the start alone keeps the length: an event
  // from 1000 to 4600 moved to 2000 ends at 5600.
  const double length = fresh ? 0 : event.end - event.start;
  // An end day is exclusive here and inclusive in the store: its last second is kept.
  const auto end_of = [&](const moments::Moment& end) {
    const double e = local_time::seconds_of(end);
    return all_day ? e - 1 : e;
  };
  if (edit.start) {
    event.start = local_time::seconds_of(*edit.start);
    event.end = edit.end ? end_of(*edit.end) : event.start + length;
  } else if (edit.end) {
    event.end = end_of(*edit.end);
  }
  // An all-day event lasts whole days, so what the store holds is what is answered and what
  // other programs read.
  if (all_day) to_whole_days(event);
  // Tested after the rounding to whole days, on the values that would be stored. An end equal to
  // the start is allowed.
  if (event.end < event.start) return std::unexpected(std::string(rules::end_before_start));
  set_text(event.location, edit.location);
  set_text(event.notes, edit.notes);
  if (edit.url.kind == fields::NullableText::Kind::clear ||
      (edit.url.kind == fields::NullableText::Kind::set && edit.url.text.empty()))
    event.url.reset();
  else if (edit.url.kind == fields::NullableText::Kind::set) {
    // An empty text has already been taken as a removal above, so only a real text has to parse as
    // a URL.
    if (!url_parses(edit.url.text)) return std::unexpected(text_of(not_a_url, edit.url.text));
    event.url = edit.url.text;
  }
  if (edit.time_zone.kind == fields::NullableText::Kind::clear) event.time_zone.reset();
  if (edit.time_zone.kind == fields::NullableText::Kind::set) {
    // The name is looked up before it is stored, so an unknown zone is refused.
    if (!local_time::Zone::named(edit.time_zone.text))
      return std::unexpected(text_of(rules::not_a_zone, edit.time_zone.text));
    event.time_zone = edit.time_zone.text;
  }
  return {};
}

// For changes whose answer is known beforehand, such as deletions; event_answer is the one that
// reads back what was stored.
Outcome saved(RecordStore& store, const std::vector<stores::Change>& changes, json answer) {
  if (auto written = store.apply(changes); !written) return problem(written.error());
  return answer;
}

// The answer is read back from the store, so it says what was stored; a new series may have been
// given an id of its own by the calendar.
Outcome event_answer(RecordStore& store, const std::vector<stores::Change>& changes, Event event) {
  if (auto written = store.apply(changes); !written) return problem(written.error());
  // Must follow the write and come before the lookups, which use the id the store ended up with.
  event.id = store.id_given(event_kind, event.id);
  // A changed occurrence is kept under its series id and original start, so it is looked up by
  // those even when the edit moved it to another time.
  const auto record = event.original
                          ? event_named(store, occurrence_kind, rules::occurrence_id(event.id, *event.original))
                          : event_named(store, event_kind, event.id);
  // The write has already succeeded, so when reading back fails or finds nothing, the event in
  // memory is answered instead of a problem.
  const Event stored = record && *record ? **record : event;
  return json{{"event", rules::event_json(event_record(stored))}};
}

// Builds a new event from an edit, filling in an id, the local time zone and, when none is named,
// the default calendar.
Outcome create_event(RecordStore& store, const json& args) {
  auto edit = rules::parse_edit(args);
  if (!edit) return problem(edit.error());
  if (!edit->title || !edit->start || !edit->end) return problem(std::string(rules::needs_title_start_end));
  Event event;
  event.id = stores::new_id();
  // Only a starting value: apply replaces it when the edit sets a zone and removes it when the
  // edit clears it.
  event.time_zone = ical::zones::local_zone_name();
  if (!edit->calendar_id) {
    auto calendars = all_calendars(store);
    if (!calendars) return problem(calendars.error());
    auto chosen = std::find_if(calendars->begin(), calendars->end(), [](const Calendar& c) { return c.is_default; });
    if (chosen == calendars->end()) return problem(std::string(rules::no_default));
    // apply checks only a calendar the edit names, so the default one has to be checked here.
    if (auto refused = refused_by(*chosen)) return problem(*refused);
    event.calendar_id = chosen->record.id;
  }
  // Without an explicit all_day, a start given as a day and not a time makes the event all-day.
  edit->all_day = edit->all_day.value_or(std::holds_alternative<moments::Day>(*edit->start));
  if (auto applied = apply(store, event, *edit, true); !applied) return problem(applied.error());
  return event_answer(store, {record_of(event)}, event);
}

// Moves the starts a series takes out, and its changed occurrences, with the series' start.
void shift(Event& series, double by, std::vector<Event>& changed) {
  if (by == 0) return;
  // When a series moves from 10000 to 13600, by is 3600 and an exception at 20000 becomes 23600.
  // Left behind, it would no longer meet the occurrence it takes out.
  for (auto& start : series.exceptions) start += by;
  // Only the slot moves; the occurrence keeps the time it was given. Every event passed in must
  // have its original set.
  for (auto& occurrence : changed) *occurrence.original += by;
}

// Replaces changed occurrences by removing and adding, not in place, because a new series id or
// original start gives a record another id. All removals are listed first, as a shifted occurrence
// can take an id that another one had.
std::vector<stores::Change> rewritten(const std::vector<Event>& before, const std::vector<Event>& after) {
  std::vector<stores::Change> changes;
  changes.reserve(before.size() + after.size());
  for (const auto& old : before) changes.emplace_back(stores::Removal{occurrence_kind, record_id(old)});
  for (const auto& now : after) changes.emplace_back(record_of(now));
  return changes;
}

// "future" from an occurrence: the whole series when it is the first, else a split whose later
// part is a new series. `edit` is none for a removal.
// `dropping` names a changed occurrence that goes back into the series in the same write.
Outcome change_from(RecordStore& store, Event series, const recurrence::Occurrence& occurrence,
                    const std::optional<rules::EventEdit>& edit, const std::optional<std::string>& dropping = {}) {
  auto changed = changed_occurrences(store, series.id);
  if (!changed) return problem(changed.error());
  std::vector<stores::Change> dropped;
  if (dropping) {
    // Taken out of the list so that it is neither shifted nor written again; its removal joins
    // whichever write ends this function.
    std::erase_if(*changed, [&](const Event& one) { return record_id(one) == *dropping; });
    dropped.emplace_back(stores::Removal{occurrence_kind, *dropping});
  }
  const auto with_dropped = [&](std::vector<stores::Change> changes) {
    changes.insert(changes.end(), dropped.begin(), dropped.end());
    return changes;
  };
  // Nothing lies before the first occurrence, so there is no split and the series keeps its id.
  if (same_start(occurrence.start, series.start)) {
    if (!edit) {
      std::vector<stores::Change> changes{stores::Removal{event_kind, series.id}};
      for (const auto& old : *changed) changes.emplace_back(stores::Removal{occurrence_kind, record_id(old)});
      return saved(store, with_dropped(changes), json{{"deleted", true}});
    }
    // Kept because apply overwrites the start, and the difference is what the exceptions and
    // changed occurrences must move by.
    const double old_start = series.start;
    if (auto applied = apply(store, series, *edit, false); !applied) return problem(applied.error());
    auto moved = *changed;
    shift(series, series.start - old_start, moved);
    auto changes = rewritten(*changed, moved);
    // The record is made only now, after shift has moved the series' exceptions.
    changes.insert(changes.begin(), record_of(series));
    return event_answer(store, with_dropped(changes), series);
  }
  // A series with more than one rule cannot be cut so that each rule keeps its own rhythm from the
  // cut on.
  if (!series.more.rules.empty()) return problem(std::string(rules::several_rules));
  Event later = shown_at(series, occurrence.start);
  // A series can repeat without a rule, by what its other fields hold; then only cut_at divides
  // it.
  if (series.rule) {
    auto parts = recurrence::split(series.series(), occurrence.start);
    if (!parts) return problem(parts.error());
    series.rule = parts->before;
    later.rule = parts->after;
  }
  cut_at(series, later, occurrence.start);
  // Divided by original slot, not by the present time, with half a second of slack: for a cut at
  // 10000, an original of 9999.6 goes to the later part and 9999.4 to the earlier. The earlier
  // ones need no write, as the first part keeps its id and start.
  std::vector<Event> earlier_changed, later_changed;
  for (const auto& one : *changed)
    (*one.original < occurrence.start - 0.5 ? earlier_changed : later_changed).push_back(one);
  // Removing from here on keeps the shortened series and deletes the later changed occurrences;
  // the later part is never stored.
  if (!edit) {
    std::vector<stores::Change> changes{record_of(series)};
    for (const auto& old : later_changed) changes.emplace_back(stores::Removal{occurrence_kind, record_id(old)});
    return saved(store, with_dropped(changes), json{{"deleted", true}});
  }
  // From here the later part becomes a series of its own, with a fresh id and no uid shared with
  // the first part; copied_from records where it came from.
  later.id = stores::new_id();
  later.uid.reset();
  later.onward.clear();
  later.copied_from = series.id;
  // Set before apply, which takes the event's length from these two when the edit gives only a
  // start.
  later.start = occurrence.start;
  later.end = occurrence.end;
  if (auto applied = apply(store, later, *edit, false); !applied) return problem(applied.error());
  auto moved = later_changed;
  for (auto& one : moved) {
    // Must come before the id changes, since it is to name the record as it was stored under the
    // old series.
    one.copied_from = record_id(one);
    one.id = later.id;
    one.uid.reset();
  }
  // The later part started at the cut, so only what the edit moved it by counts: a cut at 10000
  // edited to start at 10600 shifts by 600.
  shift(later, later.start - occurrence.start, moved);
  auto changes = rewritten(later_changed, moved);
  // Each insert goes to the front, so the final order is the shortened series, the later one, the
  // removals and then the moved occurrences.
  changes.insert(changes.begin(), record_of(later));
  changes.insert(changes.begin(), record_of(series));
  return event_answer(store, with_dropped(changes), later);
}

// A changed occurrence given "future": it goes back into its series, and the series is changed
// from its slot on.
Outcome changed_from(RecordStore& store, Event series, const Event& changed,
                     const std::optional<rules::EventEdit>& edit) {
  // The slot in the series, not the time the occurrence was moved to, is where the series is cut.
  const double original = *changed.original;
  // With its exception gone the slot is an ordinary occurrence again, so the series that is
  // written shows it once the changed record is removed.
  std::erase_if(series.exceptions, [&](double e) { return same_start(e, original); });
  auto slot = slot_of(series, original);
  if (!slot) return problem(slot.error());
  const auto occurrence = slot->value_or(recurrence::Occurrence{original, original + (series.end - series.start)});
  // The record's id goes along as the one to drop, so its removal is in the same write and the
  // occurrence does not show twice.
  return change_from(store, std::move(series), occurrence, edit, record_id(changed));
}

// What an edit or a deletion reaches: the event its "id" names and its "span".
struct Aimed {
  Span span;
  Target target;
};

// The id and the span are checked before the store is asked, so a malformed call costs no lookup.
Read<Aimed> aimed_at(RecordStore& store, const json& args) {
  const json* id = fields::find(args, "id");
  if (!id || !id->is_string()) return std::unexpected(std::string(rules::id_required));
  auto span = rules::parse_span(args);
  if (!span) return std::unexpected(span.error());
  auto target = changeable_event(store, id->get<std::string>());
  if (!target) return std::unexpected(target.error());
  return Aimed{*span, std::move(*target)};
}

// Handles three cases in turn: an occurrence already changed, an event that does not repeat, and
// an ordinary occurrence of a series.
Outcome update_event(RecordStore& store, const json& args) {
  auto aimed = aimed_at(store, args);
  if (!aimed) return problem(aimed.error());
  auto& [span, target] = *aimed;
  auto edit = rules::parse_edit(args);
  if (!edit) return problem(edit.error());
  Event& event = target.event;
  if (target.changed) {
    if (span == Span::this_event) {
      // The series already leaves this slot out, so only the changed occurrence's own record is
      // written.
      Event changed = *target.changed;
      if (auto applied = apply(store, changed, *edit, false); !applied) return problem(applied.error());
      return event_answer(store, {record_of(changed)}, changed);
    }
    return changed_from(store, event, *target.changed, *edit);
  }
  // The span has no effect here, as there is nothing later to change.
  if (!target.occurrence) {
    if (auto applied = apply(store, event, *edit, false); !applied) return problem(applied.error());
    return event_answer(store, {record_of(event)}, event);
  }
  const auto occurrence = *target.occurrence;
  if (span == Span::future) return change_from(store, event, occurrence, *edit);
  // Detaches one occurrence: a copy loses all that makes it repeat and takes the occurrence's
  // times.
  Event one = shown_at(event, occurrence.start);
  one.rule.reset();
  one.exceptions.clear();
  one.more = {};
  one.onward.clear();
  one.start = occurrence.start;
  one.end = occurrence.end;
  // Stays at the slot in the series even when apply below moves the start; it ties the copy to the
  // occurrence it replaces.
  one.original = occurrence.start;
  if (auto applied = apply(store, one, *edit, false); !applied) return problem(applied.error());
  // Uses the occurrence's start and not the copy's, which the edit may have moved. Both records go
  // in one write: with only the exception the occurrence would vanish, with only the copy it would
  // show twice.
  event.exceptions.push_back(occurrence.start);
  return event_answer(store, {record_of(event), record_of(one)}, one);
}

// Removes a record only for a plain event or a changed occurrence; an ordinary occurrence is taken
// out by adding an exception to its series.
Outcome delete_event(RecordStore& store, const json& args) {
  auto aimed = aimed_at(store, args);
  if (!aimed) return problem(aimed.error());
  auto& [span, target] = *aimed;
  Event& event = target.event;
  if (target.changed) {
    if (span == Span::future) return changed_from(store, event, *target.changed, std::nullopt);
    // The series keeps its exception for this slot, so the original occurrence does not come back
    // in its place.
    return saved(store, {stores::Removal{occurrence_kind, record_id(*target.changed)}}, json{{"deleted", true}});
  }
  if (!target.occurrence) return saved(store, {stores::Removal{event_kind, event.id}}, json{{"deleted", true}});
  if (span == Span::future) return change_from(store, event, *target.occurrence, std::nullopt);
  event.exceptions.push_back(target.occurrence->start);
  return saved(store, {record_of(event)}, json{{"deleted", true}});
}

Outcome run_tool(RecordStore& store, const std::string& tool, const json& args) {
  // These three return before the step that makes a first calendar, so listing events does not
  // create one.
  if (tool == "list_events") return list_events(store, args);
  if (tool == "update_event") return update_event(store, args);
  if (tool == "delete_event") return delete_event(store, args);
  // A store without calendars gets its first when one is asked for.
  if (auto made = make_first_calendar(store); !made) return problem(made.error());
  if (tool == "list_calendars") return list_calendars(store);
  return create_event(store, args);
}

}  // namespace

Outcome call(const std::string& tool, const json& args, const Options& options) {
  const bool reads = tool == "list_calendars" || tool == "list_events";
  // The lambda holds copies of the tool's name and arguments, so it does not depend on the
  // caller's references. The name is tested inside it, before run_tool, whose last branch would
  // take an unknown one for create_event.
  return stores::call_gated(calendar_service, options.ask, reads, [tool, args](RecordStore& allowed) -> Outcome {
    if (std::find(tools.begin(), tools.end(), tool) == tools.end()) return problem(no_tool("Calendar", tool));
    return run_tool(allowed, tool, args);
  });
}

SystemService row(Options options) {
  // The handler may be copied, and all its copies share this one constant Options, which lives as
  // long as the last of them.
  auto shared = std::make_shared<const Options>(std::move(options));
  return stores::stored_row(calendar_service,
                            [shared](const std::string& tool, const json& args) { return call(tool, args, *shared); });
}

}  // namespace system_requests::calendar
