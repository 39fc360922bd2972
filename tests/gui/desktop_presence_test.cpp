// How the shell shows on the desktop besides its page: what it says on standard error at a plain
// start and quit, and the icon its window carries.
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

bool engine_heard(const ShellProcess& shell, const std::string& method, const std::string& role = "") {
  for (const auto& entry : shell.engine_requests()) {
    if (entry.value("method", "") != method) continue;
    if (role.empty() || entry.value("params", json::object()).value("role", "") == role) return true;
  }
  return false;
}

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) out.append(chunk, n);
  return out;
}

// The top-level X windows of process `pid`, as xwininfo names them ("0x1a00003").
std::vector<std::string> windows_of(pid_t pid) {
  std::vector<std::string> found;
  std::istringstream tree(run("xwininfo -root -children 2>/dev/null"));
  const std::regex line(R"(^\s*(0x[0-9a-f]+) )");
  for (std::string text; std::getline(tree, text);) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    const std::string id = match[1];
    if (run("xprop -id " + id + " _NET_WM_PID 2>/dev/null").find("= " + std::to_string(pid)) != std::string::npos)
      found.push_back(id);
  }
  return found;
}

}  // namespace

// A start and a quit where nothing is wrong put nothing on standard error: not the engine's clean
// end when asked, not updates that this build does not check for, not the missing system bus of
// this machine.
TEST(DesktopPresence, APlainStartAndQuitSayNothingThatIsNoFault) {
  auto shell = ShellProcess::started({.capture_stderr = true});
  ASSERT_TRUE(eventually([&] { return engine_heard(*shell, "shell.attach", "updater"); }));
  ASSERT_TRUE(eventually([&] { return engine_heard(*shell, "shell.network"); }));
  EXPECT_EQ(shell->terminate(), 0);
  const std::string printed = shell->shell_stderr();
  for (const char* quiet : {"engine exited", "updates are off", "failed to watch for wakes"})
    EXPECT_EQ(printed.find(quiet), std::string::npos) << quiet << " in:\n" << printed;
}

// The window carries the app's icon (_NET_WM_ICON), so a task switcher shows it even where the
// desktop entry is not matched to the window.
TEST(DesktopPresence, TheWindowCarriesTheAppsIcon) {
  auto shell = ShellProcess::started({});
  ASSERT_TRUE(eventually([&] { return shell->state()["windows"]["main"].value("visible", false); }));
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] { return !(windows = windows_of(shell->pid())).empty(); })) << "no window of the shell";
  bool with_icon = false;
  for (const auto& id : windows) {
    const std::string icon = run("xprop -id " + id + " _NET_WM_ICON 2>/dev/null | head -c 200");
    if (icon.find("Icon (") != std::string::npos) with_icon = true;
  }
  EXPECT_TRUE(with_icon);
}
