#include "notify/remembered.hpp"

#include "home_files/home_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace notify {

namespace {

constexpr std::size_t server_bytes = 256;

bool plain_word(std::string_view word) {
  return !word.empty() && word.size() <= server_bytes &&
         std::all_of(word.begin(), word.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::string system_error(int error) { return std::strerror(error); }

}  // namespace

std::vector<Remembered> parse_remembered(std::string_view text) {
  std::vector<Remembered> out;
  while (!text.empty() && out.size() < remembered_lines) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view server = line.substr(0, space), number = line.substr(space + 1);
    std::uint32_t id = 0;
    const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    if (!plain_word(server) || error != std::errc() || rest != number.data() + number.size() || id == 0 ||
        !std::isdigit(static_cast<unsigned char>(number.front())))
      continue;
    out.push_back({std::string(server), id});
  }
  return out;
}

std::string remembered_text(const std::vector<Remembered>& entries) {
  std::string out;
  const std::size_t skip = entries.size() > remembered_lines ? entries.size() - remembered_lines : 0;
  for (std::size_t i = skip; i < entries.size(); ++i) {
    if (!plain_word(entries[i].server) || entries[i].id == 0) continue;
    out += entries[i].server + " " + std::to_string(entries[i].id) + "\n";
  }
  return out;
}

std::vector<Remembered> read_remembered(const std::filesystem::path& path) {
  // A file that is no plain file, a link or larger than the bound reads as none.
  auto text = home_files::read(path, remembered_bytes);
  return parse_remembered(text ? *text : std::string());
}

std::expected<void, std::string> write_remembered(const std::filesystem::path& path,
                                                  const std::vector<Remembered>& entries) {
  const std::string text = remembered_text(entries);
  auto temporary = path;
  temporary += ".tmp";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a write that stopped half way; anything but a plain file stays and is refused.
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(temporary.c_str()) == 0)
      fd = ::open(temporary.c_str(), flags, 0600);
  }
  if (fd < 0) return std::unexpected(system_error(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(system_error(error));
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  if (::close(fd) != 0 || !synced) {
    const int error = synced ? errno : sync_error;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(error));
  }
  return {};
}

}  // namespace notify
