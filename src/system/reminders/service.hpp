#pragma once
// The "reminders" row of the service table: the access gate, the six tools, and change reports.
// Every tool runs as one job on the Reminders store worker; an edit is made on a copy of the
// reminder and written only when every step passed.

#include "system/reminders/task_lists.hpp"
#include "system/services.hpp"
#include "system/stores/local_stores.hpp"

#include <functional>

namespace system_requests::reminders {

// Its store: the task lists on the data server; its access record is a file of ours, and the first
// builds' private file (which kept the calendars' records too) is copied in at the store's first
// opening.
inline constexpr stores::StoredService reminders_service{"reminders", "Reminders", "access.sqlite", &open_task_lists,
                                                         "events.sqlite"};

struct Options {
  stores::AskAccess ask = stores::ask_through_dialog;
  std::function<double()> now;  // seconds since 1970; the system clock when unset
};

Outcome call(const std::string& tool, const json& args, const Options& options = {});
SystemService row(Options options = {});

}  // namespace system_requests::reminders
