/*
 * Both public functions run the same steps: create a temporary file, let a writer fill it, sync,
 * close, rename. The order matters, since the rename is what makes the content visible and all
 * that can spoil the content must have been checked before it. Errors travel as plain errno
 * numbers, with 0 for success in the writers.
 */
#include "atomic_file/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace atomic_file {

namespace {

// O_EXCL makes creation fail when the name exists, so an open here never reuses someone else's
// file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
constexpr int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Made {
  std::filesystem::path path;
  int fd = -1;
};

std::expected<Made, int> make_fixed(const std::filesystem::path& path, mode_t mode) {
  auto temporary = path;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), create_flags, mode);
  // lstat looks at a link itself, not its target, so a link fails the regular-file test. Creation
  // is retried once; a name taken again in between gives EEXIST.
  if (fd < 0 && errno == EEXIST) {
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0) return std::unexpected(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(EEXIST);
    if (::unlink(temporary.c_str()) != 0) return std::unexpected(errno);
    fd = ::open(temporary.c_str(), create_flags, mode);
  }
  if (fd < 0) return std::unexpected(errno);
  return Made{std::move(temporary), fd};
}

std::expected<Made, int> make_unique(const std::filesystem::path& path, mode_t mode) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int tries = 0; tries < 8; ++tries) {
    char suffix[24];
    // Five characters, sixteen hex digits and the closing zero make 22 bytes, within the 24.
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random()));
    auto temporary = path;
    temporary += suffix;
    const int fd = ::open(temporary.c_str(), create_flags, mode);
    if (fd >= 0) return Made{std::move(temporary), fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

// One write may take only part of the bytes, so the rest is offered again. A write of 0 bytes
// becomes EIO, or the loop could spin forever.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, int> replace(const std::filesystem::path& path, std::string_view bytes, const Options& options) {
  return replace_with(
      path, [bytes](int fd) { return write_all(fd, bytes); }, options);
}

std::expected<void, int> replace_with(const std::filesystem::path& path, const Writer& write, const Options& options) {
  auto made = options.temporary == Temporary::fixed ? make_fixed(path, options.mode) : make_unique(path, options.mode);
  if (!made) return std::unexpected(made.error());
  Descriptor file{made->fd};
  // Takes the error by value, so the caller's errno is read before unlink can change it.
  const auto fail = [&](int error) -> std::expected<void, int> {
    ::unlink(made->path.c_str());
    return std::unexpected(error);
  };
  if (const int error = write(file.fd)) return fail(error);
  if (options.lasting != Lasting::app_end && ::fsync(file.fd) != 0) return fail(errno);
  // The descriptor is set to -1 before closing, so the destructor can't close the same number
  // twice, even when close reports an error.
  if (::close(std::exchange(file.fd, -1)) != 0) return fail(errno);
  if (::rename(made->path.c_str(), path.c_str()) != 0) return fail(errno);
  if (options.lasting != Lasting::computer_crash) return {};
  // The rename itself lasts once the folder is synced.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

}  // namespace atomic_file
