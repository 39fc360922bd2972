/*
 * Decides whether this copy shows its window, hides in the menu bar or quits, and hands a copy the
 * person opened over to a systemd user unit. `begin` wraps the real machine in a System, and
 * `begin_with` takes agent_start when `--kept-running` is among the arguments, user_start
 * otherwise. The two copies talk through files in the app home: user_start clears `started` and
 * `starts`, sets `showing` to the window, starts the unit and polls for `started`, which the
 * agent's copy writes through Life::started. The files must be cleared and set before the unit
 * starts.
 */
#include "launch/launch.hpp"

#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"
#include "json_bounds/json_bounds.hpp"
#include "launch/agent_unit.hpp"
#include "launch/noted_once.hpp"
#include "launch/notes.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace launch {

namespace {

// Seconds for which a start stays in the count kept in `starts`.
constexpr std::uint64_t start_window = 120;
constexpr std::string_view no_user_manager = "no-user-manager";
constexpr std::size_t start_limit = 3;

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    at = end + 1;
  }
  return lines;
}

enum class Marker { Window, MenuBar, Absent };

Marker showing_marker(const std::filesystem::path& home, std::optional<std::int64_t> boot_time) {
  struct stat info {};
  const auto path = home / "showing";
  if (::stat(path.c_str(), &info) != 0) return Marker::Absent;
  // A marker from before this boot belongs to an earlier session and must not override the login
  // setting. One written in the boot second itself still counts, and so does an older one when the
  // boot time is unknown.
  if (boot_time && info.st_mtim.tv_sec < *boot_time) return Marker::Absent;
  auto text = home_files::read_or_keep_aside(path);
  if (!text) return Marker::Absent;
  const auto value = trim(*text);
  if (value == "window") return Marker::Window;
  if (value == "menu-bar") return Marker::MenuBar;
  return Marker::Absent;
}

// A start is counted before its outcome is chosen, so one that the settings turn into Quit counts
// too. With 900, 930 and 960 in `starts`, a start at 1000 is refused; at 1020 the 900 has dropped
// out, two remain and the start goes ahead.
Begun agent_start(const std::filesystem::path& home, const System& system) {
  const std::uint64_t now = system.now();
  auto kept = recent_starts(home_files::read_or_keep_aside(home / "starts").value_or(""), now);
  if (kept.size() >= start_limit) {
    // The count goes when the app gives up; otherwise a login soon after would meet the same three
    // starts and quit at once.
    forget(home, "starts");
    note(home, "the login agent started the app too often in a short time, so it stops until the next login or open");
    return {Start::Quit, true};
  }
  kept.push_back(now);
  std::string text;
  for (auto value : kept) text += std::to_string(value) + "\n";
  if (auto written = write_text(home / "starts", text); !written)
    note(home, "failed to count the app's starts: " + written.error());

  const auto settings = home_files::read_or_keep_aside(home / "settings.json");
  const auto marker = showing_marker(home, system.boot_time());
  // A current marker wins over the setting: a copy restarted within the same boot comes back as it
  // last was, even with open at login turned off.
  if (marker == Marker::Window) return {Start::Window, true};
  if (marker == Marker::MenuBar) return {Start::MenuBar, true};
  return {open_at_login(settings) ? Start::MenuBar : Start::Quit, true};
}

// The service manager's view of the agent: whether it is enabled (starts at login) and the
// process id of a running copy.
struct Shown {
  bool enabled = false;
  std::optional<std::uint64_t> main_pid;
};

// Nothing means that systemctl failed and the agent's state is unknown. Only the exact state
// `enabled` sets the flag, and a MainPID of 0 stands for no process, so it leaves main_pid unset.
std::optional<Shown> show(Commands& commands, const Agent& agent) {
  auto out = commands.systemctl({"show", "--property=UnitFileState", "--property=MainPID", agent.unit});
  if (!out) return std::nullopt;
  Shown shown;
  for (const auto& raw : lines_of(*out)) {
    const auto line = trim(raw);
    if (line == "UnitFileState=enabled") shown.enabled = true;
    if (line.starts_with("MainPID=")) {
      auto pid = parse_decimal(trim(std::string_view(line).substr(8)), 0xFFFFFFFFu);
      if (pid && *pid != 0) shown.main_pid = pid;
    }
  }
  return shown;
}

// `fresh` means that no earlier text could be read; it is what lets user_start take the unit away
// again after a failed hand-over.
enum class Written { unchanged, changed, fresh };

