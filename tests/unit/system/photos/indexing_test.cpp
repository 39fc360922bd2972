#include "system/photos/indexing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using system_requests::photos::indexing::walk;

struct Folders : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("tovra-walk-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(root / "Pictures/Trip");
    fs::create_directories(root / "Phone/DCIM");
  }
  void TearDown() override { fs::remove_all(root); }
  void file(const fs::path& path) { std::ofstream(root / path) << "x"; }
  std::vector<std::string> found() {
    std::vector<std::string> paths;
    // Names only: which of two links to one folder is walked first follows the folder's order.
    for (const auto& f : walk(root / "Pictures")) paths.push_back(fs::path(f.path).filename().string());
    std::sort(paths.begin(), paths.end());
    return paths;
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
  fs::create_directory_symlink(root / "Pictures", root / "Pictures/Trip/Loop");       // back to the top
  fs::create_symlink(root / "Phone/outside.jpg", root / "Pictures/link.jpg");          // a file link
  EXPECT_EQ(found(), (std::vector<std::string>{"a.jpg", "b.heic", "c.webp"}));
}

TEST_F(Folders, ABrokenLinkOrMissingFolderFindsNothingThere) {
  fs::create_directory_symlink(root / "Gone", root / "Pictures/Gone");
  EXPECT_EQ(found(), std::vector<std::string>{});
  EXPECT_TRUE(walk(root / "Nowhere").empty());
}

}  // namespace
