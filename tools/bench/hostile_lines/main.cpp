// CPU time of the shell reading one long answer line through rpc::EngineClient: a 5 MB and a 50 MB
// line, alternating round by round. The peer runs in a child process, so only the shell's side is
// counted. Beside the CPU times it prints what does not depend on the machine's load: page faults and
// user-space instructions per MB of line. The last line is the ratio of the per-byte costs:
// (50 MB time / 50) / (5 MB time / 5).

#include "../common/bench_tools.hpp"
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bench::median;

constexpr std::size_t megabyte = 1'000'000;

// Answers "size.<n>" with a result text of n bytes, one connection at a time.
[[noreturn]] void serve(int listener) {
  std::string request;
  char buffer[8192];
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) std::_Exit(0);
    request.clear();
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (request.find('\n') != std::string::npos) break;
    }
    const auto at = request.find("size.");
    const std::size_t size = at == std::string::npos ? 0 : std::strtoull(request.c_str() + at + 5, nullptr, 10);
    std::string answer = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"";
    answer.append(size, 'x');
    answer += "\"}\n";
    std::string_view rest = answer;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
}

struct Usage {
  double cpu = 0;     // seconds, user and system
  double faults = 0;  // minor and major page faults
  double instructions = 0;
};

// User-space instructions of the thread that opens it; -1 where counters are not allowed.
int open_instruction_counter() {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  return static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

Usage usage_now(int counter) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  Usage now{seconds(usage.ru_utime) + seconds(usage.ru_stime), double(usage.ru_minflt + usage.ru_majflt), 0};
  std::uint64_t count = 0;
  if (counter >= 0 && ::read(counter, &count, sizeof count) == sizeof count) now.instructions = double(count);
  return now;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char folder_name[] = "/tmp/tovra-bench-XXXXXX";
  if (!::mkdtemp(folder_name)) return 1;
  const std::filesystem::path folder = folder_name;
  const auto socket_path = folder / "engine.sock";

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = bench::unix_address(socket_path);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("listen");
    return 1;
  }
  const pid_t peer = ::fork();
  if (peer == 0) serve(listener);
  ::close(listener);

  int status = 0;
  {
    runtime::Runtime rt(1);
    rpc::EngineClient client(socket_path, std::chrono::seconds(5), std::chrono::seconds(600));
    // The one worker reads every line: its instructions are the client's.
    auto executor = rt.executor();
    const int counter = asio::post(executor, asio::use_future([] { return open_instruction_counter(); })).get();
    auto read_line_of = [&](std::size_t bytes) -> Usage {
      const Usage before = usage_now(counter);
      auto outcome = asio::co_spawn(executor, client.call("size." + std::to_string(bytes)), asio::use_future).get();
      const Usage after = usage_now(counter);
      const Usage spent{after.cpu - before.cpu, after.faults - before.faults, after.instructions - before.instructions};
      if (!outcome || !outcome->is_string() || outcome->get_ref<const std::string&>().size() != bytes) {
        std::fprintf(stderr, "the %zu-byte answer did not come back whole: %s\n", bytes,
                     outcome ? "wrong result" : outcome.error().c_str());
        status = 1;
      }
      return spent;
    };
    read_line_of(megabyte);  // warm-up
    std::vector<Usage> small, large;
    for (int round = 0; round < rounds && status == 0; ++round) {
      small.push_back(read_line_of(5 * megabyte));
      large.push_back(read_line_of(50 * megabyte));
    }
    auto median_of = [](const std::vector<Usage>& runs, double Usage::*field) {
      std::vector<double> values;
      for (const auto& run : runs) values.push_back(run.*field);
      return median(std::move(values));
    };
    if (status == 0) {
      for (auto [name, runs, megabytes] : {std::tuple{"5 MB", &small, 5.0}, std::tuple{"50 MB", &large, 50.0}}) {
        std::printf("%s line: %.1f ms CPU (median of %d), %.0f page faults per MB", name,
                    median_of(*runs, &Usage::cpu) * 1e3, rounds, median_of(*runs, &Usage::faults) / megabytes);
        if (counter >= 0)
          std::printf(", %.2f M user instructions per MB", median_of(*runs, &Usage::instructions) / megabytes / 1e6);
        std::printf("\n");
      }
      const double five = median_of(small, &Usage::cpu), fifty = median_of(large, &Usage::cpu);
      std::printf("ratio: %.2f\n", (fifty / 50) / (five / 5));
    }
    if (counter >= 0) ::close(counter);
  }
  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
  std::filesystem::remove_all(folder);
  return status;
}
