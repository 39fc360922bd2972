// The writer's plan: each record or removal made into steps on the calendars that hold it.

#include "system/calendar/eds_writer.hpp"

#include "platform/eds/calls.hpp"
#include "system/calendar/rules.hpp"
#include "system/ical/zones.hpp"
#include "system/stores/body_fields.hpp"

namespace system_requests::calendar::data_server {

// Turns a list of changes into planned steps, taken in list order. Each record or removal goes by
// its kind to a handler that looks the object up in state_, builds its new component text and
// passes it to send or erase. Those two append to plan_ and change state_ at once, so a later
// change is planned against the result of the earlier ones. New containers are the exception: they
// are committed to the registry on the spot and waited for, so a container must come before the
// records that name it. The first failure ends the walk and leaves the steps planned so far in
// plan_.
std::expected<void, std::string> Writer::write(const std::vector<stores::Change>& changes) {
  for (const auto& change : changes) {
    if (const auto* record = std::get_if<Record>(&change)) {
      if (record->kind == state_.container_kind()) {
        // A container that already exists is passed over: the title, color and default flag in its
        // record are not applied.
        if (!state_.source_named(record->id))
          if (auto made = make_container(*record); !made) return made;
        continue;
      }
      if (record->kind == event_kind && state_.half == Half::events) {
        if (auto done = write_event(changes, *record); !done) return done;
      } else if (record->kind == occurrence_kind && state_.half == Half::events) {
        if (auto done = write_occurrence(*record); !done) return done;
      } else if (record->kind == tasks::reminder_kind && state_.half == Half::tasks) {
        if (auto done = write_reminder(*record); !done) return done;
      } else {
        // A known kind in the wrong half ends here too, such as a reminder while the half is
        // events.
        return std::unexpected("a record of the kind \"" + record->kind + "\" does not belong here");
      }
    } else if (const auto* removal = std::get_if<stores::Removal>(&change)) {
      if (auto done = remove(*removal); !done) return done;
    }
    // Pictures: no calendar record has one.
  }
  return {};
}

// When several calendars hold the object, the first in slot order is given. The pointer leads into
// state_.objects, so callers copy the text before a send or erase changes that object.
std::optional<std::pair<std::string, const Raw*>> Writer::master(const std::string& uid) const {
  auto it = state_.objects.find(uid);
  if (it == state_.objects.end()) return std::nullopt;
  // A slot pairs a calendar's UID with a recurrence id; an empty recurrence id marks the object
  // itself rather than one of its changed occurrences.
  for (const auto& [slot, raw] : it->second)
    if (slot.second.empty()) return std::pair<std::string, const Raw*>{slot.first, &raw};
  return std::nullopt;
}

// Matches on the original start, both sides passed through whole(), and not on the recurrence id's
// text. The full slot is returned because remove needs its recurrence id to erase just that
// occurrence.
std::optional<std::pair<Slot, const Raw*>> Writer::occurrence(const std::string& uid, double original) const {
  auto it = state_.objects.find(uid);
  if (it == state_.objects.end()) return std::nullopt;
  for (const auto& [slot, raw] : it->second)
    if (raw.original && whole(*raw.original) == whole(original)) return std::pair<Slot, const Raw*>{slot, &raw};
  return std::nullopt;
}

// Works in three stages: commit the source, wait until the registry lists it (and has it as
// default when asked), then wait until it opens. The source takes the record's id as its UID,
// which is how source_named finds it afterwards.
std::expected<void, std::string> Writer::make_container(const Record& record) {
  const auto& make = source_making();
  if (!make) return std::unexpected(make.error());
  const auto& api = *state_.api;
  GError* error = nullptr;
  eds::Ref<ESource> source(make->e_source_new_with_uid(record.id.c_str(), nullptr, &error));
  if (!source) return std::unexpected("a calendar could not be made: " + eds::take_error(error));
  make->e_source_set_display_name(source.get(), stores::text_at(record.body, "title").value_or("").c_str());
  make->e_source_set_parent(source.get(), "local-stub");
  // The extension is the one for this half, calendar or task list. Both kinds derive from
  // ESourceSelectable, and that from ESourceBackend, which is what allows the two casts below.
  void* extension = api.e_source_get_extension(source.get(), state_.extension());
  make->e_source_backend_set_backend_name(static_cast<ESourceBackend*>(extension), "local");
  if (auto color = stores::text_at(record.body, "color"))
    make->e_source_selectable_set_color(static_cast<ESourceSelectable*>(extension), color->c_str());
  {
    eds::Deadline deadline;
    if (!make->e_source_registry_commit_source_sync(state_.registry.get(), source.get(), deadline.cancellable(), &error))
      return std::unexpected(failed("a calendar could not be made", error, deadline));
  }
  // The registry hears of its new source on this thread's context.
  GMainContext* context = g_main_context_get_thread_default();
  // One time limit covers both loops below: what the wait for the registry uses up is gone from
  // the wait for opening.
  const auto until = std::chrono::steady_clock::now() + eds::call_limit();
  const bool wanted_default = stores::flag_at(record.body, "default", false);
  bool asked_default = false;
  for (;;) {
    eds::Ref<ESource> known(api.e_source_registry_ref_source(state_.registry.get(), record.id.c_str()));
    // The default can be set only once the registry hands the source back, and it is asked for
    // once; later rounds just wait for is_default to agree.
    if (known && wanted_default && !asked_default) {
      asked_default = true;
      if (state_.half == Half::events)
        make->e_source_registry_set_default_calendar(state_.registry.get(), known.get());
      else
        make->e_source_registry_set_default_task_list(state_.registry.get(), known.get());
    }
    // Made, and the default when asked to be: the default is a setting that follows a moment later.
    if (known && (!wanted_default || is_default(record.id))) break;
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected("a calendar could not be made: the data server did not answer in time");
    // The iteration does not block. The pause comes only when nothing was pending, so waiting
    // events are worked off without delay and an idle loop does not spin.
    if (!g_main_context_iteration(context, FALSE)) g_usleep(5000);
  }
  // The calendar service hears of the source a moment after the registry: until then it cannot
  // be opened.
  // A source tried before the service knew it is kept as lost, which would fail every write
  // until it is tried again: try it again here until it opens.
  for (;;) {
    if (auto synced = state_.sync_sources(); !synced) return std::unexpected(synced.error());
    Source* made = state_.source_named(record.id);
    // The one way out with success: the source is listed and carries no error from an earlier try
    // at opening it.
    if (made && made->lost.empty()) return {};
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected("a calendar could not be made: it did not open in time");
    g_main_context_iteration(context, FALSE);
    g_usleep(20000);
    // Looked up afresh after the main context has run, not reused from above. A successful open
    // does not return here; the check at the top of the next round decides.
    if ((made = state_.source_named(record.id))) {
      if (auto opened = open_source(state_, *made); !opened)
        made->lost = opened.error();
      else
        state_.wait_loaded();
    }
  }
}

// Asks the registry anew on each call, for the default of this half. With no default set the
// answer is false.
bool Writer::is_default(const std::string& uid) const {
  const auto& api = *state_.api;
  eds::Ref<ESource> now(state_.half == Half::events
                            ? api.e_source_registry_ref_default_calendar(state_.registry.get())
                            : api.e_source_registry_ref_default_task_list(state_.registry.get()));
  return now && uid == api.e_source_get_uid(now.get());
}

// Gives the source to write to, or the user's message for why not, worded for events or tasks. An
// unknown calendar is told apart from a read-only one, in that order.
std::expected<Source*, std::string> Writer::writable_source(const std::string& uid) {
  const bool events = state_.half == Half::events;
  const auto said = [&](std::string_view text) {
    std::string out(text);
    // Only the first "{}" in the message is filled, with the UID asked for; a message without one
    // goes out as it is.
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, uid);
    return std::unexpected(out);
  };
  Source* source = state_.source_named(uid);
  if (!source) return said(events ? rules::no_calendar : tasks::no_list);
  if (!source->writable) return said(events ? rules::read_only : tasks::read_only);
  return source;
}

