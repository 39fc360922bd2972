#pragma once
// Runs a check in a child process whose files may grow to `bytes` and no further (RLIMIT_FSIZE),
// with SIGXFSZ caught as the shell catches it: a write past the limit fails with EFBIG, as on a
// full disk. The check gives "" when all went as it should, else what went wrong; so does this.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace testsupport {

inline std::string under_file_size_limit(rlim_t bytes, const std::function<std::string()>& check) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child process";
  if (child == 0) {
    ::close(report[0]);
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGXFSZ, &action, nullptr);
    const struct rlimit limit { bytes, bytes };
    std::string said = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? check() : "the limit could not be set";
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char chunk[4096];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the check ended by signal " + std::to_string(WTERMSIG(status)) + ": " + said;
  return said;
}

}  // namespace testsupport
