/*
 * Runs the reminder tools: a call passes the access gate, has its tool name checked, and then runs
 * against the record store it is handed. Failures travel as text through std::expected and become
 * an Outcome only in the tool functions. Creating and updating share one path: the arguments are
 * parsed into an edit, apply puts the edit on a Reminder held in memory, and saved writes it and
 * reads it back. Deleting and updating first go through changeable_reminder, which refuses a
 * reminder in a read-only list.
 */
#include "system/reminders/service.hpp"

#include "system/fields.hpp"
#include "system/local_time.hpp"
#include "system/reminders/items.hpp"
#include "system/url_text.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace system_requests::reminders {

namespace {

// call checks a name against this array before run_tool sees it. run_tool has no branch for
// update_reminder and treats whatever is left over as that tool, so a name added here without its
// own branch would run as an update.
constexpr std::array<std::string_view, 6> tools{"list_lists",      "get_reminder",    "list_reminders",
                                                "create_reminder", "update_reminder", "delete_reminder"};

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }

double now_of(const Options& options) {
  if (options.now) return options.now();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An id that is not a string, such as the number 42, counts as missing and gets the same answer as
// no id.
std::optional<std::string> id_of(const json& args) {
  const json* id = fields::find(args, "id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Gives the text of the refusal; an empty optional means the list may be written to.
std::optional<std::string> refused_by(const List& list) {
  if (list.record.writable) return std::nullopt;
  return fill(rules::read_only, list.record.title);
}

Outcome list_lists(RecordStore& store) {
  auto lists = all_lists(store);
  if (!lists) return problem(lists.error());
  json out = json::array();
  for (const auto& list : *lists) out.push_back(rules::list_json(list.record));
  return json{{"lists", std::move(out)}};
}

// The store's answer has two layers: the outer one fails when the store could not answer, the
// inner one is empty when it holds no such reminder. Both come out as an error text, so callers
// test only once.
Read<Reminder> find_reminder(RecordStore& store, const std::string& id) {
  auto record = store.get(reminder_kind, id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(std::string(rules::reminder_gone));
  return reminder_of(**record);
}

// Guards the list the reminder is in now; apply guards the one it would move to. A reminder
// without a list, or whose list the store does not find, is let through.
Read<Reminder> changeable_reminder(RecordStore& store, const std::string& id) {
  auto reminder = find_reminder(store, id);
  // Returns early for two cases at once: a failed lookup, passed on as it is, and a reminder with
  // no list to check.
  if (!reminder || reminder->list_id.empty()) return reminder;
  auto list = list_named(store, reminder->list_id);
  if (!list) return std::unexpected(list.error());
  if (*list)
    if (auto refused = refused_by(**list)) return std::unexpected(*refused);
  return reminder;
}

json reminder_answer(const Reminder& reminder) {
  return json{{"reminder", rules::reminder_json(reminder_record(reminder))}};
}

Outcome list_reminders(RecordStore& store, const json& args) {
  // Unset means the caller did not narrow by list. An array in the arguments sets it even when it
  // is empty or holds no strings, so the two cases reach the store as different queries.
  std::optional<std::vector<std::string>> lists;
  if (const json* asked = fields::find(args, "lists"); asked && asked->is_array()) {
    auto known = all_lists(store);
    if (!known) return problem(known.error());
    lists.emplace();
    for (const auto& item : *asked) {
      if (!item.is_string()) continue;
      const auto& id = item.get_ref<const std::string&>();
      // One unknown id fails the whole request, so a mistyped list is reported and not taken for a
      // list without reminders.
      if (std::none_of(known->begin(), known->end(), [&](const List& l) { return l.record.id == id; }))
        return problem(fill(rules::no_list, id));
      lists->push_back(id);
    }
  }
  // While this stays unset no completed reminder is listed; the open ones do not depend on it.
  std::optional<double> since;
  if (const json* asked = fields::find(args, "done_since"); asked && asked->is_string()) {
    auto moment = moments::parse_moment(asked->get_ref<const std::string&>());
    if (!moment) return problem(moment.error());
    since = local_time::seconds_of(*moment);
  }
  auto found = store.find({.kind = reminder_kind, .parents = lists});
  if (!found) return problem(found.error());
  json open = json::array(), done = json::array();
  for (const auto& record : *found) {
    const Reminder reminder = reminder_of(record);
    // A completed reminder needs a known completion time at or after `since`: with since 100, one
    // done at 100 is listed, one done at 99 is not, and neither is one without a time.
    if (!reminder.done)
      open.push_back(rules::reminder_json(reminder_record(reminder)));
    else if (since && reminder.done_at && *reminder.done_at >= *since)
      done.push_back(rules::reminder_json(reminder_record(reminder)));
  }
  // Completed ones follow the open ones, each group in the order the store gave: A done, B open, C
  // done comes out as B, A, C.
  for (auto& one : done) open.push_back(std::move(one));
  return json{{"reminders", std::move(open)}};
}

// Changes the reminder in place, step by step, so after an error it may hold part of the edit.
// Callers must then drop it, as both do by returning before saved.
std::expected<void, std::string> apply(RecordStore& store, Reminder& reminder, const rules::ReminderEdit& edit,
                                       const Options& options) {
  if (edit.list_id) {
    auto list = list_named(store, *edit.list_id);
    if (!list) return std::unexpected(list.error());
    if (!*list) return std::unexpected(fill(rules::no_list, *edit.list_id));
    if (auto refused = refused_by(**list)) return std::unexpected(*refused);
    reminder.list_id = *edit.list_id;
  }
  if (edit.title) reminder.title = *edit.title;
  // A kind that is neither clear nor set leaves the notes as they were.
  if (edit.notes.kind == fields::NullableText::Kind::clear) reminder.notes.reset();
  if (edit.notes.kind == fields::NullableText::Kind::set) reminder.notes = edit.notes.text;
  // An empty address clears the field and never reaches url_parses, whereas empty notes are stored
  // as an empty text.
  if (edit.url.kind == fields::NullableText::Kind::clear ||
      (edit.url.kind == fields::NullableText::Kind::set && edit.url.text.empty()))
    reminder.url.reset();
  else if (edit.url.kind == fields::NullableText::Kind::set) {
    if (!url_parses(edit.url.text)) return std::unexpected(fill(not_a_url, edit.url.text));
    reminder.url = edit.url.text;
  }
  if (edit.due.kind == rules::DueEdit::Kind::clear) reminder.due.reset();
  if (edit.due.kind == rules::DueEdit::Kind::set) reminder.due = due_parts(edit.due.value);
  if (edit.priority) reminder.priority = *edit.priority;
  // The same value again changes nothing, so a completion keeps its time.
  if (edit.done && *edit.done != reminder.done) {
    reminder.done = *edit.done;
    // Reopening drops the completion time, so a done_at does not linger on an open reminder.
    reminder.done_at = reminder.done ? std::optional<double>(now_of(options)) : std::nullopt;
  }
  return {};
}

// The answer is read back from the store, so it says what was stored; the task list may have given
// a new reminder an id of its own.
Outcome saved(RecordStore& store, Reminder reminder) {
  if (auto written = store.apply({record_of(reminder)}); !written) return problem(written.error());
  // Must come before the read below, which would otherwise look for the id the reminder was sent
  // with.
  reminder.id = store.id_given(reminder_kind, reminder.id);
  const auto record = store.get(reminder_kind, reminder.id);
  // The write has already succeeded here, so a failed read back is no error: the answer falls back
  // to the reminder as it was sent.
  return reminder_answer(record && *record ? reminder_of(**record) : reminder);
}

Outcome create_reminder(RecordStore& store, const json& args, const Options& options) {
  auto edit = rules::parse_edit(args);
  if (!edit) return problem(edit.error());
  if (!edit->title) return problem(std::string(rules::needs_title));
  Reminder reminder;
  reminder.id = stores::new_id();
  reminder.order = now_of(options);
  // The default list is looked up only when the arguments name none; a named list is checked and
  // set by apply.
  if (!edit->list_id) {
    auto lists = all_lists(store);
    if (!lists) return problem(lists.error());
    auto chosen = std::find_if(lists->begin(), lists->end(), [](const List& l) { return l.is_default; });
    if (chosen == lists->end()) return problem(std::string(rules::no_default));
    if (auto refused = refused_by(*chosen)) return problem(*refused);
    reminder.list_id = chosen->record.id;
  }
  if (auto applied = apply(store, reminder, *edit, options); !applied) return problem(applied.error());
  return saved(store, reminder);
}

Outcome run_tool(RecordStore& store, const std::string& tool, const json& args, const Options& options) {
  // Runs ahead of every tool, the reading ones included, and its failure ends the call.
  if (auto made = make_first_list(store); !made) return problem(made.error());
  if (tool == "list_lists") return list_lists(store);
  if (tool == "list_reminders") return list_reminders(store, args);
  if (tool == "create_reminder") return create_reminder(store, args, options);
  const auto id = id_of(args);
  if (!id) return problem(std::string(rules::id_required));
  if (tool == "get_reminder") {
    auto reminder = find_reminder(store, *id);
    if (!reminder) return problem(reminder.error());
    return reminder_answer(*reminder);
  }
  // Deleting and updating both pass here, so neither touches a reminder in a read-only list.
  auto reminder = changeable_reminder(store, *id);
  if (!reminder) return problem(reminder.error());
  if (tool == "delete_reminder") {
    if (auto removed = store.apply({stores::Removal{reminder_kind, *id}}); !removed) return problem(removed.error());
    return json{{"deleted", true}};
  }
  // Only update_reminder is left by now. The edit is made on the copy just read, and nothing is
  // stored if parsing or apply fails.
  auto edit = rules::parse_edit(args);
  if (!edit) return problem(edit.error());
  if (auto applied = apply(store, *reminder, *edit, options); !applied) return problem(applied.error());
  return saved(store, *reminder);
}

}  // namespace

Outcome call(const std::string& tool, const json& args, const Options& options) {
  // Tells the gate whether the call only reads. A name that is not in `tools` counts as a change,
  // and is turned down inside the job.
  const bool reads = tool == "list_lists" || tool == "list_reminders" || tool == "get_reminder";
  return stores::call_gated(reminders_service, options.ask, reads,
                            [tool, args, &options](RecordStore& allowed) -> Outcome {
                              if (std::find(tools.begin(), tools.end(), tool) == tools.end())
                                return problem(no_tool("Reminders", tool));
                              return run_tool(allowed, tool, args, options);
                            });
}

SystemService row(Options options) {
  // The handler owns the options through this pointer, so they outlive this function, and copies
  // of the handler share one set.
  auto shared = std::make_shared<const Options>(std::move(options));
  return stores::stored_row(reminders_service,
                            [shared](const std::string& tool, const json& args) { return call(tool, args, *shared); });
}

}  // namespace system_requests::reminders