std::expected<void, std::string> Writer::send(Source& source, const std::string& text, bool create,
                                      ECalObjModType mod) {
  // Parsed only as a check and let go again, since the step keeps the text. Text that does not
  // parse is refused before plan_ or state_ has changed.
  ICalComponent* component = state_.glib->i_cal_component_new_from_string(text.c_str());
  if (!component) return std::unexpected("the record could not be made into a calendar entry");
  g_object_unref(component);
  plan_.push_back(Step{create ? Step::Kind::create : Step::Kind::modify, &source, text, {}, {}, mod});
  // Memory takes the component now, before the server has seen it, so master and occurrence find
  // it for the changes that follow.
  state_.take(source.uid, text);
  return {};
}

// Plans a removal and drops the object from memory. An empty rid, which callers pair with
// E_CAL_OBJ_MOD_ALL, means the whole object with its changed occurrences.
std::expected<void, std::string> Writer::erase(Source& source, const std::string& uid, const std::string& rid,
                                       ECalObjModType mod) {
  plan_.push_back(Step{Step::Kind::remove, &source, {}, uid, rid, mod});
  state_.drop(source.uid, uid, rid);
  return {};
}

void Writer::add_zone(Source& source, const std::optional<std::string>& zone) {
  // The insert both tests and marks: two events in one zone on one calendar plan a single zone
  // step. UTC needs no definition. Callers add the zone before the component that uses it, so the
  // step stands ahead of it in the plan.
  if (!zone || *zone == "UTC" || !state_.zones_added.insert({source.uid, *zone}).second) return;
  plan_.push_back(Step{Step::Kind::zone, &source, *zone, {}, {}, E_CAL_OBJ_MOD_THIS});
}

