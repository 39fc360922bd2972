#include "launch/only_copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace launch {

HomeLock hold_only_copy(const std::filesystem::path& home) {
  const int fd = ::open((home / "running.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return HomeLock::unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int failure = errno;
    ::close(fd);
    return failure == EWOULDBLOCK ? HomeLock::taken : HomeLock::unavailable;
  }
  return HomeLock::held;  // the descriptor stays open: the lock ends with the process
}

}  // namespace launch
