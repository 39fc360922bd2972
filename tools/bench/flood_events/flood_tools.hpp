#pragma once
// What the flood cases share: the process's own RSS, threads and open files, and one command to
// the stand-in's control socket.

#include "../common/bench_tools.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace flood {

struct Sample {
  double rss_mib = 0;
  long threads = 0;
  long files = 0;
};

inline Sample sample() {
  Sample s;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) s.rss_mib = std::atof(line.c_str() + 6) / 1024.0;
    if (line.starts_with("Threads:")) s.threads = std::atol(line.c_str() + 8);
  }
  std::error_code ec;
  s.files = static_cast<long>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd", ec), std::filesystem::directory_iterator()));
  return s;
}

// One control command to the stand-in, its reply line.
inline std::string control(const std::filesystem::path& socket_path, const nlohmann::json& command) {
  const int fd = bench::connect_unix(socket_path);
  if (fd < 0) return "";
  const std::string line = command.dump() + "\n";
  (void)!::write(fd, line.data(), line.size());
  std::string reply;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
  ::close(fd);
  return reply;
}

}  // namespace flood
