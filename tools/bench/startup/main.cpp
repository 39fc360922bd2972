// Start-up benchmark: N starts of the shell (with the stand-in engine as its sidecar) and N
// starts of a bare WebKitGTK program, taken in turns. Prints the median time from process start
// to the page's first engine answer (shell) or first script message (bare), the median peak
// memory of each UI process, and last the ratio of the two medians.
//
//   bench-startup [N]   (under a display: tools/bench/startup/run wraps it in Xvfb)

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Peak resident memory in MiB, from /proc.
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& extra_env, int stdout_fd = -1) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  variables.insert(variables.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::optional<json> ask(const fs::path& socket_path, const json& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string line = request.dump() + "\n";
  std::string reply;
  if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    char chunk[4096];
    while (reply.find('\n') == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  auto parsed = json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

struct Sample {
  double ms = 0;
  double mib = 0;
  double first_command_ms = 0;  // shell only: when the page first asked
};

std::optional<Sample> run_shell(const fs::path& bin) {
  std::string folder = "/tmp/tbench-XXXXXX";
  if (!::mkdtemp(folder.data())) return std::nullopt;
  const fs::path control = fs::path(folder) / "control.sock";
  const double started = now_ms();
  const pid_t pid = spawn((bin / "tovra-desktop").string(),
                          {"XDG_DATA_HOME=" + folder + "/data", "TOVRA_TEST_CONTROL=" + control.string()});
  std::optional<Sample> sample;
  for (int i = 0; i < 6000 && pid > 0; ++i) {  // at most a minute
    if (auto state = ask(control, {{"op", "state"}})) {
      const double answered = state->value("first_engine_answer_ms", 0.0);
      if (answered > 0) {
        sample = Sample{answered - started, peak_mib(pid), state->value("first_command_ms", 0.0) - started};
        break;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  if (pid > 0) stop(pid);
  fs::remove_all(folder);
  return sample;
}

std::optional<Sample> run_bare(const fs::path& bin) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const double started = now_ms();
  const pid_t pid = spawn((bin / "bench-startup-bare").string(), {}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string text;
  char chunk[256];
  while (text.find('\n') == std::string::npos) {
    const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  std::optional<Sample> sample;
  if (text.find('\n') != std::string::npos) sample = Sample{std::stod(text) - started, peak_mib(pid)};
  if (pid > 0) stop(pid);
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::vector<double> shell_ms, shell_mib, shell_asked, bare_ms, bare_mib;
  for (int i = 0; i < runs; ++i) {
    if (auto s = run_shell(bin)) {
      shell_ms.push_back(s->ms);
      shell_mib.push_back(s->mib);
      shell_asked.push_back(s->first_command_ms);
    } else {
      std::fprintf(stderr, "run %d: the shell gave no engine answer\n", i + 1);
    }
    if (auto b = run_bare(bin)) {
      bare_ms.push_back(b->ms);
      bare_mib.push_back(b->mib);
    } else {
      std::fprintf(stderr, "run %d: the bare program sent no message\n", i + 1);
    }
  }
  if (shell_ms.empty() || bare_ms.empty()) return 1;
  std::printf("shell: first engine answer in the page, median %.1f ms over %zu starts; peak memory median %.1f MiB\n",
              median(shell_ms), shell_ms.size(), median(shell_mib));
  std::printf("shell: the page's first command, median %.1f ms (the rest is waiting for the engine)\n",
              median(shell_asked));
  std::printf("bare:  first script message, median %.1f ms over %zu starts; peak memory median %.1f MiB\n",
              median(bare_ms), bare_ms.size(), median(bare_mib));
  std::printf("ratio: %.3f\n", median(shell_ms) / median(bare_ms));
  return 0;
}
