// The real shell on a disk that fills (a file-size limit): a write past it fails as on a full disk,
// the page hears so, nothing is lost or left half written, and the shell goes on and ends as usual.
#include "shell_process.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using guitest::ShellProcess;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using testsupport::file_text;

TEST(FullDisk, AWindowStateWritePastTheLimitIsRefusedAndTheShellGoesOn) {
  auto shell = ShellProcess::started({.capture_stderr = true});
  shell->open_test_page("bridge.html");
  // The shell's own files may grow to 1 MiB. Set once the page runs, so the web processes, which
  // keep their pictures in shared memory files, go on without the limit.
  const struct rlimit limit { std::size_t{1} << 20, std::size_t{1} << 20 };
  ASSERT_EQ(::prlimit(shell->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  EXPECT_EQ(shell->eval("return await testBridge.invoke('window_state_write', {state: {layout: 'kept'}});"),
            json::parse(R"({"ok": true, "value": null})"));
  const std::string kept = file_text(shell->home() / "window.json");
  ASSERT_NE(kept.find("\"layout\": \"kept\""), std::string::npos);

  const json refused = shell->eval(
      "return await testBridge.invoke('window_state_write', {state: {layout: 'large', shared: {text: "
      "'x'.repeat(2000000)}}});");
  EXPECT_EQ(refused, json::parse(R"({"ok": false, "error": "File too large"})"));
  EXPECT_TRUE(shell->running());
  EXPECT_EQ(file_text(shell->home() / "window.json"), kept);
  EXPECT_FALSE(fs::exists(shell->home() / "window.json.tmp"));
  // The page still reads the state it wrote: it is kept for the next write that fits.
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('window_state_read', {})).value.layout;"), "large");

  // The exit's own write fails the same way: said, and the app ends as usual.
  EXPECT_EQ(shell->terminate(), 0);
  EXPECT_NE(shell->shell_stderr().find("failed to save window state: File too large"), std::string::npos)
      << shell->shell_stderr();
  EXPECT_EQ(file_text(shell->home() / "window.json"), kept);
  EXPECT_FALSE(fs::exists(shell->home() / "window.json.tmp"));
}

}  // namespace
