#include "system/stores/retired_stores.hpp"

#include "error_text/error_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace system_requests::stores {

namespace {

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

}  // namespace

std::expected<bool, std::string> retire(const std::filesystem::path& old_file,
                                        const std::filesystem::path& access_file,
                                        const std::vector<std::string>& services, const CopyRecords& copy) {
  struct stat seen {};
  if (::lstat(old_file.c_str(), &seen) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(old_file.filename().string() + " could not be looked at: " + error_text::of_errno(errno));
  }
  {
    auto old = SqliteRecordStore::open(old_file);
    if (!old) return std::unexpected(old_file.filename().string() + " could not be opened: " + old.error());
    if (auto copied = copy(*old); !copied)
      return std::unexpected(old_file.filename().string() + " could not be copied: " + copied.error());
    auto kept = SqliteRecordStore::open(access_file);
    if (!kept) return std::unexpected(access_file.filename().string() + " could not be opened: " + kept.error());
    for (const auto& service : services) {
      auto was = old->access(service);
      if (!was) return std::unexpected(was.error());
      if (*was == Access::not_asked) continue;
      auto now = kept->access(service);
      if (!now) return std::unexpected(now.error());
      if (*now != Access::not_asked) continue;
      if (auto saved = kept->set_access(service, *was); !saved) return std::unexpected(saved.error());
    }
  }
  // Both connections are closed here, so the old file's log has gone into it.
  const auto aside = free_name(old_file);
  if (::rename(old_file.c_str(), aside.c_str()) != 0)
    return std::unexpected(old_file.filename().string() + " could not be moved aside: " + error_text::of_errno(errno));
  for (const char* part : {"-wal", "-shm"}) {
    const auto extra = old_file.string() + part;
    if (::access(extra.c_str(), F_OK) == 0) (void)::rename(extra.c_str(), (aside.string() + part).c_str());
  }
  std::fprintf(stderr, "copied the records of %s to the data server; the file is kept as %s\n", old_file.c_str(),
               aside.c_str());
  return true;
}

}  // namespace system_requests::stores
