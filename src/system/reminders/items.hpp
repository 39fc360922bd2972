#pragma once
// Reminder lists and reminders kept in our store file (the one the calendars share; lists and
// calendars are different kinds of record, so neither finds the other). A due time is kept as
// local date and time components to the minute, floating with the computer's zone; a due day as a
// date.

#include "system/reminders/rules.hpp"
#include "system/stores/record_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace system_requests::reminders {

using stores::RecordStore;
template <class T>
using Read = std::expected<T, std::string>;

inline constexpr const char* list_kind = "list";
inline constexpr const char* reminder_kind = "reminder";

using List = stores::StoredContainer;

// Due components as stored: a day, or a day with an hour and a minute.
struct DueParts {
  moments::Day day;
  std::optional<int> hour;
  int minute = 0;
  bool operator==(const DueParts&) const = default;
};

struct Reminder {
  std::string id;
  std::string list_id;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<DueParts> due;
  bool done = false;
  std::optional<double> done_at;
  std::uint64_t priority = 0;
  std::optional<rules::Repeats> repeats;
  double order = 0;  // when it was made, for the order of listings
};

// Every list, in the order they were made.
Read<std::vector<List>> all_lists(RecordStore& store);
Read<std::optional<List>> list_named(RecordStore& store, const std::string& id);
// A store without lists gets one writable default list, as no tool makes lists.
std::expected<void, std::string> make_first_list(RecordStore& store);
stores::Record list_record(const rules::ListRecord& list, bool is_default, double order);

Reminder reminder_of(const stores::Record& record);
stores::Record record_of(const Reminder& reminder);
rules::ReminderRecord reminder_record(const Reminder& reminder);

// The due parts of a moment: a day as it is, a time as the local date and time to the minute.
DueParts due_parts(const moments::Moment& moment);

}  // namespace system_requests::reminders
