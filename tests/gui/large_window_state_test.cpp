// A start with a large window state: the window draws with what it draws with, the set-aside values
// come after, the page writes back every value as it was read, and the shell does not keep the
// state's bytes in its heap once the start has settled.
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

// About `bytes` of set-aside values as modules keep them, in the shape the page writes.
std::string large_window_file(std::size_t bytes) {
  std::string aside = "{";
  for (int i = 0; aside.size() < bytes; ++i) {
    std::string key = std::to_string(i);
    key.insert(0, 7 - std::min<std::size_t>(7, key.size()), '0');
    aside += (i ? ",\"kept-" : "\"kept-") + key + "\":{\"module\":\"mod-" + std::to_string(i % 97) +
             "\",\"params\":{\"id\":" + std::to_string(i) + ",\"q\":\"alpha beta \\u00e9\",\"size\":0.25}}";
  }
  aside += "}";
  return R"({"openLinks": {}, "lastLinks": {}, "layout": null, "hiddenBlocks": {}, "shared": {"textSize": 1.25},
             "setAside": )" + aside + R"(, "appearance": "dark",
             "theme": {"shown": {"appearance": "dark", "colors": {"background": "#112233"}}, "followsSystem": false},
             "bounds": null})";
}

double rss_mib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

bool drawn(ShellProcess& shell) {
  return shell.eval("return performance.getEntriesByName('tovra:drawn').length > 0;") == true;
}

// Starts the app on `file`; once the window has drawn and the page has written its state at start
// (its theme as shown), the shell's resident memory a few seconds later.
double settled_rss(ShellProcess& shell) {
  const auto path = shell.home() / "window.json";
  const auto before = std::filesystem::last_write_time(path);
  EXPECT_TRUE(eventually([&] { return drawn(shell); }, std::chrono::minutes(3)));
  EXPECT_TRUE(eventually([&] { return std::filesystem::last_write_time(path) != before; }, std::chrono::minutes(3)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return rss_mib_of(shell.pid());
}

}  // namespace

TEST(LargeWindowState, ThePageWritesBackEveryValueAndTheShellGivesTheBytesBack) {
  const std::string file = large_window_file(std::size_t{30} << 20);
  const json stored = json::parse(file);

  auto small = ShellProcess::started({.home_files = {{"window.json", large_window_file(1000)}}});
  const double small_rss = settled_rss(*small);
  EXPECT_EQ(small->terminate(), 0);

  auto large = ShellProcess::started({.home_files = {{"window.json", file}}});
  const auto path = large->home() / "window.json";
  // The page's write carries the set-aside values it read after the window drew.
  const double large_rss = settled_rss(*large);
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(path);
    const json written = json::parse(in, nullptr, false);
    return !written.is_discarded() && written.value("setAside", json()) == stored["setAside"];
  })) << "the set-aside values came back as they were";
  // Held whole, the state's 30 MiB stayed in the shell's heap after the start (34 MiB over a small
  // start); packed, a few.
  EXPECT_LT(large_rss - small_rss, 15.0) << "small start " << small_rss << " MiB, large " << large_rss << " MiB";
  EXPECT_EQ(large->terminate(), 0);
}
