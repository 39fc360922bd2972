#pragma once
// Reminder lists and reminders in the task lists' store (lists and calendars are different kinds of
// record, so neither finds the other).

#include "system/reminders/rules.hpp"
#include "system/stores/record_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace system_requests::reminders {

using stores::RecordStore;
template <class T>
using Read = std::expected<T, std::string>;

using List = stores::StoredContainer;

// Every list, in the order they were made.
Read<std::vector<List>> all_lists(RecordStore& store);
Read<std::optional<List>> list_named(RecordStore& store, const std::string& id);
// A store without lists gets one writable default list, as no tool makes lists.
std::expected<void, std::string> make_first_list(RecordStore& store);
stores::Record list_record(const rules::ListRecord& list, bool is_default, double order);

rules::ReminderRecord reminder_record(const Reminder& reminder);

}  // namespace system_requests::reminders
