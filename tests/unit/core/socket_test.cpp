/*
 * Checks, with gtest, two functions of engine_socket: the one that derives a socket's path from a
 * folder, and the one that decides whether the folder around a socket may be used. The tests that
 * depend on links, modes or owners build real entries in a fresh temporary directory, which goes
 * away with its TempDir.
 */
#include "socket/socket.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tovra-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array;
    // path_ keeps its own copy once the array is gone.
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // With the error_code overload a failed removal is ignored; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(SocketPath, FormAndIndependenceFromSymbolicLinks) {
  TempDir dir;
  fs::create_directories(dir.path() / "real" / "tovra-app");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");

  const auto direct = engine_socket::engine_socket_path(dir.path() / "real" / "tovra-app");
  const auto through_link = engine_socket::engine_socket_path(dir.path() / "link" / "tovra-app");
  EXPECT_EQ(direct, through_link);
  EXPECT_TRUE(std::regex_match(direct.string(),
                               std::regex("/tmp/tovra-" + std::to_string(::getuid()) + "/[0-9a-f]{16}\\.sock")));
  // The parent folder must give another path, so a constant result could not pass.
  EXPECT_NE(direct, engine_socket::engine_socket_path(dir.path() / "real"));
}

// Pins both the hashed bytes and the cut: eight digest bytes make the sixteen hex digits of the
// name. The folder need not exist.
TEST(SocketPath, KnownDigest) {
  // SHA-256 of the bytes "/nonexistent/home" starts with these eight bytes.
  EXPECT_EQ(engine_socket::engine_socket_path("/nonexistent/home").filename(), "876c0850ac67740e.sock");
}

TEST(SocketFolder, AcceptsOwnPrivateOrMissingFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "own");
  ::chmod((dir.path() / "own").c_str(), 0700);
  EXPECT_TRUE(engine_socket::check_socket_folder(dir.path() / "own" / "x.sock"));
  EXPECT_TRUE(engine_socket::check_socket_folder(dir.path() / "missing" / "x.sock"));
  // A bare file name has no folder part at all, and that passes too.
  EXPECT_TRUE(engine_socket::check_socket_folder("x.sock"));
}

TEST(SocketFolder, RefusesFoldersThatCouldBelongToSomeoneElse) {
  TempDir dir;
  const auto open = dir.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  const auto proper = dir.path() / "proper";
  fs::create_directory(proper);
  ::chmod(proper.c_str(), 0700);
  const auto link = dir.path() / "link";
  fs::create_directory_symlink(proper, link);
  const auto file = dir.path() / "file";
  { std::ofstream(file) << "x"; }
  ::chmod(file.c_str(), 0700);

  // Each entry breaks one condition: 0755 lets others in, the link leads to a folder that would
  // pass by itself, and the file has the right mode but is no folder.
  for (const auto& folder : {open, link, file}) {
    auto checked = engine_socket::check_socket_folder(folder / "x.sock");
    ASSERT_FALSE(checked) << folder;
    EXPECT_EQ(checked.error(), "The engine's socket folder " + folder.string() + " belongs to someone else.");
  }

  // Giving a folder to another user takes root, so this case runs only there. With mode 0700 the
  // owner is all that differs from an accepted folder.
  if (::getuid() == 0) {
    const auto foreign = dir.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(engine_socket::check_socket_folder(foreign / "x.sock"));
  }
}

}  // namespace
