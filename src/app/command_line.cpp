/*
 * Turns the process's arguments into a CommandLine or a problem text, then answers those that end
 * the process at once. run() hands the reader's result, good or bad, straight to
 * answer_command_line and exits with the status it gives; nullopt means the start goes on with
 * what was read. Reading prints nothing and leaves that to the second step.
 */
#include "app/command_line.hpp"

#include "app/reset_access.hpp"

#include <glib.h>

#include <string_view>

namespace app {

namespace {

constexpr std::string_view reset_option = "--reset-access";

constexpr const char* usage_line = "Usage: tovra-desktop [OPTION]... [tovra://LINK]\n";

constexpr const char* help_text =
    "Shows The Tovra App, a personal app that your own agent builds, and starts its engine.\n"
    "Started again while it runs, it shows its window; a tovra://oauth/callback link finishes\n"
    "a sign-in the app started.\n"
    "\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "  --reset-access SERVICE|all\n"
    "                   forget the choice made for a service (calendar, contacts, photos,\n"
    "                   reminders, location), so the app asks again; then exit\n"
    "  --kept-running   started by the login unit: stay running without a window\n";

bool is_link(const std::string& arg) {
  char* scheme = g_uri_parse_scheme(arg.c_str());
  const bool ours = scheme && g_ascii_strcasecmp(scheme, "tovra") == 0;
  g_free(scheme);
  return ours;
}

std::string missing_service() { return "--reset-access needs a service: " + reset_access_services() + "."; }

}  // namespace

std::expected<CommandLine, std::string> read_command_line(const std::vector<std::string>& args) {
  CommandLine read;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are tried as links, and so refused; after "--" even
    // "--help" is.
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!is_link(arg)) return std::unexpected("'" + arg + "' is not a tovra:// link");
      read.links.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      // Reading goes on after this, so `--help --bogus` still ends as an unknown option, with
      // status 2.
      if (read.asked == CommandLine::Asked::start) read.asked = CommandLine::Asked::help;
    } else if (arg == "--version") {
      if (read.asked == CommandLine::Asked::start) read.asked = CommandLine::Asked::version;
    } else if (arg == "--kept-running") {
      read.kept_running = true;
    } else if (arg == reset_option) {
      // A following option is not taken for the service: `--reset-access --help` is an error, not
      // a request for help.
      if (i + 1 >= args.size() || args[i + 1].starts_with("-")) return std::unexpected(missing_service());
      read.reset_access = args[++i];
    } else if (arg.starts_with(std::string(reset_option) + "=")) {
      // The option is 14 characters long, so in `--reset-access=all` the service starts at index
      // 15, past the "=".
      auto service = arg.substr(reset_option.size() + 1);
      if (service.empty()) return std::unexpected(missing_service());
      read.reset_access = std::move(service);
    } else {
      return std::unexpected("unknown option " + arg);
    }
  }
  return read;
}

std::optional<int> answer_command_line(const std::expected<CommandLine, std::string>& read,
                                       const std::function<std::string()>& version, std::FILE* out, std::FILE* err) {
  if (!read) {
    std::fprintf(err, "tovra-desktop: %s\n%sTry 'tovra-desktop --help' for more.\n", read.error().c_str(), usage_line);
    return 2;
  }
  switch (read->asked) {
    case CommandLine::Asked::help:
      std::fputs(usage_line, out);
      std::fputs(help_text, out);
      return 0;
    case CommandLine::Asked::version:
      std::fprintf(out, "tovra-desktop %s\n", version().c_str());
      return 0;
    case CommandLine::Asked::start:
      break;
  }
  return std::nullopt;
}

}  // namespace app
