#include "file_changes/file_changes.hpp"

#include "error_text/error_text.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace file_changes {

namespace {

constexpr std::uint32_t file_mask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t folder_mask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A writer's change can be readable only after its file's last event: SQLite writes a commit to its
// log, then makes it visible in shared memory, which no event tells of. A reader that looked in
// between finds it at this second telling.
constexpr std::chrono::milliseconds changed_again_after{250};

bool there(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

Meaning meaning(bool on_folder, std::uint32_t mask, std::string_view name, const std::set<std::string>& leading) {
  if (mask & IN_Q_OVERFLOW) return {true, true};
  // The watch went with its file or folder: whatever is there now is watched again.
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) return {true, true};
  if (mask & IN_IGNORED) return {false, true};
  if (on_folder) {
    if ((mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) && leading.contains(std::string(name)))
      return {true, true};
    return {};
  }
  if (mask & (IN_MODIFY | IN_ATTRIB)) return {true, false};
  return {};
}

std::pair<std::filesystem::path, std::string> nearest_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  std::string name = file.filename().string();
  std::error_code error;
  while (!std::filesystem::is_directory(folder, error) && folder.has_relative_path()) {
    name = folder.filename().string();
    folder = folder.parent_path();
  }
  return {folder, name};
}

std::expected<std::unique_ptr<FileChanges>, std::string> FileChanges::start(std::vector<std::filesystem::path> files,
                                                                            Changed changed) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return std::unexpected(std::string("inotify: ") + error_text::of_errno(errno));
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    const int error = errno;
    ::close(inotify);
    return std::unexpected(std::string("eventfd: ") + error_text::of_errno(error));
  }
  for (auto& file : files) file = std::filesystem::absolute(file).lexically_normal();
  std::unique_ptr<FileChanges> changes(new FileChanges(inotify, stop, std::move(files), std::move(changed)));
  // Watched before this returns: a change made right after is told.
  changes->arm();
  try {
    changes->thread_ = std::thread([raw = changes.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected("thread: " + error_text::of(e));
  }
  return changes;
}

FileChanges::FileChanges(int inotify, int stop, std::vector<std::filesystem::path> files, Changed changed)
    : inotify_(inotify), stop_(stop), files_(std::move(files)), changed_(std::move(changed)) {}

FileChanges::~FileChanges() {
  const std::uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_);
  ::close(stop_);
}

void FileChanges::arm() {
  std::map<int, Watch> next;
  for (const auto& file : files_) {
    // The folder is watched before its names are looked at, so a name that comes in between is
    // told by the folder; one that came before the watch sends the walk one folder deeper.
    for (int depth = 0; depth < 256; ++depth) {
      auto [folder, name] = nearest_folder(file);
      const int folder_watch = ::inotify_add_watch(inotify_, folder.c_str(), folder_mask);
      if (folder_watch < 0) break;
      next[folder_watch].folder = true;
      next[folder_watch].leading.insert(name);
      if (folder == file.parent_path()) {
        // Missing now: its folder tells when it comes.
        const int file_watch = ::inotify_add_watch(inotify_, file.c_str(), file_mask);
        if (file_watch >= 0 && !next.contains(file_watch)) next[file_watch].folder = false;
        break;
      }
      if (!there(folder / name)) break;
    }
  }
  for (const auto& [watch, _] : watches_)
    if (!next.contains(watch)) ::inotify_rm_watch(inotify_, watch);
  watches_ = std::move(next);
}

void FileChanges::run() {
  alignas(inotify_event) char buffer[8192];
  pollfd waits[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
  // When to tell once more, a moment after the last change told; none pending: never.
  constexpr auto never = std::chrono::steady_clock::time_point::max();
  auto again = never;
  for (;;) {
    int timeout = -1;
    if (again != never) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(again - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = ::poll(waits, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents) return;
    if (ready == 0) {
      again = never;
      if (changed_) changed_();
      continue;
    }
    Meaning all;
    for (;;) {
      const ssize_t read = ::read(inotify_, buffer, sizeof buffer);
      if (read <= 0) break;
      for (ssize_t at = 0; at < read;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        Meaning one;
        if (event->mask & IN_Q_OVERFLOW) {
          one = {true, true};
        } else if (auto watch = watches_.find(event->wd); watch != watches_.end()) {
          // Events of a watch let go of by arm() are its own doing.
          one = meaning(watch->second.folder, event->mask, event->len ? std::string_view(event->name) : "",
                        watch->second.leading);
        }
        all.changed = all.changed || one.changed;
        all.rearm = all.rearm || one.rearm;
      }
    }
    if (all.rearm) arm();
    if (all.changed) {
      if (changed_) changed_();
      again = std::chrono::steady_clock::now() + changed_again_after;
    }
  }
}

}  // namespace file_changes
