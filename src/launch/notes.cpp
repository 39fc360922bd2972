#include "launch/notes.hpp"

#include "atomic_file/atomic_file.hpp"
#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace launch {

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
  // Something other than a plain file in the file's place (a FIFO, a folder, a link) stays as it is.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return std::unexpected(path.filename().string() + " is not a plain file");
  // Whole or not at all: a disk that fills half way leaves the old text, not a piece of the new.
  const atomic_file::Options options{.mode = 0666, .lasting = atomic_file::Lasting::app_end};
  if (auto replaced = atomic_file::replace(path, text, options); !replaced) {
    if (replaced.error() == EEXIST) return std::unexpected(path.filename().string() + ".tmp is in the way");
    return std::unexpected(error_text::of_errno(replaced.error()));
  }
  return {};
}

bool save_showing(const std::filesystem::path& home, bool menu_bar) {
  auto written = write_text(home / "showing", menu_bar ? "menu-bar" : "window");
  if (!written) note(home, "failed to remember whether the window is open: " + written.error());
  return written.has_value();
}

}  // namespace launch
