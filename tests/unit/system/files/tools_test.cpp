#include "base64/base64.hpp"
#include "fixture.hpp"
#include "rpc/protocol.hpp"
#include "support/file_size_limit.hpp"
#include "system/app_cell.hpp"

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace files_test {
namespace {

namespace seams = system_requests::files::seams;

// Keeps the order of the listing, so comparing the result also checks the sorting.
std::vector<std::string> paths_of(const json& listed) {
  std::vector<std::string> out;
  for (const auto& entry : listed["entries"]) out.push_back(entry["path"]);
  return out;
}

using Tools = FolderTest;

TEST_F(Tools, ListSkipsDotNamesAndOutsideLinksAndSortsByBytes) {
  put(root_ / ".hidden", "h");
  put(root_ / "b.txt", "bee");
  put(root_ / "A.TXT", "A");
  put(root_ / "sub" / "c.txt", "sea");
  put(root_ / ".git" / "index", "i");
  fs::create_symlink("b.txt", root_ / "link.txt");
  // Leads out of the folder, so it must not appear in the listings below, though links that stay
  // inside do.
  fs::create_symlink(outside_ / "secret.txt", root_ / "out.txt");
  fs::create_directory_symlink("sub", root_ / "subling");

  EXPECT_EQ(paths_of(*call("list", {})), (std::vector<std::string>{"A.TXT", "b.txt", "link.txt", "sub", "subling"}));
  // "subling" is listed but not entered: its target's file appears once, as sub/c.txt. A link
  // followed here could also send the walk round in a circle.
  EXPECT_EQ(paths_of(*call("list", {{"recursive", true}})),
            (std::vector<std::string>{"A.TXT", "b.txt", "link.txt", "sub", "sub/c.txt", "subling"}));
  // Case is ignored, so both patterns give the same list. "sub" does not match and is left out,
  // but the walk still goes into it and finds c.txt.
  for (const auto* pattern : {"*.txt", "*.TXT"})
    EXPECT_EQ(paths_of(*call("list", {{"recursive", true}, {"match", pattern}})),
              (std::vector<std::string>{"A.TXT", "b.txt", "link.txt", "sub/c.txt"}))
        << pattern;
  // Patterns see names, never paths.
  EXPECT_EQ(paths_of(*call("list", {{"recursive", true}, {"match", "?.txt"}})),
            (std::vector<std::string>{"A.TXT", "b.txt", "sub/c.txt"}));
  // Paths stay relative to the granted folder, not to the listed one, so they can be passed
  // straight to another tool.
  EXPECT_EQ(paths_of(*call("list", {{"path", "sub"}})), (std::vector<std::string>{"sub/c.txt"}));

  const json listed = *call("list", {});
  const auto& link = listed["entries"][2];
  EXPECT_EQ(link["kind"], "file");
  // This is the size of the target's text, "bee". The link's own size would be 5, the length of
  // "b.txt".
  EXPECT_EQ(link["size"], 3);
  EXPECT_EQ(link["name"], "link.txt");
  EXPECT_EQ(listed["entries"][4]["kind"], "folder");
  EXPECT_EQ(listed["entries"][4]["size"], 0);
  const std::string modified = listed["entries"][0]["modified"];
  // A time such as 2026-11-10T08:00:00.123Z is 24 characters long, always with three digits of
  // milliseconds.
  EXPECT_EQ(modified.size(), 24u) << modified;
  EXPECT_EQ(modified.back(), 'Z');

  EXPECT_EQ(problem(call("list", {{"path", "b.txt"}})), "b.txt is not a folder.");
  EXPECT_EQ(problem(call("list", {{"path", "none"}})), "There is no none in the folder.");
  EXPECT_EQ(problem(call("list", {{"recursive", "yes"}})), "recursive must be true or false.");
  EXPECT_EQ(problem(call("list", {{"match", 3}})), "match must be text.");
}

// Paths are ordered by their UTF-8 bytes after bad bytes are replaced: a folder's own path comes
// before its children's, which come among its siblings where "/" puts them (after " " and "-",
// before "0"), and U+FFFD after every other character here.
TEST_F(Tools, ListOrdersWholePathsByTheirBytes) {
  // The name ending in the byte FF is listed with that byte replaced by U+FFFD, which is EF BF BD
  // in UTF-8.
  for (const auto* name : {"Z", "a b", "a-b", "a0", "bad~", "bad\xc3\xa9", "bad\xff", "\xc3\xa9"})
    put(root_ / name, "x");
  put(root_ / "a" / "z", "x");
  put(root_ / "a" / "y" / "x", "x");
  const struct {
    bool recursive;
    std::vector<std::string> paths;
  } cases[] = {
      {false, {"Z", "a", "a b", "a-b", "a0", "bad~", "bad\xc3\xa9", "bad\xef\xbf\xbd", "\xc3\xa9"}},
      {true,
       {"Z", "a", "a b", "a-b", "a/y", "a/y/x", "a/z", "a0", "bad~", "bad\xc3\xa9", "bad\xef\xbf\xbd", "\xc3\xa9"}},
  };
  // Space, "-", "/" and "0" are the bytes 20, 2D, 2F and 30, so "a b" and "a-b" come between "a"
  // and "a/y". Writing out a folder's children right after the folder would give a different
  // order.
  for (const auto& [recursive, paths] : cases) {
    const json listed = *call("list", {{"recursive", recursive}});
    EXPECT_EQ(paths_of(listed), paths) << recursive;
    for (const auto& entry : listed["entries"]) {
      const std::string path = entry["path"];
      // For an item at the top, rfind gives npos and adding 1 wraps to 0, so the whole path is
      // taken as the name.
      EXPECT_EQ(entry["name"], path.substr(path.rfind('/') + 1)) << path;
    }
  }
}

// The listing is written straight as text: it must be the very line a value's compact dump gives
// (keys in order, nlohmann's escapes, bad bytes replaced), whatever the names and times.
TEST_F(Tools, ListTextIsTheDumpOfItsValue) {
  const std::vector<std::string> names = {"quote\"back\\slash.txt", "tab\there\nline", "ctl\x01\x1f\x7f.txt",
                                          "bad\xff\xfe.bin",        "åäö.md",          "😀 emoji.txt"};
  for (const auto& name : names) put(root_ / name, name);
  put(root_ / "dir \"x\"" / "inner\\\xc3.txt", "in");
  // Before 1970, and with nanoseconds cut to milliseconds.
  const timespec old_times[2] = {{-86'400 * 400 - 1, 999'999'999}, {-86'400 * 400 - 1, 999'999'999}};
  // The seconds are 400 days and one second before 1970, which is 23:59:59 on 26 November 1968.
  // The nanoseconds count forward from there, so the answer ends in .999.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "åäö.md").c_str(), old_times, 0), 0);
  const timespec new_times[2] = {{1'794'297'600, 123'456'789}, {1'794'297'600, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "tab\there\nline").c_str(), new_times, 0), 0);

  for (const bool recursive : {true, false}) {
    // Calls the tool directly, because the test needs the written text itself and not a parsed
    // value.
    auto listed =
        system_requests::files::tools::call("list", {{"folder", root_.string()}, {"recursive", recursive}}, desktop_);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->written());
    const std::string text(listed->written()->text());
    const json value = json::parse(text);
    // Parsing and dumping again sorts the keys and redoes the escapes, so a difference in either
    // shows up here.
    EXPECT_EQ(text, rpc::dump(value)) << recursive;
    std::map<std::string, json> by_name;
    for (const auto& entry : value["entries"]) by_name[entry["name"]] = entry;
    EXPECT_EQ(by_name["åäö.md"]["modified"], "1968-11-26T23:59:59.999Z");
    EXPECT_EQ(by_name["tab\there\nline"]["modified"], "2026-11-10T08:00:00.123Z");
    // The file holds its own name as raw bytes, nine of them. The listed name is longer, since
    // each bad byte became a three-byte U+FFFD.
    EXPECT_EQ(by_name["bad\uFFFD\uFFFD.bin"]["size"], 9);
    EXPECT_EQ(by_name["dir \"x\""]["kind"], "folder");
    EXPECT_EQ(by_name.contains("inner\\\uFFFD.txt"), recursive);
    if (recursive) {
      EXPECT_EQ(by_name["inner\\\uFFFD.txt"]["path"], "dir \"x\"/inner\\\uFFFD.txt");
    }
  }
}

