/*
 * Checks the two ways the app hands text to systemd: the unit file from launch::unit_text and the
 * arguments SystemctlRunner passes to systemctl. The first test writes real units and lets
 * systemd-analyze judge them. The second puts a small shell script in place of systemctl, so no
 * service manager is needed.
 */
#include "launch/agent_unit.hpp"
#include "platform/life_commands.hpp"

#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// systemd's own checker reads the unit the way the service manager will: a wrongly escaped
// program path is refused or names a file that does not exist.
TEST(AgentUnit, SystemdAcceptsTheUnitForAwkwardExecutablePaths) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const fs::path root = testsupport::make_temp_home();
  // Characters with a meaning in unit files: a space parts arguments, % starts a specifier, $ a
  // variable, and quotes and backslashes have their own rules.
  for (const std::string folder : {"plain", "a b", "100% sure", "$HOME", "My \"Apps\"", "it's", "back\\slash"}) {
    const fs::path executable = root / folder / "Tovra.app" / "bin" / "tovra-desktop";
    fs::create_directories(executable.parent_path());
    // The checker wants an existing executable, so a real one is copied to each path.
    fs::copy_file("/bin/true", executable);
    const fs::path unit = root / "tovra-check.service";
    std::ofstream(unit) << launch::unit_text(executable);
    auto ran = platform::life::run_collecting({"/usr/bin/systemd-analyze", "verify", "--man=no", unit.string()});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0) << folder << "\n"
                                                                         << launch::unit_text(executable) << ran->err;
  }
  fs::remove_all(root);
}

}  // namespace

namespace {

TEST(AgentUnit, TheRunnerPassesAnExplicitArgvAndDescribesFailures) {
  const fs::path root = testsupport::make_temp_home();
  const fs::path program = root / "systemctl";
  // Prints each argument followed by a bar, which makes argument boundaries visible.
  std::ofstream(program)
      << "#!/bin/sh\nprintf '%s|' \"$@\"\nif [ \"$2\" = fail ]; then echo '  no such unit ' >&2; exit 3; fi\n";
  fs::permissions(program, fs::perms::owner_all);
  platform::life::SystemctlRunner runner(program);
  auto ok = runner.systemctl({"show", "a b;$(x)"});
  ASSERT_TRUE(ok) << ok.error();
  // The last argument arrives whole, with its space, semicolon and $(x) untouched by a shell.
  EXPECT_EQ(*ok, "--user|show|a b;$(x)|");
  auto failed = runner.systemctl({"fail", "unit"});
  ASSERT_FALSE(failed);
  // The verb here is the script's second argument, after --user.
  EXPECT_EQ(failed.error(), "systemctl fail unit failed (exit status: 3): no such unit");
  // A program that cannot be started gives the bare system error, without the "systemctl ...
  // failed" wording.
  platform::life::SystemctlRunner missing(root / "nothing");
  EXPECT_EQ(missing.systemctl({"show"}).error(), "No such file or directory");
  fs::remove_all(root);
}

}  // namespace
