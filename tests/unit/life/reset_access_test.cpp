/*
 * Checks that recorded access choices can be forgotten, for one service or for all, without making
 * files that were not there. The fixture writes choices into SQLite stores under a temporary
 * folder, a reset runs, and the stores are opened again to see what is left. Most tests call
 * app::reset_access directly; the last two run the built program through the shell and also judge
 * its exit status, its output and the files in its home.
 */
#include "app/reset_access.hpp"
#include "system/stores/record_store.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace stores = system_requests::stores;

class ResetAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tovra-reset-XXXXXX";
    root = ::mkdtemp(pattern);
    // The program test sets XDG_DATA_HOME to root/data, so this path has to be the folder the
    // program itself uses there, or the two would look at different stores.
    stores_folder = root / "data" / "tovra-app";
    fs::create_directories(stores_folder);
  }
  void TearDown() override { fs::remove_all(root); }

  // Works on a store that does not exist yet. A failed ASSERT here leaves only this helper, and
  // the calling test goes on.
  void record(const std::string& file, const std::string& service, stores::Access access) {
    auto store = stores::SqliteRecordStore::open(stores_folder / file);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->set_access(service, access));
  }
  // Returns a value, so it cannot use ASSERT. Falling back to allowed keeps a store that cannot be
  // opened or read from looking like a forgotten choice, which is not_asked.
  stores::Access recorded(const std::string& file, const std::string& service) {
    auto store = stores::SqliteRecordStore::open(stores_folder / file);
    EXPECT_TRUE(store) << store.error();
    if (!store) return stores::Access::allowed;
    return store->access(service).value_or(stores::Access::allowed);
  }

  fs::path root, stores_folder;
};

TEST_F(ResetAccessTest, OneServiceIsForgottenAndTheOthersKept) {
  record("access.sqlite", "calendar", stores::Access::denied);
  record("access.sqlite", "reminders", stores::Access::denied);
  record("contacts.sqlite", "contacts", stores::Access::allowed);

  const auto done = app::reset_access("calendar", stores_folder);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->size(), 1u);
  EXPECT_NE(done->front().find("calendar"), std::string::npos);
  EXPECT_EQ(recorded("access.sqlite", "calendar"), stores::Access::not_asked);
  // Calendar and reminders share access.sqlite, so a reset has to clear one service's choice and
  // not the whole file.
  EXPECT_EQ(recorded("access.sqlite", "reminders"), stores::Access::denied);
  EXPECT_EQ(recorded("contacts.sqlite", "contacts"), stores::Access::allowed);
}

TEST_F(ResetAccessTest, AllForgetsEveryRecordedChoiceAndMakesNoStoreFiles) {
  record("access.sqlite", "reminders", stores::Access::denied);
  record("photos.sqlite", "photos", stores::Access::denied);
  record("location.sqlite", "location", stores::Access::allowed);

  const auto done = app::reset_access("all", stores_folder);
  ASSERT_TRUE(done) << done.error();
  // Only three choices were recorded above; the two services without one still get their line.
  EXPECT_EQ(done->size(), 5u);  // one line per service that records a choice
  EXPECT_EQ(recorded("access.sqlite", "reminders"), stores::Access::not_asked);
  EXPECT_EQ(recorded("photos.sqlite", "photos"), stores::Access::not_asked);
  EXPECT_EQ(recorded("location.sqlite", "location"), stores::Access::not_asked);
  // Looked for on disk and not through recorded(), which would open the store.
  EXPECT_FALSE(fs::exists(stores_folder / "contacts.sqlite"));
}

// Contacts live on the data server; the app keeps their access record in its own access file.
TEST_F(ResetAccessTest, ContactsAreForgottenInTheAccessFile) {
  record("access.sqlite", "contacts", stores::Access::denied);
  const auto done = app::reset_access("contacts", stores_folder);
  ASSERT_TRUE(done) << done.error();
  // The line names the choice that was dropped, here the denied recorded above.
  EXPECT_NE(done->front().find("(denied) is forgotten"), std::string::npos) << done->front();
  EXPECT_EQ(recorded("access.sqlite", "contacts"), stores::Access::not_asked);
  EXPECT_FALSE(fs::exists(stores_folder / "contacts.sqlite"));
}

