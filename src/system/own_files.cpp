/*
 * Keeps one process-wide record, under one mutex, of the app's folders, of the files SQLite has
 * open and of the files tools are using. A file is known by device and inode, so another name or
 * link for it makes no difference. The two sides shut each other out: a ToolUse is refused while
 * SQLite counts the file, and opened_by_sqlite waits while a tool counts it, until a ToolUse
 * destructor wakes it.
 */
#include "system/own_files.hpp"

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace system_requests::own_files {

namespace {

using Identity = std::pair<dev_t, ino_t>;

Identity identity_of(const struct stat& seen) { return {seen.st_dev, seen.st_ino}; }

struct Held {
  Identity identity;
  std::string path;  // canonical when it could be made so
};

// A count that falls to zero is erased from its map, so contains() alone tells whether a file is
// in use.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Held> folders;
  std::map<int, Held> sqlite_by_fd;
  std::map<Identity, int> sqlite;  // open descriptors of each file
  std::map<Identity, int> tools;   // tools reading or writing each file
};

State& state() {
  static State* kept = new State;  // never destroyed: SQLite may close a file at the process's end
  return *kept;
}

// Whether `path` is `root` or lies in it, compared part by part.
bool within(std::string_view path, std::string_view root) {
  // The root needs its own case: for "/home" the test below would look for a slash at index 1 and
  // find 'h'.
  if (root == "/") return path.starts_with('/');
  if (!path.starts_with(root)) return false;
  // The boundary must be a slash: "/data/app2" starts with "/data/app" but does not lie in it.
  return path.size() == root.size() || path[root.size()] == '/';
}

// realpath allocates its result, freed here; when it fails, the path stays as given.
std::string canonical(const char* path) {
  char* real = ::realpath(path, nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  return out;
}

}  // namespace

void keep_folder(const std::filesystem::path& folder) {
  struct stat seen {};
  if (::stat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) return;
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  for (const auto& held : kept.folders)
    if (held.identity == identity_of(seen)) return;
  kept.folders.push_back(Held{identity_of(seen), canonical(folder.c_str())});
}

bool is_own_folder(const struct stat& directory) {
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  for (const auto& held : kept.folders) {
    if (held.identity != identity_of(directory)) continue;
    // Still the folder kept: a folder removed since may have left its number to another.
    struct stat now {};
    if (::stat(held.path.c_str(), &now) == 0 && identity_of(now) == held.identity) return true;
  }
  return false;
}

bool in_own_folder(const std::string& path) {
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  for (const auto& held : kept.folders)
    if (within(path, held.path)) return true;
  return false;
}

bool held_open(const struct stat& file) {
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  return kept.sqlite.contains(identity_of(file));
}

bool holds_own(std::string_view path) {
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  for (const auto& held : kept.folders)
    if (within(held.path, path)) return true;
  for (const auto& [fd, held] : kept.sqlite_by_fd)
    if (within(held.path, path)) return true;
  return false;
}

void opened_by_sqlite(int fd, const char* path) {
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return;
  Held held{identity_of(seen), canonical(path)};
  auto& kept = state();
  std::unique_lock lock(kept.mutex);
  // The wait gives up the mutex, and the last check and the counting below happen under one hold
  // of it, so no ToolUse can start between them.
  kept.changed.wait(lock, [&] { return !kept.tools.contains(held.identity); });
  ++kept.sqlite[held.identity];
  kept.sqlite_by_fd.insert_or_assign(fd, std::move(held));
}

void closing_by_sqlite(int fd) {
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  // A descriptor that was never recorded is ignored. The identity comes from the record, so the
  // count lowered is the one raised at the open.
  auto it = kept.sqlite_by_fd.find(fd);
  if (it == kept.sqlite_by_fd.end()) return;
  if (--kept.sqlite[it->second.identity] == 0) kept.sqlite.erase(it->second.identity);
  kept.sqlite_by_fd.erase(it);
}

ToolUse::ToolUse(const struct stat& file) : device_(file.st_dev), inode_(file.st_ino) {
  auto& kept = state();
  std::lock_guard lock(kept.mutex);
  refused_ = kept.sqlite.contains(Identity{device_, inode_});
  if (!refused_) ++kept.tools[Identity{device_, inode_}];
}

ToolUse::~ToolUse() {
  // A refused use raised no count, so it must lower none.
  if (refused_) return;
  auto& kept = state();
  {
    std::lock_guard lock(kept.mutex);
    const Identity identity{device_, inode_};
    if (--kept.tools[identity] == 0) kept.tools.erase(identity);
  }
  // Waiters may wait for different files; waking only one could pick one whose file is still in
  // use.
  kept.changed.notify_all();
}

}  // namespace system_requests::own_files