TEST_F(Tools, ReadGivesChunksThatNeverSplitACharacter) {
  put(root_ / "five.txt", "héllo");
  json five = *call("read", {{"path", "five.txt"}, {"as", "text"}});
  EXPECT_EQ(five, json({{"text", "héllo"}, {"size", 6}, {"next", nullptr}, {"path", "five.txt"}}));
  // Offset 1 is where "é" begins, so the five bytes C3 A9 6C 6C 6F are encoded. "from" and "size"
  // count bytes, not characters.
  EXPECT_EQ(*call("read", {{"path", "five.txt"}, {"as", "base64"}, {"from", 1u}}),
            json({{"base64", "w6lsbG8="}, {"size", 6}, {"next", nullptr}, {"path", "five.txt"}}));
  // An offset past the end, here 10 in a file of 6 bytes, gives an empty text and not a problem.
  EXPECT_EQ((*call("read", {{"path", "five.txt"}, {"as", "text"}, {"from", 10u}}))["text"], "");

  // A character across the 4 MiB line: the chunk stops before it and "next" resumes at it.
  std::string big(4'194'303, 'a');
  // "é" takes the bytes 4'194'303 and 4'194'304, so a chunk of 4'194'304 bytes would hold only its
  // first half.
  big += "é and more";
  put(root_ / "big.txt", big);
  json first = *call("read", {{"path", "big.txt"}, {"as", "text"}});
  EXPECT_EQ(first["text"].get<std::string>().size(), 4'194'303u);
  EXPECT_EQ(first["next"], 4'194'303);
  json rest = *call("read", {{"path", "big.txt"}, {"as", "text"}, {"from", first["next"]}});
  EXPECT_EQ(rest["text"], "é and more");
  EXPECT_EQ(rest["next"], nullptr);
  json raw = *call("read", {{"path", "big.txt"}, {"as", "base64"}});
  // Base64 carries bytes, not characters, so this chunk is full and "next" falls in the middle of
  // "é".
  EXPECT_EQ(raw["next"], 4'194'304);

  put(root_ / "picture.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  // The file ends after the first byte of a two-byte character. No later chunk can complete it, so
  // the file is not text.
  put(root_ / "cut.txt", "ab\xC3");
  for (const auto* name : {"picture.png", "cut.txt"})
    EXPECT_EQ(problem(call("read", {{"path", name}, {"as", "text"}})),
              std::string(name) + " is not text; read it as base64.");
  EXPECT_EQ(problem(call("read", {{"path", "five.txt"}, {"as", "TEXT"}})), "as must be \"text\" or \"base64\".");
  EXPECT_EQ(problem(call("read", {{"path", "five.txt"}})), "as is required.");
  for (const json& from : {json(-1), json(1.5), json("3")})
    EXPECT_EQ(problem(call("read", {{"path", "five.txt"}, {"as", "text"}, {"from", from}})),
              "from must be a whole number.");
  // Without a path the tool means the granted folder itself, and the answer calls it "The folder"
  // because its relative path is empty.
  EXPECT_EQ(problem(call("read", {{"as", "text"}})), "The folder is a folder; list it instead.");
  fs::create_directory(root_ / "sub");
  EXPECT_EQ(problem(call("read", {{"path", "sub"}, {"as", "text"}})), "sub is a folder; list it instead.");
  EXPECT_EQ(problem(call("read", {{"path", "none"}, {"as", "text"}})), "There is no none in the folder.");
}

// A Base64 chunk is read and encoded a piece at a time: whatever the offset, its pieces join
// into the text of exactly the file's bytes there, and the chunks into the whole file.
TEST_F(Tools, Base64ChunksHoldTheFilesBytes) {
  // 4'294'305 bytes: one full chunk and 100'001 more.
  std::string bytes(4'194'304 + 100'001, '\0');
  std::uint32_t state = 7;
  // A fixed start gives the same bytes on each run. The unsigned state wraps at 32 bits, and after
  // the shift the cast keeps the low eight of the nine bits left. Varied bytes make a lost,
  // doubled or shifted piece visible, which zeros would hide.
  for (auto& byte : bytes) byte = static_cast<char>((state = state * 1'103'515'245u + 12'345u) >> 23);
  put(root_ / "data.bin", bytes);
  // From 0 a full chunk is read and "next" is 4'194'304. From 4'000'000 only 294'305 bytes remain,
  // so "next" is null, and the last offset leaves a single byte.
  for (const std::uint64_t from : {0ull, 1ull, 2ull, 196'607ull, 4'000'000ull, 4'294'304ull}) {
    json chunk = *call("read", {{"path", "data.bin"}, {"as", "base64"}, {"from", from}});
    const auto length = std::min<std::uint64_t>(4'194'304, bytes.size() - from);
    EXPECT_EQ(base64::decode(chunk["base64"].get<std::string>()), bytes.substr(from, length)) << from;
    EXPECT_EQ(chunk["next"], from + length < bytes.size() ? json(from + length) : json(nullptr)) << from;
  }
}

TEST_F(Tools, ReadingAFifoAnswersAtOnce) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  // Nobody writes to the pipe: a blocking open would wait for ever.
  EXPECT_EQ(problem(call("read", {{"path", "pipe"}, {"as", "text"}})),
            "pipe could not be used: it is not a regular file");
  // Only the start is compared, so the reason after the colon may differ from the one given for
  // reading.
  EXPECT_EQ(problem(call("write", {{"path", "pipe"}, {"text", "x"}, {"append", true}})).find("pipe could not be used"),
            0u);
}

TEST_F(Tools, WriteModes) {
  // The folders "new" and "new/deep" do not exist yet; the write makes them.
  EXPECT_EQ(*call("write", {{"path", "new/deep/file.txt"}, {"text", "one"}}),
            json({{"path", "new/deep/file.txt"}, {"size", 3}}));
  EXPECT_EQ(content(root_ / "new/deep/file.txt"), "one");
  // With neither replace nor append, an existing file is never overwritten.
  EXPECT_EQ(problem(call("write", {{"path", "new/deep/file.txt"}, {"text", "two"}})),
            "new/deep/file.txt already exists.");
  // The base64 is "two". The size in the answer is that of the whole file after the append, 6, not
  // of the 3 bytes added.
  EXPECT_EQ(*call("write", {{"path", "new/deep/file.txt"}, {"base64", "dHdv"}, {"append", true}}),
            json({{"path", "new/deep/file.txt"}, {"size", 6}}));
  EXPECT_EQ(content(root_ / "new/deep/file.txt"), "onetwo");

  ::chmod((root_ / "new/deep/file.txt").c_str(), 0640);
  EXPECT_EQ(*call("write", {{"path", "new/deep/file.txt"}, {"text", "3"}, {"replace", true}}),
            json({{"path", "new/deep/file.txt"}, {"size", 1}}));
  EXPECT_EQ(content(root_ / "new/deep/file.txt"), "3");
  // The mode 0640 set above survives the replace. A replacement written as a new file would
  // otherwise get default permissions.
  EXPECT_EQ(fs::status(root_ / "new/deep/file.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Through an inside link the target is replaced and the link stays a link.
  fs::create_symlink("new/deep/file.txt", root_ / "link");
  ASSERT_TRUE(call("write", {{"path", "link"}, {"text", "via link"}, {"replace", true}}));
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));
  EXPECT_EQ(content(root_ / "new/deep/file.txt"), "via link");

  EXPECT_EQ(problem(call("write", {{"path", "x"}, {"text", "a"}, {"base64", "YQ=="}})),
            "Give exactly one of text or base64.");
  EXPECT_EQ(problem(call("write", {{"path", "x"}})), "Give exactly one of text or base64.");
  // In turn: padding missing, unused bits that are not zero, a space inside, and a newline at the
  // end. "YR==" would decode to the same byte as "YQ==", but only the second is the exact form.
  for (const auto* bad : {"YQ", "YR==", "Y Q==", "YQ==\n"})
    EXPECT_EQ(problem(call("write", {{"path", "x"}, {"base64", bad}})), "base64 is not valid base64.") << bad;
  // All three normalise to the folder itself, which cannot be a file to write, so they count as no
  // path.
  for (const auto* none : {".", "", "a/.."})
    EXPECT_EQ(problem(call("write", {{"path", none}, {"text", "a"}})), "path is required.");
  EXPECT_EQ(problem(call("write", {{"path", "new"}, {"text", "a"}, {"replace", true}})), "new is a folder.");
  EXPECT_EQ(problem(call("write", {{"path", "x"}, {"text", "a"}, {"append", 1}})), "append must be true or false.");
}

TEST_F(Tools, AReplaceThatFailsHalfWayKeepsTheOldFile) {
  put(root_ / "keep.txt", "old content");
  const std::string three_mib(3 << 20, 'n');
  // The hook answers false once 1 MiB of the 3 MiB is written, which makes the write fail with
  // part of the data already on disk.
  seams::write_step = [](std::size_t written) { return written < (1u << 20); };
  EXPECT_EQ(problem(call("write", {{"path", "keep.txt"}, {"text", three_mib}, {"replace", true}}))
                .find("keep.txt could not be used: "),
            0u);
  EXPECT_EQ(content(root_ / "keep.txt"), "old content");
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(root_)) names.push_back(item.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});  // no temporary file left behind
}

