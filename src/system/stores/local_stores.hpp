#pragma once
// The services' stores: one worker thread per service, an access record per service, and a change
// feed per file. Each service says how its store is opened; this knows none of them by name.
// Services whose stores share a file (Calendar and Reminders, on the desktop's data server) share
// its feed, so a change to either reports both.

#include "system/failure.hpp"
#include "system/services.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/store_worker.hpp"
#include "system/stores/stored_service.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace system_requests::stores {

// The folder of the store files (made 0700 on first use): the app home unless set before.
// False when the folder was already fixed.
bool use_folder(std::filesystem::path folder);
std::filesystem::path folder();
// Where that folder is, without making it: for a look that must leave a missing app home missing.
std::filesystem::path folder_path();
std::filesystem::path file_of(const StoredService& service);

using Worker = StoreWorker<RecordStore>;
// The service's worker, started on first use; lives until the process ends.
Worker& worker_for(const StoredService& service);

// Runs `body` on the service's worker. Each job first looks whether another connection or process
// changed the store, so caches built on it are dropped and the change is reported before the job.
// Its calls to the data server keep to one time limit counted from now. A read (it only looks at
// the store) may be answered while another job's call waits on the data server.
Outcome on_store(const StoredService& service, std::function<Outcome(RecordStore&)> body,
                 Worker::Kind kind = Worker::Kind::change);

// The app is ending: every job sent to a store worker and not answered yet is answered that the
// store stopped, now. True when every worker's thread ended within `limit`; one that did not is
// still in a call and must not hold the process.
bool stop_workers(std::chrono::milliseconds limit);

// The access record as the row's access text; never asks and opens nothing of the person's: a
// service on the data server says whether the data server is there by asking the bus. Read through
// one long-lived connection per file; a store that cannot be opened is a problem, not a refusal.
std::expected<std::string, std::string> access_state(const StoredService& service);

// Asks the person whether the service may use the store; true for yes, none when the question
// could not be asked.
using AskAccess = std::function<std::optional<bool>(const StoredService& service)>;
// Asks through the question dialog on the kept app's main thread; none when there is no app.
std::optional<bool> ask_through_dialog(const StoredService& service);

// Runs `tool` when the service may use the store. Not asked yet: asks once and records the answer
// (a question that could not be asked is refused for now and asked again next time).
// Refused: Denied, and nothing of the tool runs.
Outcome with_access(RecordStore& store, const StoredService& service, const AskAccess& ask,
                    const std::function<Outcome(RecordStore&)>& tool);

// Starts the service's worker and reports each change of its file, a change by another program
// too, soon after it is made rather than at the next job.
void watch(const StoredService& service, std::function<void()> on_change);

// A tool of a service with a store run on its worker, past its access gate (asked first, a tool the
// row does not have too). A reading tool may be answered while a change waits on the data server.
Outcome call_gated(const StoredService& service, const AskAccess& ask, bool reads,
                   std::function<Outcome(RecordStore&)> tool);

// The service table's row of a service with a store: its access state, `call`, and its changes
// watched.
SystemService stored_row(const StoredService& service,
                         std::function<Outcome(const std::string& tool, const json& args)> call);

}  // namespace system_requests::stores
