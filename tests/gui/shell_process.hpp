#pragma once
// Runs the real shell (build/bin/tovra-desktop) with the stand-in engine as its sidecar, on a
// fresh data folder, and drives it through its test control socket.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace guitest {

using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the machine may be busy; polls end as soon as the condition holds.
inline constexpr std::chrono::milliseconds patience = 60s;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience);

class ShellProcess;

// What `read` gives once `ready` holds for it and a second read, after the main page has come to
// rest, gives the same: a window laid out and no longer moving. Null when it never held still.
nlohmann::json steady(ShellProcess& shell, const std::function<nlohmann::json()>& read,
                      const std::function<bool(const nlohmann::json&)>& ready);
// Starts one copy of the shell on the data folder `folder` (its app home is folder/data/tovra-app)
// without waiting for anything; its standard error is appended to folder/shell-stderr.log. The
// pid, or -1.
pid_t spawn_copy(const std::filesystem::path& folder, const std::vector<std::string>& args);
// Where a process that should have ended is: each thread's name, state and kernel wait, and the
// threads' stacks when gdb is on the machine. For the message of a test that waited in vain.
std::string where_stuck(pid_t pid);

class ShellProcess {
 public:
  struct Options {
    json standin = json::object();                // written to the app home as standin.json before the start
    std::optional<std::filesystem::path> folder;  // reuse a data folder (a second start)
    std::vector<std::string> args;                // the shell's own arguments
    std::vector<std::pair<std::string, std::string>> home_files;  // written to the app home first
    bool capture_stderr = false;  // the shell's standard error goes to a file, see shell_stderr()
    json updates;                 // when set: where the updater looks (endpoint, public_key, ca_file, bundle)
    // Variables of the shell's own (a desktop's theme, a Wayland display); an empty value unsets.
    std::vector<std::pair<std::string, std::string>> env;
  };

  // Starts the shell and waits until its control socket answers.
  static std::expected<std::unique_ptr<ShellProcess>, std::string> start(Options options);
  // The same, for tests that cannot go on without a shell: throws with why it did not start.
  static std::unique_ptr<ShellProcess> started(Options options);
  static std::unique_ptr<ShellProcess> started();
  ~ShellProcess();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path home() const { return folder_ / "data" / "tovra-app"; }
  pid_t pid() const { return pid_; }

  // One request on the control socket; the reply, or {"ok": false, "error"} when it failed.
  json control(const json& request);
  json state() { return control({{"op", "state"}}); }
  // Runs `body` as an async function in the web view `label` and gives its value; throws when
  // the script failed, so the test stops there.
  json eval(const std::string& body, const std::string& label = "main", const std::string& world = "");
  // Loads one of the test pages and waits until it has its bridge port.
  void open_test_page(const std::string& name, const std::string& label = "main");
  // Asks until the page in the web view `label` has come to rest (web/e2e/settle.js, which the
  // page's own tests use too: fonts loaded, animations with an end finished, boxes still over two
  // frames), before a test reads its colours, boxes or pixels; false when it never did.
  bool settle(const std::string& label = "main");

  // Holds the shell's main thread while `sending` runs; once what it sent to the shell on the
  // session bus is queued there, lets go and returns when the main loop has handled all of it. The
  // shell meets it all at once, as behind one long piece of work on a busy computer.
  void held_while(const std::function<void()>& sending);

  // What the shell wrote to standard error so far (with capture_stderr).
  std::string shell_stderr() const;

  // What the stand-in engine logged, one entry per request.
  std::vector<json> engine_requests() const;
  // A command to the stand-in's control socket.
  json engine_control(const json& command) const;

  // Starts another copy on the same data folder and session (the single-instance hand-over);
  // its exit status.
  int launch_again() const;

  // SIGTERM, then waits for the end; the exit status (or -signal).
  int terminate();
  bool running() const;

 private:
  ShellProcess() = default;
  std::filesystem::path folder_;
  bool owns_folder_ = true;
  pid_t pid_ = -1;
  int control_fd_ = -1;
  std::string pending_;
  std::optional<int> status_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace guitest
