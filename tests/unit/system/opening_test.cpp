/*
 * Checks how files, links and apps are handed to a Launcher, and which texts come back when that
 * fails. The tests of the calls and of the copies use a FakeLauncher, which notes each request and
 * answers with a preset failure if there is one; a single test asks the real desktop. For copies,
 * the tests work out the expected place with temporary_path and then look at the files, their
 * modes and what the launcher was given. The path's own hash is checked first against libsodium.
 */
#include "system/opening.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

namespace {

using namespace system_requests::opening;
using nlohmann::json;

// Records what would be opened and answers as told.
struct FakeLauncher : Launcher {
  std::vector<std::string> calls;
  // A failure set here stays for all later calls until it is replaced or cleared.
  std::optional<LaunchFailure> fail;

  // The call is noted before the failure is returned, so an empty list proves that the launcher
  // was not asked at all, not merely that it failed.
  Launched answer(std::string call) {
    calls.push_back(std::move(call));
    if (fail) return std::unexpected(*fail);
    return {};
  }
  Launched show_item(const std::filesystem::path& path) override { return answer("show " + path.string()); }
  Launched open_app(const std::string& app) override { return answer("app " + app); }
  Launched open_uri(const std::string& uri) override { return answer("uri " + uri); }
  Launched open_file(const std::filesystem::path& path, const std::optional<std::string>& app) override {
    return answer("file " + path.string() + (app ? " with " + *app : ""));
  }
};

TEST(IdAndApp, ReadsBothAndTrimsTheApp) {
  struct Case {
    const char* args;
    // Empty when both values must be read.
    std::string problem;
  };
  // A null app and one of blanks alone count as missing, while a value of another type gets its
  // own text.
  const Case cases[] = {
      {R"({"id": "a1", "app": "  Preview \t"})", ""},         {R"({"app": "Preview"})", "id is required."},
      {R"({"id": 5, "app": "Preview"})", "id must be text."}, {R"({"id": "a1"})", "app is required."},
      {R"({"id": "a1", "app": null})", "app is required."},   {R"({"id": "a1", "app": "   "})", "app is required."},
      {R"({"id": "a1", "app": 3})", "app must be text."},
  };
  for (const auto& c : cases) {
    auto read = id_and_app(json::parse(c.args));
    if (c.problem.empty())
      EXPECT_EQ(read.value(), (std::pair<std::string, std::string>{"a1", "Preview"})) << c.args;
    else
      EXPECT_EQ(read.error(), c.problem) << c.args;
  }
}

TEST(Opening, EachFunctionHasItsTexts) {
  FakeLauncher launcher;
  EXPECT_TRUE(open_file(launcher, "/x/a.pdf", std::nullopt));
  EXPECT_TRUE(open_file(launcher, "/x/a.pdf", "Viewer"));
  // The name is for the error text: the noted call holds the link alone, and Messages turns up
  // again in the failure below.
  EXPECT_TRUE(open_link(launcher, "sms:+46", "Messages"));
  EXPECT_TRUE(show_in_file_manager(launcher, "/x/a.pdf"));
  EXPECT_TRUE(open_app(launcher, "Viewer"));
  EXPECT_EQ(launcher.calls, (std::vector<std::string>{"file /x/a.pdf", "file /x/a.pdf with Viewer", "uri sms:+46",
                                                      "show /x/a.pdf", "app Viewer"}));

  // With no reason given, the text ends after its first sentence.
  launcher.fail = LaunchFailure{LaunchFailure::Kind::failed, {}};
  EXPECT_EQ(open_file(launcher, "/x/a.pdf", std::nullopt).error(), "The file could not be opened.");
  EXPECT_EQ(open_file(launcher, "/x/a.pdf", "Viewer").error(), "Viewer could not open the file.");
  EXPECT_EQ(open_link(launcher, "sms:+46", "Messages").error(), "Messages could not be opened.");
  EXPECT_EQ(show_in_file_manager(launcher, "/x").error(), "The file manager could not be opened.");
  EXPECT_EQ(open_app(launcher, "Viewer").error(), "Viewer could not be opened.");
  launcher.fail = LaunchFailure{LaunchFailure::Kind::no_such_app, {}};
  EXPECT_EQ(open_file(launcher, "/x/a.pdf", "Nonexistent App").error(),
            "There is no app named Nonexistent App on this computer.");
  // The reason from the system is added after the sentence for this kind of failure.
  launcher.fail = LaunchFailure{LaunchFailure::Kind::not_started, "No such file or directory"};
  EXPECT_EQ(open_app(launcher, "Viewer").error(), "Viewer could not be opened. No such file or directory");
}

TEST(Opening, DBusErrorNamesStayOutOfTheAnswer) {
  FakeLauncher launcher;
  const std::string unknown =
      "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.FileManager1 was not "
      "provided by any .service files";
  // One text starts with the GDBus prefix and the other just mentions a bus name at its end. Both
  // must be dropped whole, unlike the plain reason in the test before.
  for (const std::string& why : {unknown, std::string("Timeout was reached by org.freedesktop.FileManager1")}) {
    launcher.fail = LaunchFailure{LaunchFailure::Kind::not_started, why};
    EXPECT_EQ(show_in_file_manager(launcher, "/x").error(), "The file manager could not be opened.") << why;
    EXPECT_EQ(open_app(launcher, "Viewer").error(), "Viewer could not be opened.") << why;
  }
}

TEST(Opening, ALinkNoAppHereTakesSaysSo) {
  // A scheme nothing on this computer registers.
  auto opened = open_link(desktop(), "tovra-no-such-scheme:+46", "Messages");
  // Reading the error of a result that succeeded is undefined, so the test has to stop here if the
  // link opened.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Messages could not be opened. No app on this computer opens this kind of link.");
}

TEST(TemporaryPath, HashesTheKeyWithItsEndByte) {
  // The same rounds code, checked against libsodium's SipHash-2-4, then used with 1-3.
  unsigned char key[crypto_shorthash_siphash24_KEYBYTES] = {};
  // The lengths 0, 1, 18 and 64 cover no input, a part of an 8-byte block, two blocks with 2 bytes
  // over, and whole blocks.
  for (std::string text : {std::string(), std::string("a"), std::string("attachment-1234567"), std::string(64, 'x')}) {
    unsigned char out[8];
    crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key);
    std::uint64_t expected = 0;
    // The hash comes as bytes with the lowest first, so the loop starts at out[7] to build the
    // number.
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
    EXPECT_EQ(siphash(2, 4, 0, 0, text), expected) << text;
  }
  const auto path = temporary_path("p1", "/photos/IMG 1.heic", "/base");
  // The layout is the base, a folder named by the key's hash, then the file's own name.
  EXPECT_EQ(path.parent_path().parent_path(), "/base");
  EXPECT_EQ(path.filename(), "IMG 1.heic");
  // Sixteen hex digits, padded with zeros, and the ending null.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(siphash(1, 3, 0, 0, std::string("p1") + '\xff')));
  EXPECT_EQ(path.parent_path().filename(), digits);
  // Hashing the key without its 0xff end byte must give another folder name, so leaving that byte
  // out would be noticed.
  EXPECT_NE(std::string(digits), [] {
    char plain[17];
    std::snprintf(plain, sizeof plain, "%016llx", static_cast<unsigned long long>(siphash(1, 3, 0, 0, "p1")));
    return std::string(plain);
  }());
  // These paths end in no name, or in a dot name that would lead to the folder itself or its
  // parent, so a fixed name stands in.
  for (const char* nameless : {"/", "/photos/", "/photos/..", "/photos/.", ""})
    EXPECT_EQ(temporary_path("k", nameless, "/base").filename(), "File") << nameless;
  // The source's folder plays no part: the same key and file name share one place, and callers
  // need different keys to keep two such files apart.
  EXPECT_EQ(temporary_path("k", "/a/x.txt", "/base"), temporary_path("k", "/b/x.txt", "/base"));
}

