/*
 * Watches folder trees with inotify and hands the changed paths to a sink in batches. inotify
 * watches single directories, so a root is walked and each folder found gets its own watch, with
 * folders that appear later added from their events. One map leads from path to watch and another
 * from watch to its paths; they must change together, under the mutex that the public calls share
 * with the reading thread. That thread sleeps in poll until events arrive or the destructor wakes
 * it.
 */
#include "system/files/inotify_watcher.hpp"

#include "error_text/error_text.hpp"
#include "system/files/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace system_requests::files {

namespace {

// The last three flags refuse anything but a directory, refuse links, and silence files already
// unlinked but still open.
constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool under_or_at(const std::string& path, const std::string& root) { return paths::starts_with_parts(path, root); }

}  // namespace

std::expected<std::unique_ptr<InotifyWatcher>, std::error_code> InotifyWatcher::make(Sink sink) {
  Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(std::error_code(errno, std::generic_category()));
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::unique_ptr<InotifyWatcher> watcher(new InotifyWatcher(std::move(inotify), std::move(wake), std::move(sink)));
  // Started once the object is complete. The raw pointer stays valid because the destructor joins
  // the thread; an exception leaving the thread would end the process.
  watcher->thread_ = std::thread([w = watcher.get()] {
    try {
      w->run();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "folder events stopped: %s\n", error_text::of(error).c_str());
    }
  });
  return watcher;
}

InotifyWatcher::InotifyWatcher(Fd inotify, Fd wake, Sink sink)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), sink_(std::move(sink)) {}

// Wakes the thread and waits for it, so the sink, which runs on that thread, must not destroy the
// watcher.
InotifyWatcher::~InotifyWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

bool InotifyWatcher::add_root(const std::string& root) {
  std::lock_guard lock(mutex_);
  if (roots_.contains(root)) return true;  // already watched, with the folders that appeared since
  // The root may already be watched as a folder of another root; it still becomes a root of its
  // own, so removing the other one keeps it.
  if (!directories_.contains(root) && !add_directory(root)) return false;
  roots_.insert(root);
  add_tree(root);
  return true;
}

void InotifyWatcher::remove_root(const std::string& root) {
  std::lock_guard lock(mutex_);
  // Erased first, or covered() would find this very root and nothing would be dropped.
  if (!roots_.erase(root)) return;
  forget_under(root, true);
}

std::size_t InotifyWatcher::watched_directories() const {
  std::lock_guard lock(mutex_);
  return directories_.size();
}

// Reads the roots without locking; the caller holds the mutex.
bool InotifyWatcher::covered(const std::string& path) const {
  for (const auto& root : roots_)
    if (under_or_at(path, root)) return true;
  return false;
}

bool InotifyWatcher::add_directory(const std::string& path) {
  if (directories_.contains(path)) return true;
  const int watch = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
  if (watch < 0) {
    // Out of watches (ENOSPC) or a directory that went away: that folder goes unwatched.
    if (errno != ENOENT && errno != ENOTDIR)
      std::fprintf(stderr, "could not watch the folder %s: %s\n", path.c_str(), error_text::of_errno(errno).c_str());
    return false;
  }
  directories_[path] = watch;
  // The kernel returns the same watch for a directory reached by a second path, so one watch can
  // serve several paths.
  served_[watch].insert(path);
  return true;
}

// Every directory below `path` that is not watched yet; dot folders and links are not entered.
void InotifyWatcher::add_tree(const std::string& path) {
  // A directory swapped for a link meanwhile is not entered.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // Names are gathered and the directory closed before going deeper, so a deep tree does not hold
  // a descriptor open for each level.
  std::vector<std::string> children;
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] == '.') continue;
    bool is_dir = item->d_type == DT_DIR;
    // Some file systems give no type in the listing, so the entry itself is asked.
    if (item->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) children.push_back(path + "/" + item->d_name);
  }
  ::closedir(dir);
  // The watch comes before the listing: a folder created in between is then either listed or
  // reported.
  for (const auto& child : children)
    if (add_directory(child) || directories_.contains(child)) add_tree(child);
}

// Drops the watches of `path` and below; with `keep_covered`, those another root still needs stay.
void InotifyWatcher::forget_under(const std::string& path, bool keep_covered) {
  for (auto it = directories_.lower_bound(path); it != directories_.end();) {
    if (!under_or_at(it->first, path)) {
      if (it->first.compare(0, path.size(), path) != 0) break;  // past every key that starts with path
      // Keys sort by character, so "/a/b-c" falls between "/a/b" and "/a/b/c"; it is stepped over,
      // not taken as the end.
      ++it;
      continue;
    }
    if (keep_covered && covered(it->first)) {
      ++it;
      continue;
    }
    auto& served = served_[it->second];
    served.erase(it->first);
    // The kernel's watch goes only with its last path.
    if (served.empty()) {
      ::inotify_rm_watch(inotify_.get(), it->second);
      served_.erase(it->second);
    }
    it = directories_.erase(it);
  }
}

void InotifyWatcher::run() {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at first, so a stop does not wait for pending events to be read.
    if (fds[1].revents) return;
    if (fds[0].revents) {
      if (seams::before_reading) seams::before_reading();
      read_events();
    }
  }
}

void InotifyWatcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const auto length = ::read(inotify_.get(), buffer, sizeof buffer);
    // The descriptor does not block, so an emptied queue ends the loop here.
    if (length <= 0) break;
    FolderEvent event;
    std::unique_lock lock(mutex_);
    for (char* at = buffer; at < buffer + length;) {
      const auto* item = reinterpret_cast<const inotify_event*>(at);
      // Moved on before any continue below; the length counts the padding after the name.
      at += sizeof(inotify_event) + item->len;
      if (item->mask & IN_Q_OVERFLOW) {
        // Events were lost: watch what appeared meanwhile, and let the settler look at everything.
        for (const auto& root : roots_) add_tree(root);
        event.overflow = true;
        continue;
      }
      auto served = served_.find(item->wd);
      // Events queued before a watch was removed can still arrive.
      if (served == served_.end()) continue;
      // The kernel has dropped this watch. Its paths must go too, or a new folder at the same path
      // would count as watched.
      if (item->mask & IN_IGNORED) {
        for (const auto& path : served->second) directories_.erase(path);
        served_.erase(served);
        continue;
      }
      const std::string name = item->len ? item->name : "";
      // A copy, because the calls below can change or erase the set being walked.
      const std::vector<std::string> folders(served->second.begin(), served->second.end());
      for (const auto& folder : folders) {
        std::string path = folder;
        if (!name.empty()) path.append("/").append(name);
        event.paths.push_back(path);
        if (!(item->mask & IN_ISDIR) || name.empty() || name.front() == '.') continue;
        // A watch follows its directory when that moves, so it would go on reporting under the old
        // path. Dropped even below a root, since the folder is no longer there.
        if (item->mask & (IN_MOVED_FROM | IN_DELETE)) forget_under(path, false);
        if (item->mask & (IN_CREATE | IN_MOVED_TO)) {
          // Subfolders may have been made before the watch was in place, so the new folder is
          // walked too.
          if (add_directory(path)) add_tree(path);
        }
      }
    }
    // Released before the sink runs, so that the sink can add or remove roots.
    lock.unlock();
    if (!event.paths.empty() || event.overflow) sink_(std::move(event));
  }
}

}  // namespace system_requests::files
