#include "app/command_line.hpp"

namespace app {

namespace {

constexpr const char* help_text =
    "Usage: tovra-desktop [tovra://LINK]\n"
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

}  // namespace

std::optional<int> answer_command_line(const std::vector<std::string>& args,
                                       const std::function<std::string()>& version, std::FILE* out) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(help_text, out);
      return 0;
    }
    if (args[i] == "--version") {
      std::fprintf(out, "tovra-desktop %s\n", version().c_str());
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace app
