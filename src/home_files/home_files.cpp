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

std::expected<std::string, int> read(const std::filesystem::path& path, std::size_t most, Links links) {
  // O_NONBLOCK so a FIFO opens at once instead of waiting for a writer; it is refused below.
  const int no_link = links == Links::refused ? O_NOFOLLOW : 0;
  Descriptor file{::open(path.c_str(), O_RDONLY | no_link | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > most) return std::unexpected(EFBIG);
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > most) return std::unexpected(EFBIG);
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::expected<void, int> append(const std::filesystem::path& path, std::string_view text) {
  // O_NONBLOCK so a FIFO neither waits for a reader nor takes the text: it is refused below.
  Descriptor file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::unexpected(errno == ENXIO ? EINVAL : errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  while (!text.empty()) {
    const ssize_t n = ::write(file.fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> keep_aside(const std::filesystem::path& path) {
  auto aside = path;
  aside += ".bad";
  if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

namespace {

void put_aside(const std::filesystem::path& path, const std::string& why) {
  auto kept = keep_aside(path);
  std::fprintf(stderr, "%s could not be read (%s)%s\n", path.c_str(), why.c_str(),
               kept ? ", so it was kept aside and the defaults are used"
                    : (", and could not be kept aside: " + error_text::of_errno(kept.error())).c_str());
}

}  // namespace

std::optional<std::string> read_or_keep_aside(const std::filesystem::path& path, std::size_t most) {
  auto text = read(path, most);
  if (text) return std::move(*text);
  if (text.error() != ENOENT) put_aside(path, error_text::of_errno(text.error()));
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
