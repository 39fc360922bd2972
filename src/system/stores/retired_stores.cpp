/*
 * Hands the records of an old SQLite store file to a caller's copy function, carries the access
 * rows over and renames the file aside. The rename comes last, so a failure before it leaves the
 * file in place for the next call to find. retire() does all this in one go for one owner, while
 * retire_share() notes in the old file which services are done and renames it once the whole
 * sharing list is. In both, the old store lives in an inner block so that it is closed before
 * set_aside() runs.
 */
#include "system/stores/retired_stores.hpp"

#include "error_text/error_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace system_requests::stores {

namespace {

// Tries the plain suffix first, then numbers from 2: with "a.retired" and "a.retired.2" taken, the
// answer is "a.retired.3". Using lstat, a link counts as taken even when its target is gone, and
// so does a name that cannot be looked at.
std::filesystem::path free_name(const std::filesystem::path& file) {
  const auto base = file.string() + std::string(retired_suffix);
  std::filesystem::path candidate = base;
  for (int n = 2; n < 1000; ++n) {
    struct stat seen {};
    if (::lstat(candidate.c_str(), &seen) != 0 && errno == ENOENT) return candidate;
    candidate = base + "." + std::to_string(n);
  }
  return candidate;
}

// Whether the file is there; its problem when it cannot be looked at.
std::expected<bool, std::string> there(const std::filesystem::path& old_file) {
  // A link counts as there, whatever it points to; only ENOENT means there is nothing to retire.
  struct stat seen {};
  if (::lstat(old_file.c_str(), &seen) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(old_file.filename().string() + " could not be looked at: " + error_text::of_errno(errno));
}

// Copies the access rows of `services` the old file keeps where the access file records none.
std::expected<void, std::string> copy_access(RecordStore& old, const std::filesystem::path& access_file,
                                             const std::vector<std::string>& services) {
  auto kept = SqliteRecordStore::open(access_file);
  if (!kept) return std::unexpected(access_file.filename().string() + " could not be opened: " + kept.error());
  for (const auto& service : services) {
    auto was = old.access(service);
    if (!was) return std::unexpected(was.error());
    // No answer was ever recorded here, so there is nothing to carry over.
    if (*was == Access::not_asked) continue;
    auto now = kept->access(service);
    if (!now) return std::unexpected(now.error());
    // An answer already in the access file wins over the old one. This also makes a repeated run
    // harmless: rows saved before a failure are skipped the next time.
    if (*now != Access::not_asked) continue;
    if (auto saved = kept->set_access(service, *was); !saved) return std::unexpected(saved.error());
  }
  return {};
}

// Renames the file aside with its log, once every connection to it is closed.
std::expected<void, std::string> set_aside(const std::filesystem::path& old_file) {
  const auto aside = free_name(old_file);
  // The main file goes first: when this fails, nothing has moved and the next call starts over.
  if (::rename(old_file.c_str(), aside.c_str()) != 0)
    return std::unexpected(old_file.filename().string() + " could not be moved aside: " + error_text::of_errno(errno));
  // SQLite finds these files by the database's name plus the suffix, so they must follow the new
  // name, as in "a.retired-wal". Usually neither exists, since the last connection to close
  // removes them.
  for (const char* part : {"-wal", "-shm"}) {
    const auto extra = old_file.string() + part;
    if (::access(extra.c_str(), F_OK) == 0) (void)::rename(extra.c_str(), (aside.string() + part).c_str());
  }
  std::fprintf(stderr, "copied the records of %s to the data server; the file is kept as %s\n", old_file.c_str(),
               aside.c_str());
  return {};
}

// The kind of the notes retire_share() writes into the old file; each one's id is the service's
// name.
constexpr const char* copied_kind = "copied";

}  // namespace

std::expected<bool, std::string> retire(const std::filesystem::path& old_file, const std::filesystem::path& access_file,
                                        const std::vector<std::string>& services, const CopyRecords& copy) {
  auto found = there(old_file);
  if (!found || !*found) return found;
  {
    auto old = SqliteRecordStore::open(old_file);
    if (!old) return std::unexpected(old_file.filename().string() + " could not be opened: " + old.error());
    // Records go before access rows, so a failed copy leaves the access file untouched.
    if (auto copied = copy(*old); !copied)
      return std::unexpected(old_file.filename().string() + " could not be copied: " + copied.error());
    if (auto moved = copy_access(*old, access_file, services); !moved) return std::unexpected(moved.error());
  }
  // Both connections are closed here, so the old file's log has gone into it.
  if (auto aside = set_aside(old_file); !aside) return std::unexpected(aside.error());
  return true;
}

std::expected<bool, std::string> retire_share(const std::filesystem::path& old_file,
                                              const std::filesystem::path& access_file, const std::string& service,
                                              const std::vector<std::string>& sharing, const CopyRecords& copy) {
  // The services' workers open their stores side by side: one at a time copies, and only the last
  // one's copy moves the file aside.
  static std::mutex mutex;
  // Held through the copy and the rename, so the notes read below cannot change under another
  // worker of this process.
  std::lock_guard lock(mutex);
  // Looked at under the lock: a worker that waited here may find the file already moved aside, and
  // then answers false.
  auto found = there(old_file);
  if (!found || !*found) return found;
  bool all = true;
  {
    auto old = SqliteRecordStore::open(old_file);
    if (!old) return std::unexpected(old_file.filename().string() + " could not be opened: " + old.error());
    auto copied = old->find({.kind = copied_kind});
    if (!copied) return std::unexpected(copied.error());
    std::set<std::string> done;
    for (const auto& record : *copied) done.insert(record.id);
    // A service that is done skips the copying but still reaches the check below, so a rename that
    // failed earlier is tried again.
    if (!done.contains(service)) {
      if (auto made = copy(*old); !made)
        return std::unexpected(old_file.filename().string() + " could not be copied: " + made.error());
      if (auto moved = copy_access(*old, access_file, {service}); !moved) return std::unexpected(moved.error());
      // Noted only after both copies succeeded: a failure before this leaves no note, and the
      // service copies again at its next call.
      if (auto noted = old->apply({Record{copied_kind, service}}); !noted) return std::unexpected(noted.error());
      done.insert(service);
    }
    // With two services sharing, the first one's call gives false here and the second one's true.
    // An empty list gives true at once.
    all = std::all_of(sharing.begin(), sharing.end(), [&](const std::string& one) { return done.contains(one); });
  }
  // False means the file is still in use by others, not that this service's copy failed.
  if (!all) return false;
  if (auto aside = set_aside(old_file); !aside) return std::unexpected(aside.error());
  return true;
}

}  // namespace system_requests::stores
