#pragma once
// A reminder as the task lists' store keeps it: the record the Reminders service reads and writes,
// and the one its store makes of a VTODO. A due time is kept as local date and time components to
// the minute, floating with the computer's zone; a due day as a date.

#include "system/moments.hpp"
#include "system/stores/record_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::reminders {

inline constexpr const char* list_kind = "list";
inline constexpr const char* reminder_kind = "reminder";

// What a write to a task list is refused with.
inline constexpr std::string_view no_list = "There is no list \"{}\".";
inline constexpr std::string_view read_only = "The list \"{}\" doesn't allow changes.";

struct Repeats {
  std::int64_t frequency = 0;  // 0 daily, 1 weekly, 2 monthly, 3 yearly
  std::int64_t interval = 1;
};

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
  std::optional<Repeats> repeats;
  double order = 0;  // when it was made, for the order of listings
};

Reminder reminder_of(const stores::Record& record);
stores::Record record_of(const Reminder& reminder);

// The due parts of a moment: a day as it is, a time as the local date and time to the minute.
DueParts due_parts(const moments::Moment& moment);

}  // namespace system_requests::reminders
