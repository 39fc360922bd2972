#pragma once
// The Calendar, Reminders and Contacts stores of this computer: SQLite files in the app home, one
// worker thread per service, an access record per service, and a change feed per file. Calendar
// and Reminders share one file, so a change to either reports both.

#include "system/failure.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/store_worker.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace system_requests::stores {

struct StoreSpec {
  std::string_view service;  // the row's name
  std::string_view display;  // the store's name for messages
  std::string_view file;     // in the stores' folder
};
inline constexpr StoreSpec calendar_store{"calendar", "Calendar", "events.sqlite"};
inline constexpr StoreSpec reminders_store{"reminders", "Reminders", "events.sqlite"};
inline constexpr StoreSpec contacts_store{"contacts", "Contacts", "contacts.sqlite"};

// The folder of the store files (made 0700 on first use): the app home unless set before.
// False when the folder was already fixed.
bool use_folder(std::filesystem::path folder);
std::filesystem::path folder();
std::filesystem::path file_of(const StoreSpec& spec);

using Worker = StoreWorker<RecordStore>;
// The service's worker, started on first use; lives until the process ends.
Worker& worker_for(const StoreSpec& spec);

// The access record as the row's access text; never asks.
std::string access_state(const StoreSpec& spec);

// Asks the person whether the service may use the store; true for yes.
using AskAccess = std::function<bool(const StoreSpec& spec)>;
// Asks through the question dialog on the kept app's main thread; no when there is no app.
bool ask_through_dialog(const StoreSpec& spec);

// Runs `tool` when the service may use the store. Not asked yet: asks once and records the answer.
// Refused: Denied, and nothing of the tool runs.
Outcome with_access(RecordStore& store, const StoreSpec& spec, const AskAccess& ask,
                    const std::function<Outcome(RecordStore&)>& tool);

// Starts the service's worker and reports each change of its file.
void watch(const StoreSpec& spec, std::function<void()> on_change);

}  // namespace system_requests::stores
