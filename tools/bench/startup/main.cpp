// Start-up benchmark: N rounds, each one start of the shell (with the stand-in engine as its
// sidecar) and then one start of a bare WebKitGTK program (after one uncounted warm-up round), so
// that a noisy machine slows both alike. Prints the median of each phase in milliseconds from the
// spawn, the median peak memory of each UI process (read 2 s after its end point) and their ratio, the ratio of the first engine
// answer (shell) to the first script message (bare), the spread of the per-round ratios, and last
// the ratio of the medians of the window drawn with the start values (shell) and the first script
// message (bare).
//
//   bench-startup [N]   (under a display: tools/bench/startup/run wraps it in Xvfb)

#include "../common/bench_tools.hpp"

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

// Peak resident memory in MiB, from /proc, read a while after the program's end point: the bare
// program's message comes before its first frame reaches the window, the shell's drawn mark after
// it, so a read at once would leave the bare program's drawing buffers out.
double peak_mib(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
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
  const int fd = bench::connect_unix(socket_path);
  if (fd < 0) return std::nullopt;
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

// Phases in milliseconds from the spawn; 0 where a program has no such step.
struct Sample {
  double main = 0;         // main() began
  double registered = 0;   // shell: the application is registered on the session bus
  double load_started = 0; // the web view started loading the page
  double set_up = 0;       // shell: the set-up step done (the main thread free for the page again)
  double entry = 0;        // shell: the first entry script evaluated (the bare page's one script)
  double bridge = 0;       // shell: the page has the bridge's port (the handshake is done)
  double document = 0;     // shell: the document's bytes have come (navigation timing)
  double index = 0;        // shell: the index script ran to run
  double parsed = 0;       // shell: the document parsed (DOMContentLoaded)
  double evaluated = 0;    // shell: the window's start began (bridge and style sheet in hand)
  double command = 0;      // shell: the page's first command reached the shell
  double answer = 0;       // shell: the first engine answer went back to the page; bare: its message
  double loaded = 0;       // shell: the start values are all in the page
  double committed = 0;    // shell: React committed the window with the start values
  double painted = 0;      // shell: the first contentful paint (the loader)
  double drawn = 0;        // shell: the window drawn with the start values
  double mib = 0;
};

// The page's marks (ms since the epoch), read in the page's own world.
std::optional<json> page_marks(const fs::path& control) {
  const char* body =
      "const at = (name) => { const m = performance.getEntriesByName(name)[0];"
      " return m ? performance.timeOrigin + m.startTime : 0; };"
      "const origin = performance.timeOrigin;"
      "const nav = performance.getEntriesByType('navigation')[0];"
      "const paint = performance.getEntriesByName('first-contentful-paint')[0];"
      "return { entry: at('tovra:first-entry'), bridge: at('tovra:bridge'), evaluated: at('tovra:start-evaluated'),"
      " document: nav ? origin + nav.responseEnd : 0, parsed: nav ? origin + nav.domContentLoadedEventStart : 0,"
      " index: at('tovra:index-ran'),"
      " loaded: at('tovra:start-values'), committed: at('tovra:committed'),"
      " painted: paint ? origin + paint.startTime : 0, drawn: at('tovra:drawn') };";
  auto reply = ask(control, {{"op", "eval"}, {"body", body}});
  if (!reply || !reply->value("ok", false) || !reply->contains("value") || !(*reply)["value"].is_object())
    return std::nullopt;
  return (*reply)["value"];
}

std::optional<Sample> run_shell(const fs::path& bin) {
  std::string folder = "/tmp/tbench-XXXXXX";
  if (!::mkdtemp(folder.data())) return std::nullopt;
  const fs::path control = fs::path(folder) / "control.sock";
  const double started = now_ms();
  const pid_t pid = spawn((bin / "tovra-desktop").string(),
                          {"XDG_DATA_HOME=" + folder + "/data", "TOVRA_TEST_CONTROL=" + control.string()});
  std::optional<Sample> sample;
  auto since = [&](double at) { return at > 0 ? at - started : 0; };
  for (int i = 0; i < 6000 && pid > 0; ++i) {  // at most a minute
    std::optional<json> state = ask(control, {{"op", "state"}});
    std::optional<json> marks;
    if (state && state->value("first_engine_answer_ms", 0.0) > 0) marks = page_marks(control);
    if (marks && marks->value("drawn", 0.0) > 0) {
      auto mark = [&](const char* name) { return since(marks->value(name, 0.0)); };
      sample = Sample{};
      sample->main = since(state->value("main_ms", 0.0));
      sample->registered = since(state->value("registered_ms", 0.0));
      sample->load_started = since(state->value("load_started_ms", 0.0));
      sample->set_up = since(state->value("set_up_done_ms", 0.0));
      sample->entry = mark("entry");
      sample->bridge = mark("bridge");
      sample->document = mark("document");
      sample->index = mark("index");
      sample->parsed = mark("parsed");
      sample->evaluated = mark("evaluated");
      sample->command = since(state->value("first_command_ms", 0.0));
      sample->answer = since(state->value("first_engine_answer_ms", 0.0));
      sample->loaded = mark("loaded");
      sample->committed = mark("committed");
      // The paint entry is added once the frame is painted, which may be just after the page's mark.
      for (int wait = 0; wait < 100 && marks->value("painted", 0.0) <= 0; ++wait) {
        std::this_thread::sleep_for(5ms);
        if (auto again = page_marks(control)) (*marks)["painted"] = again->value("painted", 0.0);
      }
      sample->painted = mark("painted");
      sample->drawn = mark("drawn");
      sample->mib = peak_mib(pid);
      break;
    }
    std::this_thread::sleep_for(5ms);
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
  double main_at = 0, load_at = 0, message_at = 0;
  if (std::sscanf(text.c_str(), "%lf %lf %lf", &main_at, &load_at, &message_at) == 3) {
    sample = Sample{};
    sample->main = main_at - started;
    sample->load_started = load_at - started;
    sample->entry = sample->answer = message_at - started;
    sample->mib = peak_mib(pid);
  }
  if (pid > 0) stop(pid);
  return sample;
}

double median(std::vector<double> values) { return bench::middle(std::move(values)); }
using bench::quantile;

std::vector<double> phase(const std::vector<Sample>& samples, double Sample::* field) {
  std::vector<double> out;
  for (const auto& s : samples) out.push_back(s.*field);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::vector<Sample> shell, bare;
  std::vector<double> ratios, memory;
  for (int i = 0; i <= runs; ++i) {  // round 0 warms the caches and is not counted
    auto s = run_shell(bin);
    if (!s) std::fprintf(stderr, "run %d: the shell gave no engine answer or was not drawn\n", i);
    auto b = run_bare(bin);
    if (!b) std::fprintf(stderr, "run %d: the bare program sent no message\n", i);
    if (i == 0 || !s || !b) continue;
    shell.push_back(*s);
    bare.push_back(*b);
    ratios.push_back(s->drawn / b->answer);
    memory.push_back(s->mib / b->mib);
  }
  if (shell.empty()) return 1;
  struct Row {
    const char* name;
    double Sample::* field;
    bool in_bare;
  };
  const Row rows[] = {{"spawn -> main()", &Sample::main, true},
                      {"application registered", &Sample::registered, false},
                      {"load started", &Sample::load_started, true},
                      {"set-up step done", &Sample::set_up, false},
                      {"document fetched", &Sample::document, false},
                      {"first script evaluated", &Sample::entry, true},
                      {"first command", &Sample::command, false},
                      {"bridge handshake done", &Sample::bridge, false},
                      {"first answer (bare: message)", &Sample::answer, true},
                      {"first contentful paint", &Sample::painted, false},
                      {"index script ran", &Sample::index, false},
                      {"document parsed", &Sample::parsed, false},
                      {"window's start began", &Sample::evaluated, false},
                      {"start values all in", &Sample::loaded, false},
                      {"committed with them", &Sample::committed, false},
                      {"drawn with the start values", &Sample::drawn, false}};
  std::printf("medians over %zu rounds (shell, then bare, in turns), ms from spawn:\n", shell.size());
  std::printf("  %-30s %9s %9s\n", "phase", "shell", "bare");
  for (const auto& row : rows) {
    if (row.in_bare)
      std::printf("  %-30s %9.1f %9.1f\n", row.name, median(phase(shell, row.field)), median(phase(bare, row.field)));
    else
      std::printf("  %-30s %9.1f %9s\n", row.name, median(phase(shell, row.field)), "-");
  }
  const double shell_mib = median(phase(shell, &Sample::mib));
  const double bare_mib = median(phase(bare, &Sample::mib));
  std::printf("peak memory median: shell %.1f MiB, bare %.1f MiB, ratio %.3f (per round: min %.3f, max %.3f)\n",
              shell_mib, bare_mib, shell_mib / bare_mib, quantile(memory, 0), quantile(memory, 1));
  std::printf("first answer / bare message: %.3f\n",
              median(phase(shell, &Sample::answer)) / median(phase(bare, &Sample::answer)));
  std::printf("ratio per round (drawn / bare message): min %.3f, quartiles %.3f / %.3f / %.3f, max %.3f\n",
              quantile(ratios, 0), quantile(ratios, 0.25), quantile(ratios, 0.5), quantile(ratios, 0.75),
              quantile(ratios, 1));
  std::printf("drawn with the start values / bare message\n");
  std::printf("ratio: %.3f\n", median(phase(shell, &Sample::drawn)) / median(phase(bare, &Sample::answer)));
  return 0;
}
