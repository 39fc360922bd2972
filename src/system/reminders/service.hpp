#pragma once
// The "reminders" row of the service table: the access gate, the six tools, and change reports.
// Every tool runs as one job on the Reminders store worker; an edit is made on a copy of the
// reminder and written only when every step passed.

#include "system/services.hpp"
#include "system/stores/local_stores.hpp"

#include <functional>

namespace system_requests::reminders {

struct Options {
  stores::AskAccess ask = stores::ask_through_dialog;
  std::function<double()> now;  // seconds since 1970; the system clock when unset
  // How its store is opened: the task lists on the data server, which the calendars' store serves
  // as its second half and the table hands over. None: the store cannot be opened.
  stores::OpenStore store = nullptr;
};

// Its store, opened as Options::store says: its access record is a file of ours, and the first
// builds' private file, shared with the calendars, is copied in at the store's first opening.
inline constexpr stores::StoredService reminders_service{"reminders", "Reminders", "access.sqlite", &stores::no_store,
                                                         "events.sqlite"};
// The same with its store opened by `open` (none: it cannot be opened).
stores::StoredService stored(stores::OpenStore open);

Outcome call(const std::string& tool, const json& args, const Options& options = {});
SystemService row(Options options = {});

}  // namespace system_requests::reminders