std::optional<std::pair<std::string, std::string>> Writer::copied(const Record& record) {
  const auto from = stores::text_at(record.body, "copied_from");
  if (!from) return std::nullopt;
  // Looked up first because the removal has already dropped that occurrence from state_. The key
  // is the removal's record id, while master below expects an object's UID.
  if (auto it = erased_.find(*from); it != erased_.end()) return it->second;
  if (auto series = master(*from)) return std::pair{series->first, series->second->text};
  return std::nullopt;
}

// Ends in one of three ways: a move when another calendar holds the event, a modify when its own
// calendar does, or a create when none does.
std::expected<void, std::string> Writer::write_event(const std::vector<stores::Change>& changes, const Record& record) {
  const Event event = event_of(record);
  auto target = writable_source(event.calendar_id);
  if (!target) return std::unexpected(target.error());
  // The starts that have (or are about to have) a changed occurrence of their own.
  std::vector<double> detached;
  if (auto it = state_.objects.find(event.id); it != state_.objects.end())
    for (const auto& [slot, raw] : it->second)
      if (raw.original) detached.push_back(*raw.original);
  // The whole list is read, not just the changes before this one, since an occurrence of this
  // series may be written or removed further on.
  for (const auto& change : changes) {
    if (const auto* other = std::get_if<Record>(&change); other && other->kind == occurrence_kind) {
      const Event changed = event_of(*other);
      if (changed.id == event.id && changed.original) detached.push_back(*changed.original);
    } else if (const auto* removal = std::get_if<stores::Removal>(&change);
               removal && removal->kind == occurrence_kind) {
      const auto id = rules::parse_event_id(removal->id);
      // A start can be in the list twice, once from memory and once from a record. With 1000 held
      // and a record for 1000, a later removal of 1000 takes out both.
      if (id.series == event.id && id.start)
        std::erase_if(detached, [&](double d) { return whole(d) == whole(*id.start); });
    }
  }
  auto had = master(event.id);
  if (had && had->first != event.calendar_id) {
    // Moved to another calendar with its changed occurrences: all made there before the old
    // calendar lets go of any, so a failure part-way leaves the event where it was.
    const std::string from = had->first;
    // The old text is read with the zones of the calendar it comes from, not those of the target.
    auto text = icalendar::component_of(event, had->second->text, detached, state_.zones_of(from));
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> changed;
    // The texts are copied out first, because the sends below change the very slots this loop
    // walks.
    for (const auto& [slot, raw] : state_.objects[event.id])
      if (slot.first == from && raw.original) changed.push_back(raw.text);
    add_zone(**target, event.time_zone);
    if (auto sent = send(**target, *text, true); !sent) return sent;
    for (const auto& one : changed) {
      // The series is created before this loop, so each occurrence goes in as a modification of
      // it. If one is refused, a removal of the new series is planned as well.
      if (auto sent = send(**target, one, false, E_CAL_OBJ_MOD_THIS); !sent) {
        (void)erase(**target, event.id, "", E_CAL_OBJ_MOD_ALL);
        return sent;
      }
    }
    if (Source* old = state_.source_named(from)) return erase(*old, event.id, "", E_CAL_OBJ_MOD_ALL);
    return {};
  }
  // The text is copied, so it no longer depends on the component in memory. The event's own
  // component comes first, then the one it continues; with neither it is built from the record
  // alone.
  const auto from = had ? std::optional(std::pair{had->first, had->second->text}) : copied(record);
  auto text = icalendar::component_of(event, from ? std::optional(from->second) : std::nullopt, detached,
                                      state_.zones_of(from ? from->first : event.calendar_id));
  if (!text) return std::unexpected(text.error());
  add_zone(**target, event.time_zone);
  // "This" on the object itself replaces it and keeps its changed occurrences.
  return send(**target, *text, !had, E_CAL_OBJ_MOD_THIS);
}

std::expected<void, std::string> Writer::write_occurrence(const Record& record) {
  const Event changed = event_of(record);
  if (!changed.original || changed.id.empty()) return std::unexpected("a changed occurrence needs its series");
  // An occurrence lives with its series: one that names the calendar its series just left
  // follows it.
  const auto series = master(changed.id);
  // The series' calendar wins over the one in the record. If this write moved the series from A to
  // B, an occurrence that still names A is planned on B.
  auto target = writable_source(series ? series->first : changed.calendar_id);
  if (!target) return std::unexpected(target.error());
  auto had = occurrence(changed.id, *changed.original);
  // A new one starts from what it continues, else from its series, so what other programs put
  // there (alarms, categories, its class, the organizer) stays with it.
  auto from = had ? std::optional(std::pair{had->first.first, had->second->text}) : copied(record);
  // Reached when the occurrence is new and continues nothing else. With no series either, the
  // component is built from the record alone.
  if (!from && series) from = std::pair{series->first, series->second->text};
  auto text = icalendar::component_of(changed, from ? std::optional(from->second) : std::nullopt, {},
                                      state_.zones_of(from ? from->first : target.value()->uid));
  if (!text) return std::unexpected(text.error());
  add_zone(**target, changed.time_zone);
  // A series takes the occurrence as a change of one of its own; alone, it is new.
  const bool create = !had && !series;
  return send(**target, *text, create, E_CAL_OBJ_MOD_THIS);
}

