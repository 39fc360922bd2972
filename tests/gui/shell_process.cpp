#include "shell_process.hpp"

#include "desktop_doubles.hpp"
#include "support/file_text.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace guitest {

namespace fs = std::filesystem;

// The condition is tested before the clock, so it runs at least once whatever the limit. The limit
// is looked at between tries and does not interrupt a condition that blocks.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string where_stuck(pid_t pid) {
  std::ostringstream out;
  out << "where process " << pid << " is:\n";
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    auto read = [&](const char* name) {
      std::string text = testsupport::file_text(task.path() / name);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
    const std::string stat = read("stat");
    // A thread's name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is looked for: in "7 (web) x) S 1" it is at 9 and the state, S, at 11.
    const auto close = stat.rfind(')');
    const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    out << "  " << task.path().filename().string() << " " << read("comm") << " " << state << " " << read("wchan")
        << "\n";
  }
  if (::access("/usr/bin/gdb", X_OK) == 0) {
    // The time limit keeps a stuck gdb from hanging the failing test too; grep leaves the thread
    // headings and stack frames.
    const std::string command = "timeout 60 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'";
    if (FILE* gdb = ::popen(command.c_str(), "r")) {
      char line[1024];
      while (std::fgets(line, sizeof line, gdb)) out << "  " << line;
      ::pclose(gdb);
    }
  }
  return out.str();
}

