#pragma once
// What the stores need of a service with a store: its names, its file, and how its store is
// opened. Each service gives its own; the stores know none by name.

#include "system/stores/record_store.hpp"
#include "system/stores/reopened_store.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace system_requests::stores {

// Where a service's store on the data server is opened: the feed its changes are told to, the
// stores' folder, the service's file there, and what the store answers before it opens.
struct StoreSite {
  ChangeFeed& feed;
  std::filesystem::path folder;
  std::filesystem::path file;
  ReopenedStore::Unopened unopened;
};
// Makes a service's store on its worker's thread; none when it cannot be made.
using OpenStore = std::unique_ptr<RecordStore> (*)(StoreSite site);

// The store of a service whose opening is handed to it at start and was not: none, so its worker
// answers that the store could not be opened.
std::unique_ptr<RecordStore> no_store(StoreSite site);

// A service with a store: its records in one of our store files, or on the data server through
// its own `open`, with only its access record in a file of ours.
struct StoredService {
  std::string_view name;     // the row's name
  std::string_view display;  // the store's name for messages
  std::string_view file;     // in the stores' folder
  OpenStore open = nullptr;  // none: the records are in `file`
  // On the data server: the first builds' private file in the stores' folder, whose access record
  // counts until the store copies it in.
  std::string_view first_file = {};
};

}  // namespace system_requests::stores
