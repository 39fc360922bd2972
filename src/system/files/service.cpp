/*
 * Builds the "files" row: "watch" goes to the folder watcher, and other tool names go to
 * tools::call.
 */
#include "system/files/service.hpp"

#include "system/files/tools.hpp"
#include "system/files/watching.hpp"

namespace system_requests::files {

SystemService service_row() { return service_row(nullptr, nullptr); }

SystemService service_row(const std::shared_ptr<FolderWatching>& watching, Desktop* desktop) {
  return SystemService{
      "files",
      [] { return std::string("allowed"); },
      [watching, desktop](const std::string& tool, const json& args) -> Outcome {
        // With a null `watching` or `desktop`, the shared one is fetched at the call, not when the
        // row is built.
        if (tool == "watch") return (watching ? watching : shared_watching())->watch(args);
        return tools::call(tool, args, desktop ? *desktop : files::desktop());
      },
      // Folder changes go out as "shell.filesChanged", not through this callback.
      [](const ChangeCallback&) {},
  };
}

}  // namespace system_requests::files