// A disk that fills part way (here a file-size limit): each kind of write is refused whole with the
// reason, and leaves no piece of itself.
TEST_F(Tools, AWriteOnAFullDiskFailsWholeAndSaysWhy) {
  put(root_ / "keep.txt", "old content");
  put(root_ / "log.txt", "first\n");
  // Twice the limit of 64 KiB, so none of the writes below can finish.
  const std::string large(128 << 10, 'n');
  const std::string said = testsupport::under_file_size_limit(64 << 10, [&]() -> std::string {
    // Failures are collected as text and returned, so the caller compares a single string: empty
    // means that all of them held.
    std::string wrong;
    auto expect = [&](bool held, const std::string& what) {
      if (!held) wrong += what + "; ";
    };
    const json writes[] = {
        {{"path", "keep.txt"}, {"text", large}, {"replace", true}},
        {{"path", "new.txt"}, {"text", large}},
        {{"path", "log.txt"}, {"text", large}, {"append", true}},
    };
    for (const auto& args : writes) {
      const std::string told = problem(call("write", args));
      expect(told == args["path"].get<std::string>() + " could not be used: File too large", "write said: " + told);
    }
    expect(content(root_ / "keep.txt") == "old content", "the replaced file is as it was");
    // The log starts with 6 bytes, so an append could get 65'530 more in before the limit.
    // Whatever part was added must be gone again.
    expect(content(root_ / "log.txt") == "first\n", "the appended file is as it was");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root_)) names.push_back(item.path().filename());
    // A directory iterator gives names in no fixed order, so they are sorted before comparing.
    std::sort(names.begin(), names.end());
    expect(names == std::vector<std::string>{"keep.txt", "log.txt"}, "no new or temporary file is left");
    return wrong;
  });
  EXPECT_EQ(said, "");
}

