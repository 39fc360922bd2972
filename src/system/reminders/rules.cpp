/*
 * Writes reminders as JSON and reads the arguments of an edit. parse_edit only records what was
 * asked: an absent key leaves its field unset, so the caller can tell "leave alone" from "clear".
 * It stops at the first bad field and returns that problem text, with no partial edit.
 */
#include "system/reminders/rules.hpp"

#include <cstdio>

namespace system_requests::reminders::rules {

namespace {

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string day_text(const moments::Day& day) {
  char out[24];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", day.year, day.month, day.day);
  return out;
}

json repeats_json(const std::optional<Repeats>& repeats) {
  static constexpr const char* every[] = {"day", "week", "month", "year"};
  // The frequency indexes the table below, so a value outside 0 to 3 must leave here; it reads as
  // not repeating.
  if (!repeats || repeats->frequency < 0 || repeats->frequency > 3) return nullptr;
  return json{{"every", every[repeats->frequency]}, {"interval", repeats->interval >= 2 ? repeats->interval : 1}};
}

}  // namespace

// Bands lose detail: a stored 3 reads as "high", and writing "high" back through parse_edit makes
// it 1. 0 and anything above 9 give null.
json priority_json(std::uint64_t priority) {
  if (priority >= 1 && priority <= 4) return "high";
  if (priority == 5) return "medium";
  if (priority >= 6 && priority <= 9) return "low";
  return nullptr;
}

json reminder_json(const ReminderRecord& reminder) {
  // Stays null when there is no due date; all_day is then false as well.
  json due = nullptr;
  if (const auto* day = std::get_if<moments::Day>(&reminder.due)) due = day_text(*day);
  if (const auto* time = std::get_if<LocalTime>(&reminder.due)) due = moments::iso_time(time->offset, time->seconds);
  return json{
      {"all_day", std::holds_alternative<moments::Day>(reminder.due)},
      {"done", reminder.done},
      {"done_at",
       reminder.done_at ? json(moments::iso_time(reminder.done_at->offset, reminder.done_at->seconds)) : json(nullptr)},
      {"due", std::move(due)},
      {"id", reminder.id},
      {"list_id", reminder.list_id},
      {"notes", optional_text(reminder.notes)},
      {"priority", priority_json(reminder.priority)},
      {"repeats", repeats_json(reminder.repeats)},
      {"title", reminder.title},
      {"url", optional_text(reminder.url)}};
}

json list_json(const ListRecord& list) { return stores::container_json(list); }

Read<ReminderEdit> parse_edit(const json& args) {
  ReminderEdit edit;
  // A null done counts as absent, unlike a null due or priority, which clears the field.
  if (const json* done = fields::find(args, "done"); done && !done->is_null()) {
    if (!done->is_boolean()) return std::unexpected(std::string("done must be true or false."));
    edit.done = done->get<bool>();
  }
  for (auto [key, slot] : {std::pair{"list_id", &edit.list_id}, std::pair{"title", &edit.title}}) {
    auto text = fields::text_field(args, key);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  for (auto [key, slot] : {std::pair{"notes", &edit.notes}, std::pair{"url", &edit.url}}) {
    auto text = fields::nullable_text(args, key);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  if (const json* due = fields::find(args, "due")) {
    if (due->is_null()) {
      edit.due.kind = DueEdit::Kind::clear;
    } else {
      // The key is known to be present and not null here, which the double dereference below
      // relies on.
      auto moment = fields::moment_field(args, "due");
      if (!moment) return std::unexpected(moment.error());
      edit.due = {DueEdit::Kind::set, **moment};
    }
  }
  // Null becomes 0, a set value meaning no priority, while an absent key leaves the optional
  // empty. Numbers are refused too, as only the three words compare equal.
  if (const json* priority = fields::find(args, "priority")) {
    if (priority->is_null())
      edit.priority = 0;
    else if (*priority == "high")
      edit.priority = 1;
    else if (*priority == "medium")
      edit.priority = 5;
    else if (*priority == "low")
      edit.priority = 9;
    else
      return std::unexpected(std::string("priority is high, medium, low or null."));
  }
  return edit;
}

}  // namespace system_requests::reminders::rules
