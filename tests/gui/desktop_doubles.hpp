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
  std::optional<std::pair<std::string, std::string>> item() const;
};

}  // namespace guitest
