#pragma once
// Doubles of the desktop's D-Bus services on the test's private session bus (desktop_bus.py and
// python3-dbusmock), each stopped and waited for when the test ends.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace guitest {

inline constexpr const char* python = "/usr/bin/python3";
std::string bus_tool();

// A process on the session bus, stopped (and waited for) when the test ends.
class Double {
 public:
  explicit Double(std::vector<std::string> args);
  ~Double() { stop(); }
  void stop();

 private:
  pid_t pid_ = -1;
};

// One run of desktop_bus.py; its JSON answer.
nlohmann::json bus(const std::vector<std::string>& args);
bool bus_name_owned(const std::string& name);

// A status-notifier watcher: a tray host on the bus.
struct Watcher {
  std::filesystem::path record;
  std::unique_ptr<Double> process;

  explicit Watcher(const std::filesystem::path& folder);
  ~Watcher();
  // The last registered item (bus name and path), once one is there.
  std::optional<std::pair<std::string, std::string>> item() const { return item_in(record); }
  // The same, from any watcher's record.
  static std::optional<std::pair<std::string, std::string>> item_in(const std::filesystem::path& record);
};

// A session bus of the test's own for as long as it lives: the shell and the doubles started
// meanwhile use it, so no service another test started (the session's own portal) answers there,
// and nothing is started on demand. Shells there keep out of the session's accessibility bus
// (`no_accessibility`).
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  static std::pair<std::string, std::string> no_accessibility() { return {"NO_AT_BRIDGE", "1"}; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> before_;
  std::filesystem::path config_;
};

// The settings portal with the desktop's colour scheme (1 dark, 2 light); `read_only` serves only
// Read, as Debian 12's portal does.
struct Portal {
  std::unique_ptr<Double> process;
  explicit Portal(int scheme, bool read_only = false);
  ~Portal();
  // Changes the scheme and tells it, as the desktop does when the person switches its style.
  static void set(int scheme);
};

// A headless Wayland compositor of the test's own (weston, with its desktop panel), and what a
// shell needs in its environment to show its windows there instead of on the X display.
struct Weston {
  std::filesystem::path runtime;  // its XDG_RUNTIME_DIR
  std::string socket;
  std::unique_ptr<Double> process;

  static bool available();
  // A screen of `width` × `height` logical pixels (weston's headless output is that size times
  // `scale` in real ones).
  Weston(const std::filesystem::path& folder, int scale, int width = 1280, int height = 800);
  ~Weston();
  std::vector<std::pair<std::string, std::string>> env() const;
};

}  // namespace guitest