std::expected<Written, std::string> write_unit(const Agent& agent, const std::filesystem::path& executable) {
  const auto text = unit_text(executable);
  const auto existing = read_text(agent.file);
  if (existing && *existing == text) return Written::unchanged;
  std::error_code error;
  std::filesystem::create_directories(agent.file.parent_path(), error);
  if (error) return std::unexpected(error_text::of(error));
  if (auto written = write_text(agent.file, text); !written) return std::unexpected(written.error());
  return existing ? Written::changed : Written::fresh;
}

// A unit whose program was uninstalled or moved away would only be skipped at each login: a copy
// that is not the unit's own (it runs from elsewhere) takes it away.
void forget_agent_of_removed_program(const std::filesystem::path& home, const Agent& agent, Commands& commands) {
  const auto text = read_text(agent.file);
  if (!text) return;
  const auto program = unit_program(*text);
  std::error_code error;
  // When the check itself fails the unit stays: only a program found to be missing costs the agent
  // its file.
  if (!program || std::filesystem::exists(*program, error) || error) return;
  if (auto disabled = commands.systemctl({"disable", agent.unit}); !disabled)
    note(home, "failed to turn off the login agent of a removed program: " + disabled.error());
  if (!std::filesystem::remove(agent.file, error) && error)
    note(home, "failed to remove the login agent of a removed program: " + error_text::of(error));
  else
    note(home, "removed the login agent, whose program " + program->string() + " is gone");
}

// The caller must have removed an old `started` first, or the first look would report success
// before the new copy is up. `enable` and `reenable` also make the manager reload its units, so
// that `start` runs the text just written. An unknown state is treated as not enabled.
std::expected<void, std::string> hand_over(const std::filesystem::path& home, const Agent& agent,
                                           const std::expected<Written, std::string>& written, const System& system) {
  if (!written) return std::unexpected(written.error());
  auto& commands = *system.commands;
  auto shown = show(commands, agent);
  if (!shown || !shown->enabled) {
    if (auto enabled = commands.systemctl({"enable", agent.unit}); !enabled) return std::unexpected(enabled.error());
  } else if (*written != Written::unchanged) {
    if (auto again = commands.systemctl({"reenable", agent.unit}); !again) return std::unexpected(again.error());
  }
  if (auto started = commands.systemctl({"start", agent.unit}); !started) return std::unexpected(started.error());

  const auto deadline = std::chrono::steady_clock::now() + system.wait_limit;
  for (;;) {
    // Looked for before the deadline is checked, so a copy that came up during the last sleep
    // still counts and a zero wait limit gets one look.
    if (std::filesystem::exists(home / "started")) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.wait_limit).count();
      return std::unexpected("the copy the login agent started did not come up within " + std::to_string(seconds) +
                             " seconds");
    }
    std::this_thread::sleep_for(system.poll_every);
  }
}

Begun user_start(const std::filesystem::path& home, std::string_view identifier, const System& system) {
  const auto executable = system.executable();
  const auto config_dir = system.config_dir();
  if (!executable || !config_dir) return {Start::Window, false};
  const Agent agent = agent_for(identifier, *config_dir);
  auto& commands = *system.commands;
  if (!in_bundle(*executable)) {
    forget_agent_of_removed_program(home, agent, commands);
    return {Start::Window, false};
  }
  // Without a user manager nothing can run the unit: none is written, and this copy runs on its own
  // as it would after a failed hand-over. That is how this computer is, said once.
  if (system.user_manager && !system.user_manager()) {
    note_once(home, no_user_manager,
              "this computer runs no systemd user manager for you, so the app runs on its own and does not start "
              "at login");
    return {Start::Window, false};
  }
  no_longer(home, no_user_manager);
  if (auto shown = show(commands, agent); shown && shown->main_pid) return {Start::Window, false};

  // All three come before the unit starts. An old `starts` could make the agent's copy quit in
  // agent_start, and the "window" saved here is what makes that copy show the window the person
  // asked for.
  forget(home, "started");
  forget(home, "starts");
  save_showing(home, false);
  const auto written = write_unit(agent, *executable);
  auto handed = hand_over(home, agent, written, system);
  if (handed) return {Start::Quit, false};

  note(home, "failed to hand over to the login agent, running on its own: " + handed.error());
  // Asked again, since the failed hand-over may have got as far as enabling or starting the unit.
  // Stopping it keeps a late copy from coming up beside this one.
  const auto shown = show(commands, agent);
  if (shown && (shown->enabled || shown->main_pid)) {
    if (auto stopped = commands.systemctl({"stop", agent.unit}); !stopped)
      note(home, "failed to stop the login agent: " + stopped.error());
  }
  // A unit this start made for a copy that never came up would start the app at every login: it
  // goes again. One that was there before (a copy came up under it) stays.
  if (written && *written == Written::fresh) {
    if (shown && shown->enabled) {
      if (auto disabled = commands.systemctl({"disable", agent.unit}); !disabled)
        note(home, "failed to turn off the login agent: " + disabled.error());
    }
    std::error_code error;
    if (!std::filesystem::remove(agent.file, error) && error)
      note(home, "failed to remove the login agent: " + error_text::of(error));
  }
  return {Start::Window, false};
}

}  // namespace

