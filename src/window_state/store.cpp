#include "window_state/store.hpp"

#include "home_files/home_files.hpp"
#include "json_bounds/json_bounds.hpp"
#include "window_state/theme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace window_state {

namespace {

std::string system_error(int error) { return std::strerror(error); }

// Makes the temporary file afresh: a plain file left by an earlier failed write is removed first,
// and anything else in its place (a planted link) is refused, never followed.
int create_temporary(const std::filesystem::path& path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  if (::unlink(path.c_str()) != 0) return -1;
  return ::open(path.c_str(), flags, 0666);
}

std::expected<void, std::string> write_and_sync(const std::filesystem::path& path, const std::string& text) {
  const int fd = create_temporary(path);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(path.filename().string() + " is in the way and is not a plain file");
    return std::unexpected(system_error(errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(system_error(error));
  }
  if (::close(fd) != 0) return std::unexpected(system_error(errno));
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

WindowStore::WindowStore(std::filesystem::path path, Content content)
    : path_(std::move(path)), content_(std::move(content)) {}

std::shared_ptr<WindowStore> WindowStore::open(const std::filesystem::path& app_home) {
  auto path = app_home / "window.json";
  Content content;
  if (auto text = home_files::read(path, json_bounds::standard.bytes)) {
    if (auto file = read_window_file(*text))
      content.file = std::move(*file);
    else
      content.keep_aside = true;
  } else {
    // Missing: nothing to keep. Anything else (a link, a folder, unreadable): kept aside.
    content.keep_aside = text.error() != ENOENT;
  }
  return std::make_shared<WindowStore>(std::move(path), std::move(content));
}

std::expected<ShellState, std::string> WindowStore::shell() const {
  return content_.with([](Content& c) { return c.file.shell; });
}

std::expected<void, std::string> WindowStore::set_shell(ShellState state) {
  if (auto replaced = content_.with([&](Content& c) { c.file.shell = std::move(state); }); !replaced)
    return replaced;
  return flush();
}

std::expected<std::optional<Bounds>, std::string> WindowStore::bounds() const {
  return content_.with([](Content& c) { return c.file.bounds; });
}

std::expected<void, std::string> WindowStore::set_bounds(Bounds bounds) {
  const bool usable = std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
                      std::isfinite(bounds.height) && bounds.width > 0 && bounds.height > 0;
  return content_.with([&](Content& c) {
    if (usable) c.file.bounds = bounds;
  });
}

std::expected<void, std::string> WindowStore::flush() {
  auto written = content_.with([&](Content& c) { return write_locked(c); });
  if (!written) return std::unexpected(written.error());
  return *written;
}

std::expected<void, std::string> WindowStore::write_locked(Content& content) {
  auto temporary = path_;
  temporary += ".tmp";
  if (auto written = write_and_sync(temporary, write_window_file(content.file)); !written) return written;
  if (content.keep_aside) {
    auto aside = path_;
    aside += ".bad";
    if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT)
      return std::unexpected("could not keep the unreadable window.json aside: " + system_error(errno));
    content.keep_aside = false;
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) return std::unexpected(system_error(errno));
  sync_folder(path_.parent_path());
  return {};
}

double WindowStore::text_size() const {
  auto state = shell();
  return state ? window_state::text_size(*state) : 1;
}

void WindowStore::poison_for_test() {
  try {
    (void)content_.with([](Content&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace window_state
