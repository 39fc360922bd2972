#pragma once
// The "contacts" row of the service table: the access gate, the ten tools, and change reports.
// Every tool runs as one job on the Contacts store worker; the changing tools read their
// arguments first, the others pass the gate first.

#include "system/services.hpp"
#include "system/stores/local_stores.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::contacts {

struct Options {
  stores::AskAccess ask = stores::ask_through_dialog;
  std::function<std::chrono::sys_days()> today;  // the local date; the computer's when unset
  std::function<std::optional<std::string>(std::string_view)> thumbnail;  // gdk-pixbuf's when unset
};

// Today's date in the local time zone.
std::chrono::sys_days local_today();

Outcome call(const std::string& tool, const json& args, const Options& options = {});
SystemService row(Options options = {});

}  // namespace system_requests::contacts