TEST_F(Tools, MoveAndRename) {
  put(root_ / "a" / "x.txt", "x");
  // "to" names the folder to move into, not the new path. The missing folders b and b/c are made,
  // and the item keeps its name.
  EXPECT_EQ(*call("move", {{"path", "a/x.txt"}, {"to", "b/c"}}), json({{"path", "b/c/x.txt"}}));
  EXPECT_EQ(content(root_ / "b/c/x.txt"), "x");
  // Without "to" the item moves to the top of the granted folder.
  EXPECT_EQ(*call("move", {{"path", "b/c/x.txt"}}), json({{"path", "x.txt"}}));
  EXPECT_EQ(problem(call("move", {{"path", "nothing"}})), "There is no nothing in the folder.");
  EXPECT_EQ(problem(call("move", {})), "path is required.");

  put(root_ / "y.txt", "y");
  EXPECT_EQ(problem(call("rename", {{"path", "x.txt"}, {"name", "y.txt"}})), "y.txt already exists.");
  for (const auto* bad : {"a/b", "..", ".", ""})
    EXPECT_EQ(problem(call("rename", {{"path", "x.txt"}, {"name", bad}})), "name must be a file name, without \"/\".")
        << bad;
  EXPECT_EQ(problem(call("rename", {{"path", "x.txt"}})), "name is required.");
  EXPECT_EQ(*call("rename", {{"path", "x.txt"}, {"name", "z.txt"}}), json({{"path", "z.txt"}}));

  // A target that appears between the check and the rename is never replaced.
  seams::after_check = [&] {
    // The check for the file lets the hook run more than once without writing it again.
    if (!fs::exists(root_ / "late.txt")) put(root_ / "late.txt", "made meanwhile");
  };
  // Checking first is not enough here: the name was free when it was checked, so the rename itself
  // has to refuse an existing target.
  EXPECT_EQ(problem(call("rename", {{"path", "z.txt"}, {"name", "late.txt"}})), "late.txt already exists.");
  EXPECT_EQ(content(root_ / "late.txt"), "made meanwhile");
  EXPECT_EQ(content(root_ / "z.txt"), "x");
}

