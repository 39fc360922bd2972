#include "launch/only_copy.hpp"

#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using launch::HomeLock;

// The lock is per open file: a second take in this process stands for a second copy of the app.
TEST(OnlyCopy, TheFirstCopyHoldsTheAppHomeAndASecondFindsItTaken) {
  const fs::path home = testsupport::make_temp_home();
  EXPECT_EQ(launch::hold_only_copy(home), HomeLock::held);
  EXPECT_EQ(launch::hold_only_copy(home), HomeLock::taken);
  // Another process (a second launch) finds it taken too.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(launch::hold_only_copy(home) == HomeLock::taken ? 0 : 1);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(home);
}

// A lock that cannot be taken at all is told apart from one another copy holds: no copy holds it.
TEST(OnlyCopy, ALinkInPlaceOfTheLockIsNoLock) {
  const fs::path home = testsupport::make_temp_home();
  fs::create_symlink(home / "elsewhere", home / "running.lock");
  EXPECT_EQ(launch::hold_only_copy(home), HomeLock::unavailable);
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
  fs::remove_all(home);
}
