#pragma once
// The file tools of the "files" service: list, read, write, move, rename, trash and reveal, each
// inside the folder that the call names. Blocking; runs on the request's blocking-pool worker.

#include "system/failure.hpp"
#include "system/files/listing.hpp"
#include "system/files/paths.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace system_requests::files {

struct TrashRefusal {
  bool denied = false;
  std::string why;  // the system's words
};

// What the desktop does for the tools: the Trash and the file manager. Tests use a fake.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Moves the item a walk checked (a link itself, not its target) to the Trash, out of the
  // directory the walk holds; never deletes it.
  virtual std::expected<void, TrashRefusal> trash(const paths::Place& place) = 0;
  // Hands showing the item at `path` to the main thread and returns at once; false when it cannot.
  virtual bool reveal(const std::string& path) = 0;
};

// The desktop Trash filled through descriptors, and the file manager's ShowItems through the kept
// app's main thread.
Desktop& desktop();

}  // namespace system_requests::files

namespace system_requests::files::tools {

Outcome call(const std::string& tool, const json& args, Desktop& desktop = files::desktop());

// The answer of "list" for these entries, in their order.
JsonText list_text(const std::vector<const listing::Entry*>& entries);

}  // namespace system_requests::files::tools

namespace system_requests::files::seams {
// Test hook, empty in the app: asked before each piece of a write; false fails it there.
inline std::function<bool(std::size_t written)> write_step;
}  // namespace system_requests::files::seams
