// The app home's files are read through one reader that neither follows a link, nor waits on a
// FIFO, nor reads without end; each reader of such a file keeps a bad one aside and goes on with
// its defaults.
#include "home_files/home_files.hpp"
#include "support/hostile_files.hpp"
#include "support/standin.hpp"
#include "system/contacts/kept_groups.hpp"
#include "system/location/service.hpp"
#include "system/messages/service.hpp"
#include "window_state/store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Home = testsupport::PlantedHome;

// Plants each hostile file (link, FIFO, /dev/zero, 100 MB) as `name` in a fresh home and checks the
// error `use` meets there (0 when it succeeds), failing rather than waiting when `use` would hang.
template <class Value, class Use>
void meets_on_each_hostile(const std::string& content, const std::string& name, const std::vector<int>& expected,
                           Use use) {
  const auto hostile = testsupport::hostile_files(content);
  ASSERT_EQ(hostile.size(), expected.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].name);
    Home home;
    const auto file = home.folder / name;
    hostile[i].plant(file, home.elsewhere);
    auto met = testsupport::within_deadline<std::expected<Value, int>>([file, use] { return use(file); });
    ASSERT_TRUE(met.has_value());
    EXPECT_EQ(met->has_value() ? 0 : met->error(), expected[i]);
  }
}

TEST(HomeFiles, OnlyAPlainFileWithinTheBoundIsRead) {
  meets_on_each_hostile<std::string>("{}", "settings.json", {ELOOP, EINVAL, ELOOP, EFBIG},
                                     [](const fs::path& file) { return home_files::read(file); });
  Home home;
  const auto file = home.folder / "showing";
  EXPECT_EQ(home_files::read(file).error(), ENOENT);
  std::ofstream(file) << "window";
  EXPECT_EQ(home_files::read(file).value(), "window");
  EXPECT_EQ(home_files::read(file, 5).error(), EFBIG);
  EXPECT_EQ(home_files::read(file, 6).value(), "window");
}

