/*
 * Builds a throwaway tree of folders, files and links for each test and checks which pictures
 * walk() reports below Pictures and which folder it names for each. SetUp lays down the bare
 * folders, then a test adds files and links before it looks. Both lookups start a new walk on
 * every call, so the tree must be complete by then. One returns a sorted list, in which a picture
 * reported twice would show, and the other maps names to folders.
 */
#include "system/photos/indexing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using system_requests::photos::indexing::walk;

struct Folders : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("tovra-walk-" + std::to_string(::getpid()));
  void SetUp() override {
    // The process id can come round again after a run that never reached TearDown, so leftovers go
    // first; removing a missing folder is no error.
    fs::remove_all(root);
    fs::create_directories(root / "Pictures/Trip");
    // Phone lies beside Pictures, not below it, so a walk of Pictures reaches it through links
    // alone.
    fs::create_directories(root / "Phone/DCIM");
  }
  void TearDown() override { fs::remove_all(root); }
  void file(const fs::path& path) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << "x";
  }
  std::vector<std::string> found() {
    std::vector<std::string> paths;
    for (const auto& f : walk(root / "Pictures")) paths.push_back(fs::path(f.path).filename().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Each file's folder below Pictures, by the file's name.
  std::map<std::string, std::string> folders() {
    std::map<std::string, std::string> out;
    // A name met twice keeps its last folder here, so repeats have to be caught by found().
    for (const auto& f : walk(root / "Pictures")) out[fs::path(f.path).filename().string()] = f.folder;
    return out;
  }
};

TEST_F(Folders, FollowsFolderLinksOnceAndEndsLoops) {
  file("Pictures/a.jpg");
  file("Pictures/Trip/b.heic");
  file("Pictures/Trip/notes.txt");
  file("Phone/DCIM/c.webp");
  file("Phone/outside.jpg");
  fs::create_directory_symlink(root / "Phone/DCIM", root / "Pictures/Phone");
  fs::create_directory_symlink(root / "Phone/DCIM", root / "Pictures/Trip/Again");  // the same folder twice
  fs::create_directory_symlink(root / "Pictures", root / "Pictures/Trip/Loop");     // back to the top
  fs::create_symlink(root / "Phone/outside.jpg", root / "Pictures/link.jpg");       // a file link
  EXPECT_EQ(found(), (std::vector<std::string>{"a.jpg", "b.heic", "c.webp"}));
  // A folder linked twice is found through the first link by name, whatever the disk's order.
  EXPECT_EQ(folders(), (std::map<std::string, std::string>{{"a.jpg", ""}, {"b.heic", "Trip"}, {"c.webp", "Phone"}}));
}

TEST_F(Folders, NestedFoldersAreNamedByTheirPathBelowPictures) {
  file("Pictures/Trip/Rome/d.jpg");
  file("Pictures/Trip/Rome/Day 2/e.jpg");
  file("Pictures/Summer/Trip/f.png");
  EXPECT_EQ(folders(), (std::map<std::string, std::string>{
                           {"d.jpg", "Trip/Rome"}, {"e.jpg", "Trip/Rome/Day 2"}, {"f.png", "Summer/Trip"}}));
}

TEST_F(Folders, ABrokenLinkOrMissingFolderFindsNothingThere) {
  // The target is never created, which leaves the link dangling.
  fs::create_directory_symlink(root / "Gone", root / "Pictures/Gone");
  EXPECT_EQ(found(), std::vector<std::string>{});
  EXPECT_TRUE(walk(root / "Nowhere").empty());
}

}  // namespace
