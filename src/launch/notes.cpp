#include "launch/notes.hpp"

#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace launch {

namespace {


// Writes all of `text` to `fd`; the errno of a failed write otherwise.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string utc_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

void note(const std::filesystem::path& home, std::string_view text) {
  // A failure text may hold line breaks (a program's standard error); the log keeps one line per note.
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  // Through the one appender: a FIFO or a device in the log's place neither holds the thread nor
  // takes the note.
  auto appended = home_files::append(home / "engine.log", utc_stamp() + " " + flat + "\n");
  if (!appended) {
    std::fprintf(stderr, "%.*s (and failed to write the log: %s)\n", static_cast<int>(text.size()), text.data(),
                 error_text::of_errno(appended.error()).c_str());
  }
}

void forget(const std::filesystem::path& home, std::string_view name) {
  const auto path = home / std::string(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    note(home, "failed to remove " + std::string(name) + ": " + error_text::of_errno(errno));
}

std::optional<std::string> read_text(const std::filesystem::path& path, std::size_t most) {
  auto text = home_files::read(path, most);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> write_text(const std::filesystem::path& path, std::string_view text) {
  // Opened without waiting and checked before anything is cut: a FIFO in place of the file would
  // hold the thread until a reader came.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(error_text::of_errno(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(path.filename().string() + " is not a plain file");
  }
  if (::ftruncate(fd, 0) != 0) {
    const int failure = errno;
    ::close(fd);
    return std::unexpected(error_text::of_errno(failure));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int failure = write_all(fd, text);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return std::unexpected(error_text::of_errno(failure));
  return {};
}

bool save_showing(const std::filesystem::path& home, bool menu_bar) {
  auto written = write_text(home / "showing", menu_bar ? "menu-bar" : "window");
  if (!written) note(home, "failed to remember whether the window is open: " + written.error());
  return written.has_value();
}

}  // namespace launch
