#pragma once
// A service's store on the data server as its store worker opens it: at its first use, with what
// the first builds kept of it in their private file (shared by the Calendar and the Reminders)
// copied into the data server's default source first, once.

#include "system/ical/source_store.hpp"
#include "system/stores/record_store.hpp"
#include "system/stores/reopened_store.hpp"
#include "system/stores/stored_service.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace system_requests::ical {

// What a service copies of the first builds' file.
struct FirstCopy {
  const stores::StoredService& stored;  // its first_file, and its name in the file's notes
  const Service& service;
  SourceStore::MakeItems make_items;
  std::vector<const char*> kinds;  // copied in this order (a series before its changed occurrences)
  std::string_view no_default;     // the failure when the data server has no default source
};

// The store in the stores' `folder`, opened on the calling thread at its first use (see
// ReopenedStore, which `unopened` tells what is known before), after the copy. A failed copy leaves
// the file where it is, to be copied at the next open, and the person's sources are served
// meanwhile. `opened` turns true once the store has opened on the data server in this process.
std::unique_ptr<stores::RecordStore> open_on_data_server(FirstCopy first, std::atomic<bool>& opened,
                                                         stores::ChangeFeed& feed, const std::filesystem::path& folder,
                                                         stores::ReopenedStore::Unopened unopened);

}  // namespace system_requests::ical