namespace {

// Gives -1 while nobody listens at the path, which lets start() poll it until the child has opened
// its socket. The caller closes the descriptor; close-on-exec keeps it out of the shells spawned
// later.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bytes after the newline stay in `pending` for the next call, so one buffer belongs to one
// connection: reading "a\nb" gives "a" and leaves "b". Blocks until a line is whole; end of input
// or an error gives nullopt.
std::optional<std::string> read_line(int fd, std::string& pending) {
  for (;;) {
    if (auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    pending.append(chunk, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write to a socket may take part of the text, so the loop goes on from what was taken.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

pid_t spawn_shell(const fs::path& folder, const std::vector<std::string>& args = {}, bool capture_stderr = false,
                  const json& updates = nullptr, const std::vector<std::pair<std::string, std::string>>& own = {}) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // Inherited test variables are dropped, or an update setting from the runner's environment
    // would reach a shell started without `updates`.
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("TOVRA_TEST_")) continue;
    // The "=" makes the whole name count: replacing LANG leaves LANGUAGE alone.
    const bool replaced = std::any_of(own.begin(), own.end(),
                                      [&](const auto& variable) { return text.starts_with(variable.first + "="); });
    if (!replaced) variables.emplace_back(text);
  }
  // A variable with an empty value was left out of the copy above and is not added here, so the
  // shell starts without it.
  for (const auto& [name, value] : own)
    if (!value.empty()) variables.push_back(name + "=" + value);
  variables.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  variables.push_back("TOVRA_TEST_CONTROL=" + (folder / "control.sock").string());
  variables.push_back(std::string("TOVRA_TEST_PAGES=") + TOVRA_GUI_PAGES);
  if (updates.is_object()) {
    for (const auto& [key, name] : {std::pair{"endpoint", "ENDPOINT"}, std::pair{"public_key", "KEY"},
                                    std::pair{"ca_file", "CA"}, std::pair{"bundle", "BUNDLE"}})
      if (updates.contains(key))
        variables.push_back(std::string("TOVRA_TEST_UPDATE_") + name + "=" + updates[key].get<std::string>());
  }
  // The pointers lead into the strings of `variables`, which must not change or go before the
  // spawn.
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string program = std::string(TOVRA_BIN_DIR) + "/tovra-desktop";
  std::vector<std::string> words(args);
  std::vector<char*> argv{program.data()};
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (folder / "shell-stderr.log").string();
  // Opened for appending, so several copies on one folder add to the same log instead of cutting
  // it short.
  if (capture_stderr)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace

pid_t spawn_copy(const fs::path& folder, const std::vector<std::string>& args) {
  return spawn_shell(folder, args, true);
}

std::unique_ptr<ShellProcess> ShellProcess::started(Options options) {
  auto shell = start(std::move(options));
  if (!shell) throw std::runtime_error(shell.error());
  return std::move(*shell);
}

std::unique_ptr<ShellProcess> ShellProcess::started() { return started(Options{}); }

// When a step after the spawn fails, `shell` goes out of scope and its destructor ends the child
// and removes a folder made here.
std::expected<std::unique_ptr<ShellProcess>, std::string> ShellProcess::start(Options options) {
  std::unique_ptr<ShellProcess> shell(new ShellProcess);
  if (options.folder) {
    shell->folder_ = *options.folder;
    // A folder given by the test outlives this object; whoever gave it removes it.
    shell->owns_folder_ = false;
  } else {
    std::string name = "/tmp/tgui-XXXXXX";
    if (!::mkdtemp(name.data())) return std::unexpected(std::string("no temporary folder"));
    shell->folder_ = name;
  }
  fs::create_directories(shell->home());
  fs::permissions(shell->home(), fs::perms::owner_all);
  json standin = {{"record", true}};  // the tests read what the stand-in records
  // Merged second, so a test that sets `record` itself overrides the default.
  standin.update(options.standin);
  // The temporary stream closes at the end of the statement, so the file is whole before the shell
  // is spawned.
  std::ofstream(shell->home() / "standin.json") << standin.dump();
  for (const auto& [name, text] : options.home_files) std::ofstream(shell->home() / name) << text;
  // In a reused folder an earlier start may have left its socket file; without it, the connection
  // below can only be to a newly made one.
  fs::remove(shell->folder_ / "control.sock");
  shell->pid_ = spawn_shell(shell->folder_, options.args, options.capture_stderr, options.updates, options.env);
  shell->env_ = options.env;
  if (shell->pid_ < 0) return std::unexpected(std::string("the shell could not be started"));
  const bool answering = eventually([&] {
    // A shell that has already ended stops the wait at once; the descriptor, still -1, then tells
    // this from a connection.
    if (!shell->running()) return true;
    shell->control_fd_ = connect_to(shell->folder_ / "control.sock");
    return shell->control_fd_ >= 0;
  });
  if (!answering || shell->control_fd_ < 0)
    return std::unexpected(std::string("the shell did not open its control socket"));
  // Tests start from the app's own page, fully loaded.
  const bool loaded = eventually([&] {
    // A script that fails while the page is loading gives ok false and is simply tried again.
    // Address and ready state are compared together, so another page that is complete does not
    // pass.
    json reply = shell->control({{"op", "eval"}, {"body", "return location.href + ' ' + document.readyState;"}});
    return reply.value("ok", false) && reply["value"] == "tovra-app://app/index.html complete";
  });
  if (!loaded) return std::unexpected(std::string("the app's page did not load"));
  return shell;
}

// Asks with SIGTERM, waits up to 20 seconds, then kills. The child is collected before its folder
// is removed.
ShellProcess::~ShellProcess() {
  if (control_fd_ >= 0) ::close(control_fd_);
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return !running(); }, 20s)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // The stand-in may outlive a killed shell; it stops at the end of its standard input.
  if (owns_folder_) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

bool ShellProcess::running() const {
  // Once collected, the pid may be given to another process, so a stored status ends the matter
  // before waitpid is asked again.
  if (status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    auto* self = const_cast<ShellProcess*>(this);
    // An exit with 3 is kept as 3, an end by SIGKILL as -9.
    self->status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
  }
  return done == 0;
}

void ShellProcess::held_while(const std::function<void()>& sending) {
  constexpr const char* name = "se.quellmark.tovraapp";
  const std::filesystem::path release = folder_ / "release-main-thread";
  // A release file left by an earlier call would already meet the `until` of the new hold.
  std::filesystem::remove(release);
  const json held = control({{"op", "hold"}, {"until", release.string()}});
  if (held.value("ok", false) != true) throw std::runtime_error("the main thread was not held: " + held.dump());
  sending();
  // The bus thread answers the ping after it has queued what came before it for the main loop.
  bus({"ping", name});
  std::ofstream{release};
  bus({"main-sync", name, "/se/quellmark/tovraapp"});
}

// One request is answered before the next is sent; requests must not overlap, since they share the
// descriptor and pending_. dump() escapes line breaks inside texts, so a request stays on one
// line.
json ShellProcess::control(const json& request) {
  if (control_fd_ < 0 || !write_all(control_fd_, request.dump() + "\n"))
    return {{"ok", false}, {"error", "the control socket is closed"}};
  auto line = read_line(control_fd_, pending_);
  if (!line) return {{"ok", false}, {"error", "the control socket closed"}};
  return json::parse(*line, nullptr, false);
}

json ShellProcess::eval(const std::string& body, const std::string& label, const std::string& world) {
  json request = {{"op", "eval"}, {"label", label}, {"body", body}};
  if (!world.empty()) request["world"] = world;
  json reply = control(request);
  if (!reply.value("ok", false)) throw std::runtime_error("script failed: " + reply.dump());
  return reply["value"];
}

void ShellProcess::open_test_page(const std::string& name, const std::string& label) {
  control({{"op", "load"}, {"label", label}, {"path", "__test/" + name}});
  // The path is checked along with the bridge, so the page that was there before the load cannot
  // pass for the new one.
  const bool loaded = eventually([&] {
    json reply = control({{"op", "eval"},
                          {"label", label},
                          {"body", "return location.pathname === '/__test/" + name +
                                       "' && !!window.testBridge && window.testBridge.hasBridge()"}});
    return reply.value("ok", false) && reply["value"] == true;
  });
  if (!loaded) throw std::runtime_error("the test page " + name + " did not get its bridge");
}

bool ShellProcess::settle(const std::string& label) {
  // The script is read once per test process. Its text is a function expression, which the
  // wrapping calls with an empty object at each poll.
  static const std::string body = [] {
    std::ifstream in(TOVRA_SETTLE_SCRIPT, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().empty()) throw std::runtime_error("cannot read " + std::string(TOVRA_SETTLE_SCRIPT));
    return "return (" + text.str() + ")({});";
  }();
  return eventually([&] {
    const json reply = control({{"op", "eval"}, {"label", label}, {"body", body}});
    return reply.value("ok", false) && reply["value"].is_object() && reply["value"].value("settled", false);
  });
}

json steady(ShellProcess& shell, const std::function<json()>& read, const std::function<bool(const json&)>& ready) {
  json seen;
  // Ready is asked first, so no settling is waited for while the value is still wrong. The second
  // read comes after settling and must equal the first, or the round starts over.
  const bool held = eventually([&] {
    seen = read();
    if (!ready(seen) || !shell.settle()) return false;
    return read() == seen;
  });
  return held ? seen : json();
}

std::string ShellProcess::shell_stderr() const {
  std::ifstream in(folder_ / "shell-stderr.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<json> ShellProcess::engine_requests() const {
  std::vector<json> out;
  std::ifstream in(home() / "standin-requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (auto entry = json::parse(line, nullptr, false); !entry.is_discarded()) out.push_back(std::move(entry));
  return out;
}

// Opens a connection of its own for the one command, so it neither uses pending_ nor disturbs the
// shell's control socket.
json ShellProcess::engine_control(const json& command) const {
  const int fd = connect_to(home() / "standin-control.sock");
  if (fd < 0) return {{"ok", false}, {"error", "the stand-in's control socket is not there"}};
  std::string pending;
  json reply = {{"ok", false}};
  if (write_all(fd, command.dump() + "\n"))
    if (auto line = read_line(fd, pending)) reply = json::parse(*line, nullptr, false);
  ::close(fd);
  return reply;
}

int ShellProcess::launch_again() const {
  // The first start's variables are passed on, so that the copy meets the same session; its
  // arguments are not. The wait for its end has no limit.
  const pid_t second = spawn_shell(folder_, {}, false, nullptr, env_);
  int status = 0;
  ::waitpid(second, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int ShellProcess::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
  eventually([&] { return !running(); });
  // Gives -999 when no exit status was collected within the wait. A second call gives the stored
  // status again.
  return status_.value_or(-999);
}

}  // namespace guitest
