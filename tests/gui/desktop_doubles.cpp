/*
 * Runs the helper processes that desktop tests talk to: a D-Bus daemon, a headless weston, and
 * Python doubles of the settings portal and the tray watcher. A constructor starts its process,
 * waits for a sign of life (a bus name, a socket or a printed address) and throws if none comes;
 * the destructor ends and reaps it. Programs find the bus through DBUS_SESSION_BUS_ADDRESS in this
 * process's environment, so a PrivateBus has to be built before the doubles and the shell that use
 * it, and outlive them.
 */
#include "desktop_doubles.hpp"

#include "shell_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace guitest {

namespace {
const char* testing_temp_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}
}  // namespace

namespace fs = std::filesystem;
using nlohmann::json;

std::string bus_tool() { return (fs::path(TOVRA_TESTS_DIR) / "gui" / "desktop_bus.py").string(); }

// posix_spawn searches no PATH, so the first argument must be a path to the program. The pointers
// in argv lead into `args`, which lives until the call returns.
Double::Double(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

void Double::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Forgetting the reaped pid makes a second stop() do nothing, rather than signal a process that
  // has since been given the same number.
  pid_ = -1;
}

// Runs the tool to its end and parses what it printed. Arguments are single-quoted for the shell,
// so none may contain a single quote. A failure gives JSON null, on which value() throws.
json bus(const std::vector<std::string>& args) {
  std::string command = std::string(python) + " " + bus_tool();
  for (const auto& arg : args) command += " '" + arg + "'";
  command += " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return nullptr;
  std::string text;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, out)) text.append(chunk, n);
  ::pclose(out);
  // A tool that printed nothing readable (it failed, or was ended) reads as no answer.
  auto answer = json::parse(text, nullptr, false);
  return answer.is_discarded() ? json() : answer;
}

// gdbus prints "(true,)" or "(false,)", so one line is enough. A call that fails reads as not
// owned, which also ends a destructor's wait when the bus is gone.
bool bus_name_owned(const std::string& name) {
  const std::string command =
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.NameHasOwner " +
      name + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return false;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  return read && std::string(line).find("true") != std::string::npos;
}

Watcher::Watcher(const fs::path& folder) : record(folder / "watcher.jsonl") {
  process = std::make_unique<Double>(std::vector<std::string>{python, bus_tool(), "watcher", record.string()});
  if (!eventually([] { return bus_name_owned("org.kde.StatusNotifierWatcher"); }))
    throw std::runtime_error("the watcher double did not start");
}

Watcher::~Watcher() {
  process->stop();
  // The bus may drop the name a little after the process ends. Without this wait, the next Watcher
  // could take the old owner for its own double.
  eventually([] { return !bus_name_owned("org.kde.StatusNotifierWatcher"); });
}

// The last readable entry wins. Lines that do not parse are skipped, so the record can be polled
// while it is being written; a missing file gives no item.
std::optional<std::pair<std::string, std::string>> Watcher::item_in(const fs::path& record) {
  std::ifstream in(record);
  std::optional<std::pair<std::string, std::string>> last;
  for (std::string line; std::getline(in, line);)
    if (auto entry = json::parse(line, nullptr, false); entry.is_object()) last = {entry["sender"], entry["path"]};
  return last;
}

PrivateBus::PrivateBus() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before_ = address;
  // Nothing is started on demand there: no portal but the test's double, and no second
  // accessibility bus, whose launcher would take the session's place on the display.
  config_ = fs::path(testing_temp_folder()) / ("tovra-private-bus-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(config_) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  const std::string config_option = "--config-file=" + config_.string();
  int out[2];
  // Close-on-exec keeps both raw pipe ends out of the daemon; the copy made on its standard output
  // stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the bus");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>("/usr/bin/dbus-daemon"), const_cast<char*>(config_option.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The daemon keeps its output open, so reading stops at the newline, not at end of file. With
  // our write end closed, a daemon that dies early ends the loop too.
  std::string address;
  char c;
  while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(out[0]);
  if (spawned != 0 || address.empty()) throw std::runtime_error("the private bus did not start");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  // A variable that was unset before is removed again, not left empty.
  if (before_)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", before_->c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  fs::remove(config_, ignored);
}

Portal::Portal(int scheme, bool read_only) {
  std::vector<std::string> args{python, bus_tool(), "portal", std::to_string(scheme)};
  if (read_only) args.push_back("read-only");
  process = std::make_unique<Double>(args);
  if (!eventually([] { return bus_name_owned("org.freedesktop.portal.Desktop"); }))
    throw std::runtime_error("the portal double did not start");
}

Portal::~Portal() {
  process->stop();
  eventually([] { return !bus_name_owned("org.freedesktop.portal.Desktop"); });
}

// Reaches whichever portal double owns the name on the current bus; in the tests 1 is dark and 2
// is light.
void Portal::set(int scheme) { bus({"portal-set", std::to_string(scheme)}); }

namespace {
constexpr const char* weston_program = "/usr/bin/weston";
}

// Looks for the backend of libweston 10 at its x86-64 path, so another version or architecture
// counts as not available.
bool Weston::available() {
  return ::access(weston_program, X_OK) == 0 &&
         fs::exists("/usr/lib/x86_64-linux-gnu/libweston-10/headless-backend.so");
}

// The folder should be fresh: a socket file left from an earlier run would end the wait before
// this weston listens.
Weston::Weston(const fs::path& folder, int scale, int width, int height)
    : runtime(folder / "wayland-runtime"), socket("tovra-test-wayland") {
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  process = std::make_unique<Double>(std::vector<std::string>{
      "/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string(), weston_program, "--backend=headless-backend.so",
      "--socket=" + socket, "--width=" + std::to_string(width), "--height=" + std::to_string(height),
      "--scale=" + std::to_string(scale), "--idle-time=0", "--no-config", "--log=" + (folder / "weston.log").string()});
  if (!eventually([&] { return fs::exists(runtime / socket); })) throw std::runtime_error("weston did not start");
}

Weston::~Weston() { process->stop(); }

// WAYLAND_DISPLAY is a name inside XDG_RUNTIME_DIR, so the two go together. The forced backend and
// empty DISPLAY keep GTK from falling back to X11.
std::vector<std::pair<std::string, std::string>> Weston::env() const {
  return {
      {"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", socket}, {"GDK_BACKEND", "wayland"}, {"DISPLAY", ""}};
}

}  // namespace guitest
