#pragma once
// What the folder watcher knows of each file, and how a settled path is looked at again and
// turned into changes.

#include "system/files/listing.hpp"
#include "system/files/paths.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace system_requests::files::settling {

using Clock = std::chrono::steady_clock;

struct FileState {
  std::uint64_t size = 0;
  std::optional<listing::Time> modified;
  bool operator==(const FileState&) const = default;
};

// One look at a pending path's size.
struct Probe {
  enum class Kind { not_looked, unreadable, sized } kind = Kind::not_looked;
  std::uint64_t size = 0;
  bool operator==(const Probe&) const = default;
};

struct Pending {
  Probe probe;
  Clock::time_point last_event;
};

using Files = std::map<std::string, FileState>;
using PendingPaths = std::map<std::string, Pending>;

struct Rescan {
  std::set<std::string> seen;
  Files found;
  std::set<std::string> inside_new;
};

struct Change {
  std::string path;
  std::string change;  // "added", "removed" or "changed"
  bool operator==(const Change&) const = default;
};

// Every file under the folder (the walk of "list"), by relative path.
Files snapshot(const paths::Folder& root);

// The size of root/path with links followed (inside only), or unreadable.
Probe probe(const paths::Folder& root, const std::string& relative);

// Looks again at settled paths: files found, folders that appeared walked, known folders left to
// their own files' events.
Rescan rescan(const paths::Folder& root, const std::vector<std::string>& settled,
              const std::set<std::string>& known_folders);

// Folds a rescan into the snapshot; the files of folders that appeared become pending.
std::vector<Change> apply(Files& files, PendingPaths& pending, const Rescan& rescan, Clock::time_point now);

// The params of "shell.filesChanged".
nlohmann::json report_params(const std::string& folder, const std::vector<Change>& changes);

}  // namespace system_requests::files::settling