// What another user put in the app home is not the app's to act on, however it got there: refused,
// kept aside, the defaults used. Read as data only where the caller says anyone's file will do.
// (Tests run as root here; elsewhere a file cannot be given away, and the test is skipped.)
TEST(HomeFiles, AnotherUsersFileIsRefusedAndKeptAside) {
  Home home;
  const auto file = home.folder / "settings.json";
  std::ofstream(file) << R"({"openAtLogin": false})";
  const uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid() + 1;
  if (::chown(file.c_str(), other, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "a file cannot be given to another user here";
  EXPECT_EQ(home_files::read(file).error(), EPERM);
  EXPECT_EQ(
      home_files::read(file, home_files::usual_bound, home_files::Links::refused, home_files::Owners::anyone).value(),
      R"({"openAtLogin": false})");
  EXPECT_FALSE(home_files::read_json(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(home.folder / "settings.json.bad"));
}

// A file kept aside is never replaced by the next one: each refused file gets a name of its own,
// up to a bound, past which the file stays where it is and the keeping fails.
TEST(HomeFiles, KeptAsideFilesAreNeverReplaced) {
  Home home;
  const auto file = home.folder / "starts";
  for (int n = 0; n < 3; ++n) {
    std::ofstream(file) << "refused " << n;
    ASSERT_TRUE(home_files::keep_aside(file));
  }
  auto kept = [&](const std::string& suffix) {
    std::ifstream in(home.folder / ("starts" + suffix));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(kept(".bad"), "refused 0");
  EXPECT_EQ(kept(".bad.1"), "refused 1");
  EXPECT_EQ(kept(".bad.2"), "refused 2");
  EXPECT_TRUE(home_files::keep_aside(file)) << "nothing to keep is no failure";
  for (int n = 3; n <= home_files::most_kept_aside; ++n)
    std::ofstream(home.folder / ("starts.bad." + std::to_string(n))) << n;
  std::ofstream(file) << "one too many";
  EXPECT_EQ(home_files::keep_aside(file).error(), EEXIST);
  EXPECT_EQ(kept(""), "one too many");
  EXPECT_EQ(kept(".bad"), "refused 0");
}

// engine.log is appended through the one appender: a link, a FIFO or a device in its place takes
// nothing and holds no thread.
TEST(HomeFiles, OnlyAPlainFileIsAppendedTo) {
  meets_on_each_hostile<void>("x", "engine.log", {ELOOP, EINVAL, ELOOP, 0},
                              [](const fs::path& file) { return home_files::append(file, "line\n"); });
  Home home;
  const auto file = home.folder / "engine.log";
  ASSERT_TRUE(home_files::append(file, "one\n"));
  ASSERT_TRUE(home_files::append(file, "two\n"));
  EXPECT_EQ(home_files::read(file).value(), "one\ntwo\n");
}

// A file is replaced whole through a temporary file beside it; whatever is planted at the
// temporary name that is not a plain file stays there, untouched and unfollowed, and the file
// keeps its old text.
TEST(HomeFiles, AFileIsReplacedWholeAndNeverThroughWhatIsPlantedBesideIt) {
  for (const auto& hostile : testsupport::hostile_files("kept")) {
    if (hostile.name == "100 MB") continue;  // a plain file: a write left half way, replaced
    SCOPED_TRACE(hostile.name);
    Home home;
    const auto file = home.folder / "contact-groups.json";
    std::ofstream(file) << "old";
    hostile.plant(home.folder / "contact-groups.json.tmp", home.elsewhere);
    auto met =
        testsupport::within_deadline<std::expected<void, int>>([file] { return home_files::replace(file, "new"); });
    ASSERT_TRUE(met.has_value());
    EXPECT_EQ(met->error(), EEXIST);
    EXPECT_EQ(home_files::read(file).value(), "old");
    if (hostile.name == "link") {
      EXPECT_EQ(home_files::read(home.elsewhere / "contact-groups.json.tmp").value(), "kept");
    }
  }
  Home home;
  const auto file = home.folder / "contact-groups.json";
  std::ofstream(home.folder / "contact-groups.json.tmp") << std::string(1000, 'x');
  ASSERT_TRUE(home_files::replace(file, "one"));
  EXPECT_EQ(home_files::read(file).value(), "one");
  ASSERT_TRUE(home_files::replace(file, "two"));
  EXPECT_EQ(home_files::read(file).value(), "two");
  EXPECT_FALSE(fs::exists(home.folder / "contact-groups.json.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each reader of settings.json, and the window's store, on each hostile file: the defaults at
// once, the file kept aside as <name>.bad.
TEST(HomeFiles, EveryReaderKeepsAHostileFileAsideAndUsesItsDefaults) {
  const std::string settings =
      R"({"messagesDatabase": "/elsewhere/chat.db", "placeNamesAddress": "http://127.0.0.1:9/"})";
  const std::string window = R"({"shell": {"textSize": 1.5}})";
  const std::string groups = R"({"groups": ["Chess Club"]})";
  struct Reader {
    std::string name;
    std::string file;
    std::string text;
    // True when the reader went on with its defaults.
    std::function<bool(const fs::path& file)> defaults;
  };
  const Reader readers[] = {
      {"messages", "settings.json", settings,
       [](const fs::path& file) {
         return system_requests::messages::default_options(file).database ==
                system_requests::messages::default_options(file.parent_path() / "none").database;
       }},
      {"location", "settings.json", settings,
       [](const fs::path& file) { return system_requests::location::place_names_address(file).empty(); }},
      {"window", "window.json", window,
       [](const fs::path& file) {
         auto store = window_state::WindowStore::open(file.parent_path());
         const bool blank = store->shell().value() == window_state::ShellState{};
         return blank && store->flush().has_value() && fs::is_regular_file(fs::symlink_status(file));
       }},
      {"contact groups", "contact-groups.json", groups,
       [](const fs::path& file) { return system_requests::contacts::kept_groups::read(file).empty(); }},
  };
  for (const auto& reader : readers) {
    for (const auto& hostile : testsupport::hostile_files(reader.text)) {
      SCOPED_TRACE(reader.name + " on " + hostile.name);
      Home home;
      const auto file = home.folder / reader.file;
      hostile.plant(file, home.elsewhere);
      auto defaults = testsupport::within_deadline<bool>([&reader, file] { return reader.defaults(file); });
      ASSERT_TRUE(defaults.has_value());
      EXPECT_TRUE(*defaults);
      auto aside = file;
      aside += ".bad";
      EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
    }
  }
}

// Text that is not JSON may be the engine's file half written: its defaults, and the file stays.
TEST(HomeFiles, SettingsThatAreNotJsonStayInPlace) {
  Home home;
  const auto file = home.folder / "settings.json";
  std::ofstream(file) << R"({"placeNamesAddress": "http://127.0.0.1:9/")";
  EXPECT_EQ(system_requests::location::place_names_address(file), "");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(home.folder / "settings.json.bad"));
  std::ofstream(file) << R"({"placeNamesAddress": "http://127.0.0.1:9/"})";
  EXPECT_EQ(system_requests::location::place_names_address(file), "http://127.0.0.1:9/");
}

}  // namespace
