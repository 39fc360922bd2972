#include "desktop_doubles.hpp"

#include "shell_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace guitest {

namespace fs = std::filesystem;
using nlohmann::json;

std::string bus_tool() { return (fs::path(__FILE__).parent_path() / "desktop_bus.py").string(); }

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
  pid_ = -1;
}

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
  return json::parse(text, nullptr, false);
}

bool bus_name_owned(const std::string& name) {
  const std::string command = "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.NameHasOwner " + name + " 2>/dev/null";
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
  eventually([] { return !bus_name_owned("org.kde.StatusNotifierWatcher"); });
}

std::optional<std::pair<std::string, std::string>> Watcher::item() const {
  std::ifstream in(record);
  std::optional<std::pair<std::string, std::string>> last;
  for (std::string line; std::getline(in, line);)
    if (auto entry = json::parse(line, nullptr, false); entry.is_object()) last = {entry["sender"], entry["path"]};
  return last;
}

}  // namespace guitest
