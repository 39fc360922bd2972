#pragma once
// The "files" row of the service table: the file tools, and "watch" for the folder watcher.

#include "system/services.hpp"

#include <memory>

namespace system_requests::files {

class FolderWatching;

// The row over the process-wide watcher; tests give their own watcher and desktop.
SystemService service_row();
SystemService service_row(const std::shared_ptr<FolderWatching>& watching, class Desktop* desktop = nullptr);

}  // namespace system_requests::files
