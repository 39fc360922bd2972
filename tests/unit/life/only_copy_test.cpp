#include "launch/only_copy.hpp"

#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The lock is per open file: a second take in this process stands for a second copy of the app.
TEST(OnlyCopy, TheFirstCopyHoldsTheAppHomeAndASecondDoesNot) {
  const fs::path home = testsupport::make_temp_home();
  EXPECT_TRUE(launch::hold_only_copy(home));
  EXPECT_FALSE(launch::hold_only_copy(home));
  // Another process (a second launch) does not get it either.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(launch::hold_only_copy(home) ? 1 : 0);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(home);
}

TEST(OnlyCopy, ALinkInPlaceOfTheLockIsNoLock) {
  const fs::path home = testsupport::make_temp_home();
  fs::create_symlink(home / "elsewhere", home / "running.lock");
  EXPECT_FALSE(launch::hold_only_copy(home));
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
  fs::remove_all(home);
}
