/*
 * Binds the stores' generic container calls to the list kind, and turns a stored reminder into the
 * record that is written out as JSON. A stored due time has only local components, so the
 * conversion resolves it to an instant in the zone in force at the time of the call.
 */
#include "system/reminders/items.hpp"

#include "system/local_time.hpp"

namespace system_requests::reminders {

stores::Record list_record(const rules::ListRecord& list, bool is_default, double order) {
  return stores::container_record(list_kind, list, is_default, order);
}

Read<std::vector<List>> all_lists(RecordStore& store) { return stores::all_containers(store, list_kind); }

Read<std::optional<List>> list_named(RecordStore& store, const std::string& id) {
  return stores::container_named(store, list_kind, id);
}

std::expected<void, std::string> make_first_list(RecordStore& store) {
  return stores::make_first_container(store, list_kind,
                                      {stores::new_id(), "Reminders", "On This Computer", "#ff9500", true});
}

rules::ReminderRecord reminder_record(const Reminder& reminder) {
  rules::ReminderRecord out;
  out.id = reminder.id;
  out.list_id = reminder.list_id;
  out.title = reminder.title;
  out.notes = reminder.notes;
  out.url = reminder.url;
  if (reminder.due && !reminder.due->hour) {
    out.due = reminder.due->day;
  } else if (reminder.due) {
    // Wall-clock seconds before any zone is applied: day 1 at 01:30 gives 86400 + 3600 + 1800 =
    // 91800.
    const double wall = static_cast<double>(moments::days_since_epoch(reminder.due->day)) * 86400.0 +
                        *reminder.due->hour * 3600.0 + reminder.due->minute * 60.0;
    const double instant = local_time::instant_of(local_time::Zone::local(), wall);
    // The offset is looked up at the due instant, not now, as daylight saving may differ between
    // them.
    out.due = rules::LocalTime{instant, local_time::local_offset_near(instant)};
  }
  out.done = reminder.done;
  if (reminder.done_at)
    out.done_at = rules::LocalTime{*reminder.done_at, local_time::local_offset_near(*reminder.done_at)};
  out.priority = reminder.priority;
  out.repeats = reminder.repeats;
  return out;
}

}  // namespace system_requests::reminders
