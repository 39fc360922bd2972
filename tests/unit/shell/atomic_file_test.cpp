// Every file the shell replaces whole goes through one replace: the old content or the new, never
// half; nothing left behind when it fails; the temporary file as each caller asks.
#include "atomic_file/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using atomic_file::Temporary;

struct Folder {
  fs::path path;
  Folder() {
    std::string name = fs::temp_directory_path() / "atomic-file-XXXXXX";
    path = ::mkdtemp(name.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(path)) out.insert(entry.path().filename());
    return out;
  }
};

std::string read(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AtomicFile, ReplacesWholeWithTheModeAskedAndLeavesNoTemporaryFile) {
  const ::mode_t umask = ::umask(022);
  struct Case {
    atomic_file::Options options;
    mode_t mode;
  };
  const Case cases[] = {
      {{.mode = 0600}, 0600},
      {{.mode = 0666, .lasting = atomic_file::Lasting::never_torn}, 0644},
      {{.mode = 0644, .lasting = atomic_file::Lasting::app_end, .temporary = Temporary::unique}, 0644},
  };
  for (const auto& [options, mode] : cases) {
    SCOPED_TRACE(mode);
    Folder folder;
    const auto file = folder.path / "file";
    ASSERT_TRUE(atomic_file::replace(file, "first, and longer", options));
    ASSERT_TRUE(atomic_file::replace(file, "second", options));
    EXPECT_EQ(read(file), "second");
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(folder.names(), std::set<std::string>{"file"});
  }
  ::umask(umask);
}

// A fixed temporary name belongs to the app: a plain file there is a stopped write and goes, but
// a link or a folder stays and the replace is refused. A unique name never touches what is there.
TEST(AtomicFile, WhatStandsAtTheTemporaryNameIsReplacedOnlyWhenItIsAPlainFileOfOurs) {
  struct Case {
    const char* planted;
    Temporary temporary;
    int error;  // 0: replaced
  };
  const Case cases[] = {
      {"plain", Temporary::fixed, 0},  {"link", Temporary::fixed, EEXIST}, {"folder", Temporary::fixed, EEXIST},
      {"plain", Temporary::unique, 0}, {"link", Temporary::unique, 0},     {"folder", Temporary::unique, 0},
  };
  for (const auto& [planted, temporary, error] : cases) {
    SCOPED_TRACE(std::string(planted) + (temporary == Temporary::fixed ? " fixed" : " unique"));
    Folder folder, outside;
    const auto file = folder.path / "file";
    const auto temporary_name = folder.path / "file.tmp";
    std::ofstream(file) << "old";
    std::ofstream(outside.path / "target") << "theirs";
    if (std::string(planted) == "plain") std::ofstream(temporary_name) << std::string(100, 'x');
    if (std::string(planted) == "link") fs::create_symlink(outside.path / "target", temporary_name);
    if (std::string(planted) == "folder") fs::create_directory(temporary_name);
    auto replaced = atomic_file::replace(file, "new", {.temporary = temporary});
    EXPECT_EQ(replaced ? 0 : replaced.error(), error);
    EXPECT_EQ(read(file), error ? "old" : "new");
    EXPECT_EQ(read(outside.path / "target"), "theirs");
    const bool kept = temporary == Temporary::unique || std::string(planted) != "plain";
    const std::set<std::string> left = kept ? std::set<std::string>{"file", "file.tmp"} : std::set<std::string>{"file"};
    EXPECT_EQ(folder.names(), left);
  }
}

TEST(AtomicFile, AFailedReplaceKeepsWhatWasThereAndRemovesItsTemporaryFile) {
  for (Temporary temporary : {Temporary::fixed, Temporary::unique}) {
    Folder folder;
    // A folder with something in it cannot be renamed over.
    const auto file = folder.path / "file";
    fs::create_directories(file / "inside");
    auto replaced = atomic_file::replace(file, "new", {.temporary = temporary});
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error() == EISDIR || replaced.error() == ENOTEMPTY) << replaced.error();
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(folder.names(), std::set<std::string>{"file"});
    // No folder to write in.
    EXPECT_EQ(atomic_file::replace(folder.path / "missing" / "file", "x", {.temporary = temporary}).error(), ENOENT);
  }
}

// Content written piece by piece lands as a whole; a writer that stops part way keeps the old file,
// leaves no piece of the new one, and its errno is what the replace fails with.
TEST(AtomicFile, AWriterFillsTheTemporaryFileAndItsFailureKeepsTheOldFile) {
  for (Temporary temporary : {Temporary::fixed, Temporary::unique}) {
    Folder folder;
    const auto file = folder.path / "copy";
    std::ofstream(file) << "old";
    const auto pieces = [](int stop_with) {
      return [stop_with](int fd) {
        for (const std::string_view piece : {"one ", "two "}) {
          if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return errno;
        }
        return stop_with;
      };
    };
    auto failed = atomic_file::replace_with(file, pieces(EIO), {.temporary = temporary});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), EIO);
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(folder.names(), std::set<std::string>{"copy"});

    ASSERT_TRUE(atomic_file::replace_with(file, pieces(0), {.mode = 0600, .temporary = temporary}));
    EXPECT_EQ(read(file), "one two ");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(folder.names(), std::set<std::string>{"copy"});
  }
}

// Unique temporary files let replaces of one file overlap: each one lands whole.
TEST(AtomicFile, OverlappingReplacesOfOneFileEachLandWhole) {
  Folder folder;
  const auto file = folder.path / "shot.png";
  std::vector<std::string> contents;
  for (char c = 'a'; c < 'a' + 8; ++c) contents.push_back(std::string(64 * 1024, c));
  std::vector<std::thread> writers;
  std::vector<int> failures(contents.size(), 0);
  for (std::size_t i = 0; i < contents.size(); ++i)
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round)
        if (!atomic_file::replace(file, contents[i],
                                  {.lasting = atomic_file::Lasting::app_end, .temporary = Temporary::unique}))
          ++failures[i];
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, std::vector<int>(contents.size(), 0));
  const auto last = read(file);
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end());
  EXPECT_EQ(folder.names(), std::set<std::string>{"shot.png"});
}

}  // namespace
