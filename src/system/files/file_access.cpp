/*
 * Opens, reads and writes files relative to an already open directory, so a path is not walked
 * again. Opening goes in two steps, reaching the file without access and then reopening that same
 * file, with the check for a held file in between. Reading and writing loop until done, at the end
 * or failed.
 */
#include "system/files/file_access.hpp"

#include "system/files/tools.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace system_requests::files {

using paths::Place;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<struct stat, std::error_code> stat_of(const Place& place) {
  struct stat st {};
  // An empty name stands for the directory itself, whose descriptor is asked directly.
  const int rc = place.name.empty() ? ::fstat(place.dir->get(), &st)
                                    : ::fstatat(place.dir->get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) return std::unexpected(last_error());
  return st;
}

// A failure gives an empty Fd with errno still telling why.
Fd open_at(const Place& place, int flags, mode_t mode) {
  if (place.name.empty()) return Fd(::openat(place.dir->get(), ".", flags & ~O_NOFOLLOW, mode));
  return Fd(::openat(place.dir->get(), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::expected<Opened, NotOpened> open_unheld(const Place& place, int flags, mode_t mode) {
  Opened opened;
  Fd reached = open_at(place, O_PATH | O_CLOEXEC);
  if (!reached) {
    if (errno != ENOENT || !(flags & O_CREAT)) return std::unexpected(NotOpened::failed);
    // A new file, which nothing holds yet.
    opened.file = open_at(place, flags, mode);
    if (!opened.file || ::fstat(opened.file.get(), &opened.st) != 0) return std::unexpected(NotOpened::failed);
    return opened;
  }
  if (::fstat(reached.get(), &opened.st) != 0) return std::unexpected(NotOpened::failed);
  if (S_ISREG(opened.st.st_mode)) {
    // Marked before the real open and kept in the result, so the mark lasts as long as the caller
    // holds the file.
    opened.use = std::make_unique<own_files::ToolUse>(opened.st);
    if (opened.use->refused()) return std::unexpected(NotOpened::held);
  }
  const std::string again = "/proc/self/fd/" + std::to_string(reached.get());
  // The /proc entry is itself a link, so O_NOFOLLOW would make this open fail. Flags such as
  // O_TRUNC take effect only here, after the check.
  opened.file = Fd(::open(again.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC));
  // Asked again because the open may have changed the file, for instance its size through O_TRUNC.
  if (!opened.file || ::fstat(opened.file.get(), &opened.st) != 0) return std::unexpected(NotOpened::failed);
  return opened;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes, std::size_t* written_out) {
  constexpr std::size_t piece = 1 << 20;
  std::size_t written = 0;
  const auto told = [&] {
    if (written_out) *written_out = written;
  };
  while (written < bytes.size()) {
    if (seams::write_step && !seams::write_step(written)) {
      told();
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    const auto n = ::write(fd, bytes.data() + written, std::min(piece, bytes.size() - written));
    if (n < 0) {
      // An interrupted call wrote nothing, so the same piece is tried again.
      if (errno == EINTR) continue;
      const auto error = last_error();
      told();
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  told();
  return {};
}

std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    // Takes its own offset and leaves the descriptor's position alone. With 60 bytes left and 100
    // asked for, the first call gets 60, the next gets 0, and 60 is returned.
    const auto n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace system_requests::files