// Accepts digits after at most one plus sign. The limit is checked before multiplying, so the
// value cannot wrap: with max 4294967295 and value 429496729, a 5 passes because (max - 5) / 10 is
// 429496729, while a 6 lowers that to 429496728 and is refused.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The lower end is excluded and the upper included: at 1000 it keeps 881 to 1000. Lines that are
// not numbers are dropped, as are times in the future, which a clock set back can leave behind.
std::vector<std::uint64_t> recent_starts(std::string_view text, std::uint64_t now) {
  const std::uint64_t low = now > start_window ? now - start_window : 0;
  std::vector<std::uint64_t> kept;
  for (const auto& line : lines_of(text)) {
    auto value = parse_decimal(trim(line), UINT64_MAX);
    if (value && *value > low && *value <= now) kept.push_back(*value);
  }
  return kept;
}

// Only an explicit `false` turns it off: settings that are missing, cannot be parsed or hold
// something other than a boolean there count as true.
bool open_at_login(const std::optional<std::string>& settings) {
  if (!settings) return true;
  auto read = json_bounds::read(*settings);
  if (!read || !read->is_object()) return true;
  const auto& parsed = *read;
  auto it = parsed.find("openAtLogin");
  if (it == parsed.end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

// Looks at the last three parts alone: `/opt/Name.app/bin/name` passes. A folder called just
// `.app` fails the length check, and a trailing slash leaves an empty last part, which `plain`
// refuses.
bool in_bundle(const std::filesystem::path& executable) {
  std::vector<std::string> parts;
  for (const auto& part : executable) parts.push_back(part.string());
  if (parts.size() < 3) return false;
  const auto& bundle = parts[parts.size() - 3];
  const auto& bin = parts[parts.size() - 2];
  const auto& program = parts.back();
  auto plain = [](const std::string& name) { return !name.empty() && name != "/" && name != "." && name != ".."; };
  return plain(bundle) && plain(bin) && plain(program) && bundle.size() > 4 && bundle.ends_with(".app") && bin == "bin";
}

// Ends the wait in hand_over; without the file the waiting copy gives up at its limit, tries to
// stop the unit and runs on its own.
void Life::started() const {
  if (!by_agent) return;
  if (auto written = write_text(home / "started", ""); !written)
    note(home, "failed to say the app started: " + written.error());
}

Begun begin_with(const std::filesystem::path& home, std::string_view identifier, const std::vector<std::string>& args,
                 const System& system) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--kept-running") return agent_start(home, system);
  }
  return user_start(home, identifier, system);
}

// The System keeps a pointer to `commands`, which must outlive it.
System real_system(Commands& commands) {
  System system;
  system.commands = &commands;
  system.executable = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
  };
  system.config_dir = []() -> std::optional<std::filesystem::path> {
    const char* dir = g_get_user_config_dir();
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
  };
  system.boot_time = []() -> std::optional<std::int64_t> {
    std::ifstream stat("/proc/stat");
    std::string key;
    // Takes the first word of each line and skips the rest, until `btime`, the boot time in Unix
    // seconds.
    while (stat >> key) {
      if (key == "btime") {
        std::int64_t seconds = -1;
        if (stat >> seconds && seconds >= 0) return seconds;
        return std::nullopt;
      }
      stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
  };
  // systemctl --user reaches the manager through its private socket; without one no manager runs.
  system.user_manager = [] {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat info {};
    const auto socket = std::filesystem::path(runtime) / "systemd" / "private";
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  };
  system.now = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 counts as 0, as the cast would turn a negative time into a huge one.
    return seconds < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(seconds);
  };
  return system;
}

Begun begin(const std::filesystem::path& home, std::string_view identifier, const std::vector<std::string>& args,
            Commands& commands) {
  return begin_with(home, identifier, args, real_system(commands));
}

}  // namespace launch