// Names are matched with their case, so "Calendar" is an error that quotes the name. A known
// service that records no choice is a success with one line to say so.
TEST_F(ResetAccessTest, UnknownOrUnrecordedServices) {
  const auto unknown = app::reset_access("Calendar", stores_folder);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("\"Calendar\""), std::string::npos);
  for (const char* service : {"messages", "files"}) {
    const auto none = app::reset_access(service, stores_folder);
    ASSERT_TRUE(none) << service;
    EXPECT_EQ(none->size(), 1u);
  }
}

// The built program forgets the choice and ends without a display or a session bus.
TEST_F(ResetAccessTest, TheProgramForgetsAndEndsWithoutStarting) {
  record("access.sqlite", "calendar", stores::Access::denied);
  const fs::path out = root / "out.txt";
  // env -i empties the environment, so the program sees no display and no session bus, only the
  // two folders given here. Standard error joins the output so that a failure message shows what
  // went wrong.
  const std::string command = "env -i HOME='" + root.string() + "' XDG_DATA_HOME='" + (root / "data").string() + "' '" +
                              (fs::path(TOVRA_BIN_DIR) / "tovra-desktop").string() + "' --reset-access calendar > '" +
                              out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // The exit status means something only if the shell ended normally, so this comes before
  // WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status));
  std::stringstream printed;
  printed << std::ifstream(out).rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed.str();
  EXPECT_NE(printed.str().find("calendar"), std::string::npos) << printed.str();
  EXPECT_EQ(recorded("access.sqlite", "calendar"), stores::Access::not_asked);
}

// Without an app home there is nothing to forget, and nothing is made: no stores' folder in a fresh
// home, for a mistyped name (status 1, the problem said), a service that keeps no choice, or one
// that would (nothing was recorded).
TEST_F(ResetAccessTest, TheProgramMakesNoAppHomeWhereThereIsNone) {
  struct Case {
    const char* service;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"bogus", 1, "There is no service \"bogus\" to reset: use calendar, "},
      {"files", 0, "files: the app records no choice for it.\n"},
      {"calendar", 0, "calendar: no choice was recorded.\n"},
      {"all", 0, "calendar: no choice was recorded.\ncontacts: no choice was recorded.\n"},
  };
  for (const auto& c : cases) {
    // A fresh home for each row, so that files made by one run cannot be blamed on the next.
    const fs::path home = root / (std::string("home-") + c.service);
    fs::create_directories(home);
    // Both files lie beside the home and not in it, or the check for an empty home would find
    // them.
    const fs::path out = root / "out.txt", err = root / "err.txt";
    // XDG_DATA_HOME is left unset, so the data folder falls back to .local/share under HOME, where
    // the check below looks.
    const std::string command = "env -i HOME='" + home.string() + "' '" +
                                (fs::path(TOVRA_BIN_DIR) / "tovra-desktop").string() + "' --reset-access " + c.service +
                                " > '" + out.string() + "' 2> '" + err.string() + "'";
    const int status = std::system(command.c_str());
    std::stringstream printed, complained;
    printed << std::ifstream(out).rdbuf();
    complained << std::ifstream(err).rdbuf();
    ASSERT_TRUE(WIFEXITED(status)) << c.service;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.service << ": " << complained.str();
    // A success speaks on standard output, a failure on standard error. Only the start is
    // compared, because the list of names for "bogus" and the lines for "all" go on after it.
    EXPECT_TRUE((c.status == 0 ? printed : complained).str().starts_with(c.said))
        << c.service << ": printed '" << printed.str() << "', complained '" << complained.str() << "'";
    EXPECT_FALSE(fs::exists(home / ".local/share/tovra-app")) << c.service;
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(home)) made.push_back(entry.path().string());
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(made.empty()) << c.service << " made " << made.front();
  }
}

}  // namespace
