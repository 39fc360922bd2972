#pragma once
// The program's command line: every option it knows, read before anything of the app starts, so a
// mistyped option changes nothing.

#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct CommandLine {
  enum class Asked { start, help, version };
  Asked asked = Asked::start;               // the first of --help and --version given
  std::optional<std::string> reset_access;  // the service named after --reset-access
  bool kept_running = false;                // started by the login unit
  std::vector<std::string> links;           // tovra:// links to open
};

// The process's arguments (the program first), or what is wrong with them.
std::expected<CommandLine, std::string> read_command_line(const std::vector<std::string>& args);

// For --help, --version (the first one given) or a command line that cannot be read: prints the
// help or version to `out`, or the problem and the usage line to `err`, and gives the exit status
// (2 for a command line that cannot be read). Nothing for a command line that starts the app or
// resets an access choice. `version` is asked only for --version.
std::optional<int> answer_command_line(const std::expected<CommandLine, std::string>& read,
                                       const std::function<std::string()>& version, std::FILE* out, std::FILE* err);

}  // namespace app
