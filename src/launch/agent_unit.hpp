#pragma once
// The login agent: a systemd user unit that starts the shell with --kept-running at the graphical
// login and again whenever it ends with a failing status.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launch {

struct Agent {
  std::string unit;            // "<identifier>.service"
  std::filesystem::path file;  // <config dir>/systemd/user/<unit>
};

Agent agent_for(std::string_view identifier, const std::filesystem::path& config_dir);

// The exit status of a start that found a copy of the app running that does not answer it (as
// sysexits' "temporary failure": the person may try again once that copy answers or is ended). The
// unit does not start again on it: the person has been told, and the copy still runs.
inline constexpr int copy_not_answering = 75;

// One argument of an ExecStart line after the program: double-quoted, with "\" and '"' escaped,
// "%" and "$" doubled so that systemd takes neither for a specifier or a variable, and control
// characters as \xNN.
std::string exec_argument(std::string_view text);

// The ExecStart value that runs `executable --kept-running`. systemd refuses quotes, backslashes
// and control characters in the program's own name, so such a path goes to /bin/sh as data ("$0"),
// never as script text.
std::string exec_line(std::string_view executable);

// The unit file's text for the executable at `executable`.
std::string unit_text(const std::filesystem::path& executable);

// The program a unit file written by unit_text runs (from its ExecCondition line); nothing for a
// unit that names none.
std::optional<std::filesystem::path> unit_program(std::string_view text);

}  // namespace launch
