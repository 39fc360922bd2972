#pragma once
// The person's task lists on the desktop's data server, as the record store the Reminders service
// works on (an ical::SourceStore of task lists, whose items are reminders: VTODOs, each its whole
// object). The copy keeps each reminder as its record, written once per change with a fingerprint
// of it kept in memory, so whether a change changed anything is told without reading the copy.

#include "system/ical/source_store.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/stored_service.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace system_requests::reminders {

// Opens on the calling thread, whose thread-default context must be run for changes to be heard.
// Fails with the data server's missing text when it is not there.
std::expected<std::unique_ptr<ical::SourceStore>, std::string> open_task_list_store(
    stores::ChangeFeed& feed, const std::filesystem::path& access_file);

// The store in the stores' `folder`, opened on the calling thread at its first use (see
// ReopenedStore): the reminders of the first builds' "events.sqlite" there are copied in first
// (once). When the data server is not there, the store answers so and tries again at a later call.
std::unique_ptr<stores::RecordStore> open_on_data_server(stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened = {});

// As the Reminders' store worker opens it (see stores::StoredService).
std::unique_ptr<stores::RecordStore> open_task_lists(stores::StoreSite site);

// True once the task lists' store opened on the data server in this process.
bool data_server_opened();

}  // namespace system_requests::reminders
