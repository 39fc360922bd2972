#pragma once
// Reminders as VTODO components, the form the desktop's data server keeps them in. Reading takes
// what the service needs from a component any program wrote and never fails on the rest; writing
// changes only the properties whose values differ from what the component already says, so what
// other programs put there (and the service does not know) stays as it was.

#include "system/ical/components.hpp"
#include "system/reminders/reminder.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::reminders::vtodo {

// A reminder from a VTODO in `list_id`; none when the text holds no VTODO with a UID.
std::optional<Reminder> reminder_of(std::string_view text, const std::string& list_id,
                                    const ical::ZoneLookup& zones = {});
// The VTODO text of a reminder, built on `existing` when there is one (the component as the data
// server has it).
std::expected<std::string, std::string> component_of(const Reminder& reminder,
                                                     const std::optional<std::string>& existing,
                                                     const ical::ZoneLookup& zones = {});

}  // namespace system_requests::reminders::vtodo
