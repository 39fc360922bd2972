#pragma once
// Reminders and reminder lists as the Reminders service reads and writes them: the records, their
// JSON and the reading of an edit. Pure functions; no store here.

#include "system/fields.hpp"
#include "system/moments.hpp"
#include "system/reminders/reminder.hpp"
#include "system/stores/containers.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace system_requests::reminders::rules {

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// An instant with the local offset in force then.
struct LocalTime {
  double seconds = 0;
  std::int32_t offset = 0;
  bool operator==(const LocalTime&) const = default;
};

// No due date, a due day, or a due time.
using Due = std::variant<std::monostate, moments::Day, LocalTime>;

using Repeats = reminders::Repeats;

struct ReminderRecord {
  std::string id;
  std::string list_id;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  Due due;
  bool done = false;
  std::optional<LocalTime> done_at;
  std::uint64_t priority = 0;  // 0 none, 1 highest to 9 lowest
  std::optional<Repeats> repeats;
};

using ListRecord = stores::Container;

struct DueEdit {
  enum class Kind { leave, clear, set } kind = Kind::leave;
  moments::Moment value;
};

struct ReminderEdit {
  std::optional<bool> done;
  std::optional<std::string> list_id;
  std::optional<std::string> title;
  fields::NullableText notes;
  fields::NullableText url;
  DueEdit due;
  std::optional<std::uint64_t> priority;  // 0, 1, 5 or 9
};

inline constexpr std::string_view reminder_gone = "That reminder is no longer in Reminders.";
inline constexpr std::string_view no_list = reminders::no_list;
inline constexpr std::string_view read_only = reminders::read_only;
inline constexpr std::string_view needs_title = "title is required.";
inline constexpr std::string_view no_default = "Reminders has no default list; pass list_id.";
inline constexpr std::string_view id_required = "id is required.";

json reminder_json(const ReminderRecord& reminder);
json list_json(const ListRecord& list);
// "high", "medium", "low" or null.
json priority_json(std::uint64_t priority);
Read<ReminderEdit> parse_edit(const json& args);

}  // namespace system_requests::reminders::rules
