#pragma once
// The "calendar" row of the service table: the access gate, the five tools, and change reports.
// Every tool runs as one job on the Calendar store worker. An edit is made on a copy of the event
// and written only when every step passed, so a failed tool leaves the store as it was.

#include "system/calendar/calendar_store.hpp"
#include "system/services.hpp"
#include "system/stores/local_stores.hpp"

namespace system_requests::calendar {

// Its store: the calendars on the data server; its access record is a file of ours, and the first
// builds' private file is copied in at the store's first opening.
inline constexpr stores::StoredService calendar_service{"calendar", "Calendar", "access.sqlite", &open_calendars,
                                                        "events.sqlite"};

struct Options {
  stores::AskAccess ask = stores::ask_through_dialog;
};

// A listing covers at most four years of its span, counted from its start, as the system calendars
// do: a wider span is cut, so one listing's work stays bounded.
inline constexpr double longest_listing = 4 * 365.25 * 86400;

Outcome call(const std::string& tool, const json& args, const Options& options = {});
SystemService row(Options options = {});

}  // namespace system_requests::calendar
