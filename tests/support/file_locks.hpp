#pragma once
// Whether this process holds a POSIX lock on a file, as the kernel lists them in /proc/locks.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline bool holds_lock(const std::filesystem::path& file) {
  struct stat seen {};
  if (::stat(file.c_str(), &seen) != 0) return false;
  const std::string inode = ":" + std::to_string(seen.st_ino);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;
    fields >> mode >> access >> pid >> where;
    if (kind == "POSIX" && pid == std::to_string(::getpid()) && where.ends_with(inode)) return true;
  }
  return false;
}

}  // namespace testsupport
