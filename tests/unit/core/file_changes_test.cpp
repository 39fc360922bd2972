#include "file_changes/file_changes.hpp"
#include "support/async.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using file_changes::FileChanges;
using file_changes::Meaning;
using testsupport::eventually;

struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/file-changes-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
};

void append(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::app);
  out << text;
}

TEST(FileChanges, WhatEachEventMeans) {
  const std::set<std::string> leading{"chat.db", "chat.db-wal"};
  struct Case {
    bool on_folder;
    std::uint32_t mask;
    const char* name;
    Meaning meant;
  };
  const Case cases[] = {
      // The file itself: written, touched, removed or moved away.
      {false, IN_MODIFY, "", {true, false}},
      {false, IN_ATTRIB, "", {true, false}},
      {false, IN_DELETE_SELF, "", {true, true}},
      {false, IN_MOVE_SELF, "", {true, true}},
      {false, IN_IGNORED, "", {false, true}},
      {false, IN_OPEN, "", {false, false}},
      // Its folder: a watched name coming or going, or the folder itself going.
      {true, IN_CREATE, "chat.db-wal", {true, true}},
      {true, IN_MOVED_TO, "chat.db", {true, true}},
      {true, IN_DELETE, "chat.db", {true, true}},
      {true, IN_MOVED_FROM, "chat.db-wal", {true, true}},
      {true, IN_DELETE_SELF, "", {true, true}},
      // Other names in the folder are none of its business.
      {true, IN_CREATE, "chat.db-shm", {false, false}},
      {true, IN_MOVED_TO, "notes.txt", {false, false}},
      {true, IN_DELETE, "chat", {false, false}},
      // Events lost: anything may have changed.
      {true, IN_Q_OVERFLOW, "", {true, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_changes::meaning(c.on_folder, c.mask, c.name, leading), c.meant)
        << "on folder " << c.on_folder << ", mask " << c.mask << ", name " << c.name;
}

TEST(FileChanges, TheNearestFolderIsTheDeepestThatExists) {
  Folder home;
  fs::create_directories(home.path / "Library");
  EXPECT_EQ(file_changes::nearest_folder(home.path / "Library" / "Messages" / "chat.db"),
            std::pair(home.path / "Library", std::string("Messages")));
  fs::create_directories(home.path / "Library" / "Messages");
  EXPECT_EQ(file_changes::nearest_folder(home.path / "Library" / "Messages" / "chat.db"),
            std::pair(home.path / "Library" / "Messages", std::string("chat.db")));
  EXPECT_EQ(file_changes::nearest_folder("/no-such-folder-here/a/b"),
            std::pair(fs::path("/"), std::string("no-such-folder-here")));
}

// A file whose folders do not exist yet is told once they and it are made; it and its log are
// then told at each write, also after the file is replaced by a rename.
TEST(FileChanges, FollowsAFileFromBeforeItsFoldersExistThroughWritesAndReplacement) {
  Folder home;
  const auto folder = home.path / "Library" / "Messages";
  const auto database = folder / "chat.db";
  std::atomic<int> told{0};
  auto changes = FileChanges::start({database, folder / "chat.db-wal"}, [&] { ++told; });
  ASSERT_TRUE(changes) << changes.error();

  fs::create_directories(folder);
  append(database, "a");
  ASSERT_TRUE(eventually([&] { return told > 0; }));

  // Once here it is watched itself: each write is told.
  for (int round = 0; round < 3; ++round) {
    const int before = told;
    append(database, "b");
    ASSERT_TRUE(eventually([&] { return told > before; })) << "write " << round;
  }
  int before = told;
  append(folder / "chat.db-wal", "log");
  ASSERT_TRUE(eventually([&] { return told > before; }));

  // Replaced by a rename: told, and the new file's writes are told.
  append(folder / "chat.db.new", "c");
  before = told;
  fs::rename(folder / "chat.db.new", database);
  ASSERT_TRUE(eventually([&] { return told > before; }));
  before = told;
  append(database, "d");
  ASSERT_TRUE(eventually([&] { return told > before; }));

  // Its folder removed and made again: followed all the same.
  before = told;
  fs::remove_all(home.path / "Library");
  ASSERT_TRUE(eventually([&] { return told > before; }));
  fs::create_directories(folder);
  before = told;
  append(database, "e");
  ASSERT_TRUE(eventually([&] { return told > before; }));
}

}  // namespace
