// The app's own files and the stores it keeps open are never read, written or moved by the file
// tools: a read would close a descriptor of a store inside the app's process, which drops SQLite's
// locks, and another program would then take the store for unused and delete its journal.
#include "system/own_files.hpp"
#include "fixture.hpp"
#include "support/outside_sqlite.hpp"
#include "system/stores/sqlite.hpp"

#include <string>

namespace files_test {
namespace {

using system_requests::fill;
using system_requests::own_files::holds_text;
using system_requests::own_files::inside_text;
using system_requests::stores::Database;

class OwnFiles : public FolderTest {
 protected:
  // A store in WAL mode with one row, open as the app keeps its stores.
  static Database open_store(const fs::path& file) {
    auto db = Database::open(file);
    EXPECT_TRUE(db) << (db ? "" : db.error());
    EXPECT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    return std::move(*db);
  }
  // Another program reads the store and ends; then the app writes: had the app lost its locks, the
  // other program would have deleted the journal the app still writes to.
  static void outside_reader_then_write(Database& db, const fs::path& file) {
    EXPECT_EQ(testsupport::outside_sqlite(file, "SELECT count(*) FROM t"), "1");
    auto wal = file;
    wal += "-wal";
    EXPECT_TRUE(fs::exists(wal));
    EXPECT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    EXPECT_EQ(testsupport::outside_sqlite(file, "SELECT count(*) FROM t"), "2");
  }
  // A tool call and the problem it is answered with.
  struct Case {
    std::string tool;
    json args;
    std::string problem;
  };
  template <std::size_t N>
  void refuses(const Case (&cases)[N]) {
    for (const auto& c : cases) EXPECT_EQ(problem(call(c.tool, c.args)), c.problem) << c.tool << " " << c.args.dump();
  }
  system_requests::ValueOutcome call_in(const fs::path& folder, const std::string& tool, json args) {
    args["folder"] = folder.string();
    return system_requests::value_of(system_requests::files::tools::call(tool, args, desktop_));
  }
};

TEST_F(OwnFiles, TheAppHomeIsNeverGrantedEnteredOrMoved) {
  const auto home = root_ / "home";
  put(home / "settings.json", "{}");
  fs::create_directories(home / "sub");
  system_requests::own_files::keep_folder(home);
  auto db = open_store(home / "access.sqlite");
  put(root_ / "note.txt", "n");
  fs::create_directory_symlink(home, root_ / "link");

  for (const auto& granted : {home, home / "sub"})
    EXPECT_EQ(problem(call_in(granted, "list", {})), fill(inside_text, granted.string())) << granted;

  // A folder that holds the app home may be granted; the home is no part of it.
  const auto listed = (*call("list", {{"recursive", true}}))["entries"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();  // neither the home nor the link to it
  EXPECT_EQ(listed[0]["path"], "note.txt");
  const Case cases[] = {
      {"read", {{"path", "home/access.sqlite"}, {"as", "base64"}}, fill(inside_text, "home/access.sqlite")},
      {"read", {{"path", "home/access.sqlite-wal"}, {"as", "base64"}}, fill(inside_text, "home/access.sqlite-wal")},
      {"read", {{"path", "link/settings.json"}, {"as", "text"}}, fill(inside_text, "link/settings.json")},
      {"write", {{"path", "home/new.txt"}, {"text", "x"}}, fill(inside_text, "home/new.txt")},
      {"write",
       {{"path", "home/settings.json"}, {"text", "x"}, {"replace", true}},
       fill(inside_text, "home/settings.json")},
      {"list", {{"path", "home"}}, fill(inside_text, "home")},
      {"move", {{"path", "note.txt"}, {"to", "home"}}, fill(inside_text, "home")},
      {"move", {{"path", "home"}, {"to", "elsewhere"}}, fill(holds_text, "home")},
      {"rename", {{"path", "home"}, {"name", "old"}}, fill(holds_text, "home")},
      {"trash", {{"path", "home"}}, fill(holds_text, "home")},
  };
  refuses(cases);
  EXPECT_TRUE(desktop_.trashed.empty());
  EXPECT_EQ(content(home / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(home / "new.txt"));
  outside_reader_then_write(db, home / "access.sqlite");
}

// A store kept open anywhere else (another folder of stores, a message database) is left alone
// too, its journal files with it, and so is a folder that holds it; the files beside it are not.
TEST_F(OwnFiles, AStoreKeptOpenElsewhereIsLeftAlone) {
  const auto file = root_ / "data" / "other.sqlite";
  fs::create_directories(file.parent_path());
  auto db = open_store(file);
  put(root_ / "data" / "notes.txt", "beside");

  const Case cases[] = {
      {"read", {{"path", "data/other.sqlite"}, {"as", "base64"}}, fill(inside_text, "data/other.sqlite")},
      {"read", {{"path", "data/other.sqlite-wal"}, {"as", "base64"}}, fill(inside_text, "data/other.sqlite-wal")},
      {"write",
       {{"path", "data/other.sqlite"}, {"text", "x"}, {"append", true}},
       fill(inside_text, "data/other.sqlite")},
      {"write",
       {{"path", "data/other.sqlite"}, {"text", "x"}, {"replace", true}},
       fill(inside_text, "data/other.sqlite")},
      {"move", {{"path", "data/other.sqlite"}, {"to", "moved"}}, fill(inside_text, "data/other.sqlite")},
      {"rename", {{"path", "data/other.sqlite-shm"}, {"name", "x"}}, fill(inside_text, "data/other.sqlite-shm")},
      {"trash", {{"path", "data"}}, fill(holds_text, "data")},
  };
  refuses(cases);
  EXPECT_EQ((*call("read", {{"path", "data/notes.txt"}, {"as", "text"}}))["text"], "beside");
  outside_reader_then_write(db, file);

  // Once the store is closed, its file is a file like any other.
  db = std::move(*Database::open_memory());
  EXPECT_TRUE(call("read", {{"path", "data/other.sqlite"}, {"as", "base64"}}));
}

}  // namespace
}  // namespace files_test