// Gives each test a fresh folder with a small source file and a new launcher, and removes the
// folder afterwards. The copies folder is named but not made, so open_copy has to create it unless
// a test does so first.
class OpenCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tovra-open-XXXXXX";
    root = ::mkdtemp(pattern);
    source = root / "report.pdf";
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // anything reads it.
    std::ofstream(source) << "first";
    folder = root / "copies";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  static unsigned mode(const std::filesystem::path& path) {
    // Zeroed so that a failed lstat gives mode 0, which matches none of the expected modes. lstat
    // looks at a link itself and not at its target.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path root, source, folder;
  FakeLauncher launcher;
};

TEST_F(OpenCopy, CopiesPrivatelyAndOpensTheCopy) {
  ASSERT_TRUE(open_copy(launcher, source, "att-1", "Viewer", folder));
  const auto copy = temporary_path("att-1", source, folder);
  // The app is given the copy's path, not the source's.
  EXPECT_EQ(launcher.calls, std::vector<std::string>{"file " + copy.string() + " with Viewer"});
  EXPECT_EQ(read(copy), "first");
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(copy.parent_path()), 0700u);
  EXPECT_EQ(mode(copy), 0600u);

  // A second opening of the same key replaces the copy.
  std::ofstream(source, std::ios::trunc) << "second";
  ASSERT_TRUE(open_copy(launcher, source, "att-1", std::nullopt, folder));
  EXPECT_EQ(read(copy), "second");
  // One entry means that the second opening left neither the old copy nor a working file beside
  // the new one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(copy.parent_path()), {}), 1);
}

TEST_F(OpenCopy, NeverWritesThroughWhatWasPlantedThere) {
  const auto copy = temporary_path("att-2", source, folder);
  std::filesystem::create_directories(copy.parent_path());
  // Closed to others first, as a folder they can reach is refused and the link would then not be
  // put to the test.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::permissions(copy.parent_path(), std::filesystem::perms::owner_all);
  const auto victim = root / "victim";
  std::ofstream(victim) << "keep";
  // The link sits exactly where the copy goes; a plain open for writing would follow it and
  // overwrite the victim.
  std::filesystem::create_symlink(victim, copy);
  ASSERT_TRUE(open_copy(launcher, source, "att-2", std::nullopt, folder));
  EXPECT_EQ(read(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(copy));
  EXPECT_EQ(read(copy), "first");
}

TEST_F(OpenCopy, RefusesAFolderOthersCanReachAndReportsCopyFailures) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  auto open = open_copy(launcher, source, "att-3", std::nullopt, folder);
  ASSERT_FALSE(open);
  // Just the start is compared, as the reason after it is not fixed here.
  EXPECT_TRUE(open.error().starts_with("The file could not be copied to open it: ")) << open.error();
  // With the folder private again, the missing source is what makes the next call fail.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  auto missing = open_copy(launcher, root / "missing.pdf", "att-3", std::nullopt, folder);
  EXPECT_EQ(missing.error(), "The file could not be copied to open it: No such file or directory");
  // Neither attempt got as far as the launcher: a failed copy must not open anything.
  EXPECT_TRUE(launcher.calls.empty());
}

}  // namespace