TEST_F(Tools, TrashAndReveal) {
  put(root_ / "old.txt", "o");
  fs::create_symlink(outside_ / "secret.txt", root_ / "dangerous");
  fs::create_symlink("old.txt", root_ / "alias");

  // A refusal with false carries the desktop's own reason, which is passed on to the caller. With
  // true, as further down, the answer becomes the separate "denied" failure and no reason is
  // given.
  desktop_.refuse = system_requests::files::TrashRefusal{false, "Trashing on system internal mounts is not supported"};
  EXPECT_EQ(problem(call("trash", {{"path", "old.txt"}})),
            "It could not be moved to the Trash: Trashing on system internal mounts is not supported");
  EXPECT_TRUE(fs::exists(root_ / "old.txt"));
  desktop_.refuse = system_requests::files::TrashRefusal{true, ""};
  auto denied = call("trash", {{"path", "old.txt"}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), Failure::denied());

  desktop_.refuse.reset();
  EXPECT_EQ(*call("trash", {{"path", "alias"}}), json({{"path", "alias"}}));
  EXPECT_EQ(desktop_.trashed.back(), fs::canonical(root_).string() + "/alias");  // the link itself
  // Following the link would have trashed its target instead.
  EXPECT_TRUE(fs::exists(root_ / "old.txt"));
  EXPECT_EQ(problem(call("trash", {})), "path is required.");

  EXPECT_EQ(*call("reveal", {{"path", "old.txt"}}), json({{"path", "old.txt"}}));
  EXPECT_EQ(desktop_.revealed.back(), fs::canonical(root_).string() + "/old.txt");
  desktop_.can_reveal = false;
  EXPECT_EQ(problem(call("reveal", {{"path", "old.txt"}})), "The file manager could not be opened.");
  // The desktop still cannot reveal anything, yet the missing item is what gets reported, so the
  // item is looked up first.
  EXPECT_EQ(problem(call("reveal", {{"path", "gone.txt"}})), "There is no gone.txt in the folder.");
}

}  // namespace
}  // namespace files_test

