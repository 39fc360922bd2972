#pragma once
// What the C++ benchmarks share: a clock, medians, and the sqlite3 program timed beside a store.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The upper middle value of an even count.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a program with `input` on its standard input, its output dropped, and gives the seconds it
// took; a failure ends the benchmark.
inline double run_program(std::vector<std::string> args, const std::string& input = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "failed to start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed on %s\n", args[0].c_str(), input.c_str());
    std::exit(1);
  }
  return took;
}

// The sqlite3 program on a store file with a script on its standard input.
inline double run_sqlite(const std::filesystem::path& file, const std::filesystem::path& script,
                         bool read_only = false) {
  std::vector<std::string> args{"sqlite3"};
  if (read_only) args.emplace_back("-readonly");
  args.push_back(file.string());
  return run_program(std::move(args), script.string());
}

}  // namespace bench
