#pragma once
// The "contacts" row of the service table: the access gate, the ten tools, and change reports.
// Every tool runs as one job on the Contacts store worker; the changing tools read their
// arguments first, the others pass the gate first.

#include "system/contacts/book_store.hpp"
#include "system/services.hpp"
#include "system/stores/local_stores.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::contacts {

// Its store: the address books on the data server; its access record is in the stores' access
// file, and its file is the first builds' private store, copied in at the store's first opening.
inline constexpr stores::StoredService contacts_service{"contacts", "Contacts", "contacts.sqlite", &open_books,
                                                        "contacts.sqlite"};

struct Options {
  stores::AskAccess ask = stores::ask_through_dialog;
  std::function<std::chrono::sys_days()> today;                           // the local date; the computer's when unset
  std::function<std::optional<std::string>(std::string_view)> thumbnail;  // gdk-pixbuf's when unset
};

// Today's date in the local time zone.
std::chrono::sys_days local_today();

Outcome call(const std::string& tool, const json& args, const Options& options = {});
SystemService row(Options options = {});

}  // namespace system_requests::contacts