namespace files_test {
namespace {

// The desktop's own Trash on a volume that has none: the answer says so and the file stays.
TEST(TrashOnTheDesktop, AVolumeWithoutATrashKeepsTheFile) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm here";
  // The process id keeps runs at the same time out of each other's folder.
  const auto folder = shm / ("tovra-files-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "keep.txt") << "k";
  auto trashed = system_requests::files::tools::call("trash", {{"folder", folder.string()}, {"path", "keep.txt"}});
  ASSERT_FALSE(trashed);
  ASSERT_EQ(trashed.error().kind, Failure::Kind::problem);
  // The reason after the colon comes from the desktop and can vary, so only the fixed start is
  // checked.
  EXPECT_TRUE(trashed.error().text.starts_with("It could not be moved to the Trash: ")) << trashed.error().text;
  EXPECT_TRUE(fs::exists(folder / "keep.txt"));
  fs::remove_all(folder);
}

// Before the system service keeps the app handle there is no main thread to show the item on.
TEST(RevealOnTheDesktop, WithoutTheAppItCannotOpenTheFileManager) {
  // With a handle kept, the call could go ahead and the expected failure would not occur.
  if (system_requests::kept_app()) GTEST_SKIP() << "an app handle is kept in this process";
  const auto folder = fs::temp_directory_path() / ("tovra-reveal-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "here.txt") << "h";
  auto revealed = system_requests::files::tools::call("reveal", {{"folder", folder.string()}, {"path", "here.txt"}});
  // Removed before the checks, because a failing ASSERT returns at once and would leave the folder
  // behind.
  fs::remove_all(folder);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error(), Failure::problem("The file manager could not be opened."));
}

}  // namespace
}  // namespace files_test

