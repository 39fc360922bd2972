#include "home_files/home_files.hpp"

#include "error_text/error_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace home_files {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenFile, int> open(const std::filesystem::path& path, std::size_t most, Links links, Owners owners) {
  // O_NONBLOCK so a FIFO opens at once instead of waiting for a writer; it is refused below.
  const int no_link = links == Links::refused ? O_NOFOLLOW : 0;
  OpenFile file(::open(path.c_str(), O_RDONLY | no_link | O_NONBLOCK | O_CLOEXEC), 0);
  if (file.fd() < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  // What another user put here is not the app's to carry out, however it got in.
  if (owners == Owners::self && info.st_uid != ::geteuid()) return std::unexpected(EPERM);
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > most) return std::unexpected(EFBIG);
  return OpenFile(file.release(), static_cast<std::uint64_t>(info.st_size));
}

std::expected<std::string, int> read_rest(const OpenFile& file, std::size_t most, std::size_t spare) {
  std::string text;
  text.reserve(static_cast<std::size_t>(file.size()) + spare);
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > most) return std::unexpected(EFBIG);
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.capacity() < text.size() + spare) text.reserve(text.size() + spare);
  return text;
}

std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t most, Links links, Owners owners) {
  auto file = open(path, most, links, owners);
  if (!file) return std::unexpected(file.error());
  return read_rest(*file, most);
}

std::expected<void, int> append(const std::filesystem::path& path, std::string_view text) {
  // O_NONBLOCK so a FIFO neither waits for a reader nor takes the text: it is refused below.
  Descriptor file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::unexpected(errno == ENXIO ? EINVAL : errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  const std::size_t whole = text.size();
  while (!text.empty()) {
    const ssize_t n = ::write(file.fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk (or a file-size limit) took part of the text: the part goes again, unless
      // someone else appended meanwhile.
      const int failure = errno;
      struct stat now {};
      if (text.size() < whole && ::fstat(file.fd, &now) == 0 &&
          now.st_size == info.st_size + static_cast<off_t>(whole - text.size()))
        (void)!::ftruncate(file.fd, info.st_size);
      return std::unexpected(failure);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// Renames `from` to `to` unless something is at `to` already (EEXIST then).
int rename_exclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name made exclusively, then the first one dropped.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int failure = errno;
    ::unlink(to.c_str());
    return failure;
  }
  return 0;
}

}  // namespace

std::expected<void, int> keep_aside(const std::filesystem::path& path) {
  for (int n = 0; n <= most_kept_aside; ++n) {
    auto aside = path;
    aside += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
    const int failure = rename_exclusively(path, aside);
    if (failure == 0 || failure == ENOENT) return {};
    if (failure != EEXIST) return std::unexpected(failure);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, int> keep_aside_saying(const std::filesystem::path& path, const std::string& why) {
  auto kept = keep_aside(path);
  std::fprintf(stderr, "%s could not be read (%s)%s\n", path.c_str(), why.c_str(),
               kept ? ", so it was kept aside and the defaults are used"
                    : (", and could not be kept aside: " + error_text::of_errno(kept.error())).c_str());
  return kept;
}

std::optional<std::string> read_or_keep_aside(const std::filesystem::path& path, std::size_t most) {
  auto text = read(path, most);
  if (text) return std::move(*text);
  if (text.error() != ENOENT) (void)keep_aside_saying(path, error_text::of_errno(text.error()));
  return std::nullopt;
}

std::optional<nlohmann::json> read_json(const std::filesystem::path& path, const json_bounds::Limits& limits) {
  auto text = read_or_keep_aside(path, limits.bytes);
  if (!text) return std::nullopt;
  auto value = json_bounds::read(*text, limits);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace home_files