// Like write_event, but without changed occurrences or a copied base: the reminder is a single
// component, modified, created or moved.
std::expected<void, std::string> Writer::write_reminder(const Record& record) {
  const auto reminder = tasks::reminder_of(record);
  auto target = writable_source(reminder.list_id);
  if (!target) return std::unexpected(target.error());
  auto had = master(reminder.id);
  auto text = icalendar::component_of(reminder, had ? std::optional<std::string>(had->second->text) : std::nullopt,
                                      state_.zones_of(had ? had->first : reminder.list_id));
  if (!text) return std::unexpected(text.error());
  // A due time names this computer's zone, which the list then knows.
  if (reminder.due && reminder.due->hour) add_zone(**target, ical::zones::local_zone_name());
  if (had && had->first != reminder.list_id) {
    // Created in the new list before the old one is told to let go, so the removal stands after
    // the create in the plan.
    if (auto sent = send(**target, *text, true); !sent) return sent;
    if (Source* old = state_.source_named(had->first)) return erase(*old, reminder.id, "", E_CAL_OBJ_MOD_ALL);
    return {};
  }
  return send(**target, *text, !had, E_CAL_OBJ_MOD_ALL);
}

// Takes out one changed occurrence or a whole object. Something already gone counts as done, not
// as a failure.
std::expected<void, std::string> Writer::remove(const stores::Removal& removal) {
  if (removal.kind == state_.container_kind()) return std::unexpected("a calendar cannot be removed here");
  if (removal.kind == occurrence_kind) {
    const auto id = rules::parse_event_id(removal.id);
    if (!id.start) return {};
    auto had = occurrence(id.series, *id.start);
    if (!had) return {};
    Source* source = state_.source_named(had->first.first);
    if (!source) return {};
    // Start and text are copied before the erase, which drops the component that had points to.
    // The text stays in erased_ for a later record that names this removal in copied_from.
    const double original = *had->second->original;
    erased_[removal.id] = {source->uid, had->second->text};
    if (auto gone = erase(*source, id.series, had->first.second, E_CAL_OBJ_MOD_ONLY_THIS); !gone) return gone;
    // Its start stays taken out of the series, now by an EXDATE.
    auto series = master(id.series);
    // Only a series in the same calendar, and one with a rule, needs the start taken out;
    // otherwise the erase was the whole job.
    if (!series || series->first != source->uid) return {};
    auto event = icalendar::event_of(series->second->text, source->uid, state_.zones_of(*source));
    if (!event || !event->rule) return {};
    std::vector<double> detached;
    // Read after the erase, so the start just removed is no longer among the changed occurrences.
    for (const auto& [slot, raw] : state_.objects[id.series])
      if (raw.original) detached.push_back(*raw.original);
    // Keeps the start from being listed twice: exceptions of 100 and an original of 100 stay as
    // they are, while an original of 200 is added.
    if (std::none_of(event->exceptions.begin(), event->exceptions.end(),
                     [&](double e) { return whole(e) == whole(original); }))
      event->exceptions.push_back(original);
    auto text = icalendar::component_of(*event, series->second->text, detached, state_.zones_of(*source));
    if (!text) return std::unexpected(text.error());
    return send(*source, *text, false, E_CAL_OBJ_MOD_THIS);
  }
  auto had = master(removal.id);
  if (!had) {
    // Changed occurrences without their series in this store go with the object.
    auto it = state_.objects.find(removal.id);
    if (it == state_.objects.end()) return {};
    std::set<std::string> in;
    // The calendars are collected first because erase drops slots from the map being walked. Two
    // occurrences in one calendar and one in another give two removals, one for each calendar.
    for (const auto& [slot, raw] : it->second) in.insert(slot.first);
    for (const auto& uid : in)
      if (Source* source = state_.source_named(uid))
        if (auto gone = erase(*source, removal.id, "", E_CAL_OBJ_MOD_ALL); !gone) return gone;
    return {};
  }
  Source* source = state_.source_named(had->first);
  if (!source) return {};
  return erase(*source, removal.id, "", E_CAL_OBJ_MOD_ALL);
}

}  // namespace system_requests::calendar::data_server