namespace files_test {
namespace {

// The desktop's own Trash: the item moves there (a link as itself), nothing is deleted.
TEST(TrashOnTheDesktop, MovesTheItemIntoTheTrash) {
  const auto base = fs::temp_directory_path() / ("tovra-trash-" + std::to_string(::getpid()));
  fs::create_directories(base / "data");
  fs::create_directories(base / "folder");
  // GIO reads the data folder once per process; each test runs in its own.
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  // GLib remembers this path after its first use. If it was read earlier, setting the variable has
  // no effect, and the test would put its items into the user's real Trash.
  if (fs::path(g_get_user_data_dir()) != base / "data") GTEST_SKIP() << "the data folder was read before";
  std::ofstream(base / "folder" / "old.txt") << "o";
  fs::create_symlink("old.txt", base / "folder" / "alias");
  for (const auto* item : {"alias", "old.txt"}) {  // the link first: a dangling one leads nowhere
    auto trashed =
        system_requests::files::tools::call("trash", {{"folder", (base / "folder").string()}, {"path", item}});
    ASSERT_TRUE(trashed) << (trashed ? "" : trashed.error().text);
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "folder" / item)));
    // symlink_status looks at the link itself. When "alias" is checked, old.txt is not yet in the
    // Trash, so a check that follows links would call the moved link missing.
    EXPECT_TRUE(fs::exists(fs::symlink_status(base / "data" / "Trash" / "files" / item))) << item;
  }
  EXPECT_TRUE(fs::is_symlink(base / "data" / "Trash" / "files" / "alias"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace files_test

#include "system/files/trash.hpp"

#include <fcntl.h>

#include <atomic>
#include <thread>

namespace files_test {
namespace {

namespace trash = system_requests::files::trash;

TEST(TrashInfo, PathsNamesAndDatesAreWrittenTheStandardWay) {
  // Letters, digits, "/" and "-_.~" stay as they are; other bytes become "%" and two hex digits.
  // "ä" is two bytes, so it gives %C3%A4, and "%" itself becomes %25.
  const std::pair<const char*, const char*> paths[] = {
      {"/home/ada/a.txt", "/home/ada/a.txt"},
      {"/home/ada/Min fil ä%.txt", "/home/ada/Min%20fil%20%C3%A4%25.txt"},
      {"/x/new\nline", "/x/new%0Aline"},
      {"rel/[1]~-_.", "rel/%5B1%5D~-_."},
  };
  for (const auto& [path, written] : paths) EXPECT_EQ(trash::escaped_path(path), written) << path;

  // The number goes before the last extension only, and 1 leaves the name unchanged. The dot that
  // starts ".hidden" does not begin an extension, so the number goes at the end there.
  const std::tuple<const char*, int, const char*> names[] = {{"a.txt", 1, "a.txt"},
                                                             {"a.txt", 2, "a.2.txt"},
                                                             {"archive.tar.gz", 3, "archive.tar.3.gz"},
                                                             {".hidden", 2, ".hidden.2"},
                                                             {"plain", 12, "plain.12"}};
  for (const auto& [name, n, kept] : names) EXPECT_EQ(trash::numbered(name, n), kept) << name << " " << n;

  // The date is written in local time without a zone, so the expected text is worked out with
  // localtime_r; a fixed string would hold in one time zone only.
  const std::time_t when = 1'700'000'000;
  struct tm local {};
  ::localtime_r(&when, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  EXPECT_EQ(trash::info_text("/a b", when), std::string("[Trash Info]\nPath=/a%20b\nDeletionDate=") + date + "\n");
}

// The home Trash of a private data folder, filled through the tools.
class TrashFolder : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The data folder is read once per process; each test runs in its own.
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    // A skip in SetUp also keeps the test body from running, so nothing reaches the user's own
    // Trash.
    if (fs::path(g_get_user_data_dir()) != base_ / "data") GTEST_SKIP() << "the data folder was read before";
    bin_ = base_ / "data" / "Trash";
  }
  // Passes no desktop, unlike the fixture's call, so the item really moves into bin_.
  Outcome trash_of(const std::string& path) {
    return system_requests::files::tools::call("trash", {{"folder", root_.string()}, {"path", path}});
  }
  // Only a path until something is trashed; SetUp does not create the folder.
  fs::path bin_;
};

// The first two items take "a b.txt" and "a b.2.txt". For the third, number 3 is free among the
// infos but taken in files/, so it must go on to 4 and not overwrite the stray file.
TEST_F(TrashFolder, SameNamesGetTheirOwnPlaceAndInfo) {
  put(root_ / "a b.txt", "first");
  ASSERT_TRUE(trash_of("a b.txt"));
  put(root_ / "a b.txt", "second");
  ASSERT_TRUE(trash_of("a b.txt"));
  // A file left in files/ without its info keeps its name too.
  put(bin_ / "files" / "a b.3.txt", "stray");
  put(root_ / "a b.txt", "third");
  ASSERT_TRUE(trash_of("a b.txt"));

  EXPECT_EQ(content(bin_ / "files" / "a b.txt"), "first");
  EXPECT_EQ(content(bin_ / "files" / "a b.2.txt"), "second");
  EXPECT_EQ(content(bin_ / "files" / "a b.3.txt"), "stray");
  EXPECT_EQ(content(bin_ / "files" / "a b.4.txt"), "third");
  // Trying number 3 must leave no info behind, or the stray file would appear to have come from
  // this folder.
  EXPECT_FALSE(fs::exists(bin_ / "info" / "a b.3.txt.trashinfo"));
  const auto info = content(bin_ / "info" / "a b.4.txt.trashinfo");
  const auto where = trash::escaped_path(fs::canonical(root_).string() + "/a b.txt");
  // The info records where the item was, under its old name and without the number, so that it can
  // be put back there.
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + where + "\nDeletionDate=")) << info;
  EXPECT_EQ((fs::status(bin_ / "info" / "a b.txt.trashinfo").permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root_ / "a b.txt"));
}

// A local process swaps a checked folder for a link to an outside folder again and again while
// items are trashed: whatever each call answers, nothing outside the folder ever moves.
TEST_F(TrashFolder, AFolderSwappedForALinkNeverSendsAnOutsideFileToTheTrash) {
  put(outside_ / "x.txt", "outside");
  fs::create_directories(root_ / "sub");
  fs::create_directory_symlink(outside_, root_ / ".swap");
  // The descriptor stays with the real folder whatever name it has at the moment, so the loop can
  // make files in it during the swaps. A path through "sub" could lead outside instead.
  const int real = ::open((root_ / "sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  const int root = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const auto before = outside_state();

  std::atomic<bool> done{false};
  // RENAME_EXCHANGE swaps the two names in one step, so "sub" always exists, either as the real
  // folder or as the link. The flag is atomic because both threads use it.
  std::thread swapper([&] {
    while (!done) ::renameat2(root, "sub", root, ".swap", RENAME_EXCHANGE);
  });
  int moved = 0;
  for (int i = 0; i < 400; ++i) {
    // The inside file is made through the real folder's descriptor, wherever it is named now.
    const int file = ::openat(real, "x.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // If the last call left x.txt in place, it is opened again and the same six bytes are written
    // over it, so its content is "inside" either way.
    ASSERT_EQ(::write(file, "inside", 6), 6);
    ::close(file);
    // Both answers are allowed, since they depend on which of the two "sub" was during the call.
    if (trash_of("sub/x.txt")) ++moved;
  }
  // The thread must end before the descriptors are closed, because its renames use root.
  done = true;
  swapper.join();
  ::close(real);
  ::close(root);

  EXPECT_EQ(outside_state(), before);
  // Every call may have met the link, and then the Trash was never made.
  std::error_code none;
  // With the error code, a missing folder gives an empty loop and no exception. Content other than
  // "inside" would mean that the outside x.txt was taken.
  for (const auto& item : fs::directory_iterator(bin_ / "files", none)) EXPECT_EQ(content(item.path()), "inside");
  // The count depends on timing, so it is only noted in the test report and not checked.
  RecordProperty("moved", moved);
}

}  // namespace
}  // namespace files_test
