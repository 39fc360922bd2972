// A start with a large window state: the window draws with what it draws with, the set-aside values
// come after, and the page writes back every value as it was read. (What the shell holds once the
// start has settled is the window-state benchmark's to measure.)
#include "shell_process.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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
             "setAside": )" +
         aside + R"(, "appearance": "dark",
             "theme": {"shown": {"appearance": "dark", "colors": {"background": "#112233"}}, "followsSystem": false},
             "bounds": null})";
}

bool drawn(ShellProcess& shell) {
  return shell.eval("return performance.getEntriesByName('tovra:drawn').length > 0;") == true;
}

}  // namespace

TEST(LargeWindowState, ThePageWritesBackEveryValueItRead) {
  const std::string file = large_window_file(std::size_t{30} << 20);
  const json stored = json::parse(file);
  auto large = ShellProcess::started({.home_files = {{"window.json", file}}});
  const auto path = large->home() / "window.json";
  ASSERT_TRUE(eventually([&] { return drawn(*large); }, std::chrono::minutes(3)));
  // The page's write at start (the file as the shell writes it, no longer the text above) carries
  // the set-aside values it read after the window drew.
  json written;
  ASSERT_TRUE(eventually(
      [&] {
        const std::string now = testsupport::file_text(path);
        if (now.empty() || now == file) return false;
        written = json::parse(now, nullptr, false);
        return !written.is_discarded();
      },
      std::chrono::minutes(3)));
  EXPECT_TRUE(written.value("setAside", json()) == stored["setAside"]) << "the set-aside values came back as they were";
  EXPECT_EQ(large->terminate(), 0);
}
