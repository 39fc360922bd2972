#pragma once
// The person's calendars on the desktop's data server, as the record store the Calendar service
// works on (an ical::SourceStore of calendars, whose items are the events the calendars hold: see
// held_events.hpp, event_writes.hpp, birthday_calendars.hpp). Calendars are the data server's
// sources; events are VEVENTs (a changed occurrence is a VEVENT with the series' UID and a
// RECURRENCE-ID).

#include "system/ical/source_store.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/stored_service.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace system_requests::calendar {

// Opens on the calling thread, whose thread-default context must be run for changes to be heard.
// Fails with the data server's missing text when it is not there.
std::expected<std::unique_ptr<ical::SourceStore>, std::string> open_calendar_store(
    stores::ChangeFeed& feed, const std::filesystem::path& access_file);

// The store in the stores' `folder`, opened on the calling thread at its first use (see
// ReopenedStore, which `unopened` tells what is known before): the events of the first builds'
// "events.sqlite" there are copied in first (once). When the data server is not there, the store
// answers so and tries again at a later call.
std::unique_ptr<stores::RecordStore> open_on_data_server(stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened = {});

// As the Calendar's store worker opens it (see stores::StoredService).
std::unique_ptr<stores::RecordStore> open_calendars(stores::StoreSite site);

// True once the calendars' store opened on the data server in this process: from then on its
// access record can be read straight from the access file, without a job on its worker.
bool data_server_opened();

}  // namespace system_requests::calendar
