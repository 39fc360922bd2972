/*
 * Checks that a path given to a file tool cannot lead out of the granted folder. The fixture fills
 * that folder with plain files and with links that lead inside, outside or nowhere. The tests
 * reach the path code in two ways: through the tools, where the answer's problem text is compared,
 * and directly through folder_at, whose result resolves a text to a path and locates the item
 * there. The tests on refusals and on swapped links also compare outside_state before and after,
 * since a correct answer alone would not show that nothing was touched.
 */
#include "system/files/paths.hpp"
#include "fixture.hpp"

#include <unistd.h>

namespace files_test {
namespace {

using system_requests::files::paths::folder_at;
// The escape tests expect this one text whatever the cause, so the answer does not tell a missing
// outside file from one that exists.
const std::string outside = "That path is outside the folder.";

class Paths : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    put(root_ / "b.txt", "bee");
    put(root_ / "a" / "c.txt", "sea");
    // A relative target starts from the folder that holds the link, so this names the folder
    // beside root_, not one inside it.
    fs::create_directory_symlink("../outside", root_ / "out_rel");
    fs::create_directory_symlink(outside_, root_ / "out_abs");
    fs::create_symlink("../outside/secret.txt", root_ / "secret_rel");
    fs::create_symlink(outside_ / "secret.txt", root_ / "secret_abs");
    // Starts inside and then climbs: "a" goes down one level, the first ".." returns to root_ and
    // the second leaves it. It needs the real folder "a" made above.
    fs::create_symlink("a/../../outside/secret.txt", root_ / "secret_climb");
    fs::create_symlink("nowhere.txt", root_ / "dangling");
    // A link to itself never reaches an item, so following it must end in a refusal and not run
    // on.
    fs::create_symlink("loop", root_ / "loop");
    fs::create_symlink(root_ / "b.txt", root_ / "in_abs");
    fs::create_directory_symlink("a", root_ / "in_dir");
  }
};

TEST_F(Paths, EscapesAreRefusedAndNothingOutsideIsTouched) {
  const auto before = outside_state();
  // The last two strings are built with their lengths, 11 and 3, to keep the zero byte. Without a
  // length the first would end at "b.txt", which is a good path, and the case would test nothing.
  const std::vector<std::string> attempts = {"..",
                                             "../outside/secret.txt",
                                             "/etc/passwd",
                                             std::string(outside_ / "secret.txt"),
                                             "a/../../outside/secret.txt",
                                             "out_rel/secret.txt",
                                             "out_abs/secret.txt",
                                             "out_rel/new.txt",
                                             "out_abs/deeper/new.txt",
                                             "secret_rel",
                                             "secret_abs",
                                             "secret_climb",
                                             "dangling",
                                             "loop",
                                             std::string("b.txt\0/../x", 11),
                                             std::string("x\0y", 3)};
  for (const auto& path : attempts) {
    SCOPED_TRACE(path);
    EXPECT_EQ(problem(call("read", {{"path", path}, {"as", "text"}})), outside);
    EXPECT_EQ(problem(call("write", {{"path", path}, {"text", "x"}, {"replace", true}})), outside);
    EXPECT_EQ(problem(call("write", {{"path", path}, {"text", "x"}, {"append", true}})), outside);
    EXPECT_EQ(problem(call("list", {{"path", path}})), outside);
    // Here the attempt is the destination and the source is good, so a refusal must come before
    // "b.txt" is moved; its presence is checked after the loop.
    EXPECT_EQ(problem(call("move", {{"path", "b.txt"}, {"to", path}})), outside);
    // Rename and trash act on the link itself, yet a link such as "secret_rel" is refused here
    // too, because its target lies outside.
    EXPECT_EQ(problem(call("rename", {{"path", path}, {"name", "z"}})), outside);
    EXPECT_EQ(problem(call("trash", {{"path", path}})), outside);
  }
  EXPECT_EQ(outside_state(), before);
  EXPECT_TRUE(fs::exists(root_ / "b.txt"));
}

TEST_F(Paths, AnItemIsShownOnlyWhileItsFolderIsWhereItWasChecked) {
  auto folder = folder_at(root_.string());
  ASSERT_TRUE(folder);
  auto resolved = folder->resolve("a/c.txt");
  ASSERT_TRUE(resolved);
  // A place keeps hold of what was found at the check, so still_at can compare it with what the
  // path leads to now.
  auto place = folder->locate(*resolved, system_requests::files::paths::Folder::Last::as_is);
  ASSERT_TRUE(place);
  EXPECT_EQ(system_requests::files::paths::still_at(*place), fs::canonical(root_).string() + "/a/c.txt");
  fs::rename(root_ / "a", root_ / "elsewhere");
  fs::create_directory_symlink(outside_, root_ / "a");
  // The item still exists, now as elsewhere/c.txt, but "a" has become a link to the outside
  // folder. An empty result keeps the old path from being shown for something else.
  EXPECT_EQ(system_requests::files::paths::still_at(*place), std::nullopt);
}

TEST_F(Paths, NormalisedPathsAndInsideLinksAreAccepted) {
  auto folder = folder_at(root_.string());
  ASSERT_TRUE(folder);
  const auto canonical = fs::canonical(root_).string();
  // Pairs of the given text and the expected relative path. In "./a//c.txt/" the dot, the doubled
  // slash and the last slash drop out, leaving "a/c.txt". The folder itself is the empty path.
  // Links keep their own names here, and items that do not exist yet are accepted so that they can
  // be created.
  const std::vector<std::pair<std::string, std::string>> cases = {{"a/../b.txt", "b.txt"},
                                                                  {"./a//c.txt/", "a/c.txt"},
                                                                  {".", ""},
                                                                  {"", ""},
                                                                  {"in_abs", "in_abs"},
                                                                  {"in_dir/c.txt", "in_dir/c.txt"},
                                                                  {"new/deeper/file.txt", "new/deeper/file.txt"}};
  for (const auto& [text, relative] : cases) {
    auto resolved = folder->resolve(text);
    ASSERT_TRUE(resolved) << text;
    EXPECT_EQ(resolved->relative, relative) << text;
  }
  // A link in the middle is replaced by its target; as the last name it is kept.
  EXPECT_EQ(folder->resolve("in_dir/c.txt")->path, canonical + "/a/c.txt");
  EXPECT_EQ(folder->resolve("in_abs")->path, canonical + "/in_abs");
  // Nothing named "new" exists, so there is no link to follow and the missing names are added to
  // the folder's path as they stand.
  EXPECT_EQ(folder->resolve("new/x")->path, canonical + "/new/x");

  // An absolute target that names the folder through another link still lies inside; climbing
  // out of it after that does not.
  fs::create_directory_symlink(root_, base_ / "via");
  fs::create_symlink(base_ / "via" / "b.txt", root_ / "in_via");
  fs::create_symlink(base_ / "via" / ".." / "outside" / "secret.txt", root_ / "out_via");
  EXPECT_EQ((*call("read", {{"path", "in_via"}, {"as", "text"}}))["text"], "bee");
  EXPECT_EQ(problem(call("read", {{"path", "out_via"}, {"as", "text"}})), "That path is outside the folder.");

  json read = *call("read", {{"path", "in_abs"}, {"as", "text"}});
  EXPECT_EQ(read["text"], "bee");
  // The text comes from the link's target, but the answer gives the path that was asked for, in
  // its normalised form.
  EXPECT_EQ(read["path"], "in_abs");
  EXPECT_EQ((*call("read", {{"path", "in_dir/c.txt"}, {"as", "text"}}))["text"], "sea");
  EXPECT_EQ((*call("read", {{"path", "a/../b.txt"}, {"as", "text"}}))["path"], "b.txt");
}

TEST_F(Paths, ALinkSwappedInAfterTheCheckLeadsNowhere) {
  const auto before = outside_state();
  // Stands in for another process: it moves the real folder away and puts a link to the outside
  // folder in its place. If the link is already there it returns, so running the hook again does
  // no harm.
  auto swap = [&] {
    std::error_code ec;
    if (fs::is_symlink(root_ / "a", ec)) return;
    fs::rename(root_ / "a", base_ / "a-away");
    fs::create_directory_symlink(outside_, root_ / "a");
  };
  for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
           {"read", {{"path", "a/secret.txt"}, {"as", "text"}}},
           {"write", {{"path", "a/secret.txt"}, {"text", "x"}, {"replace", true}}},
           {"write", {{"path", "a/new.txt"}, {"text", "x"}}},
           {"list", {{"path", "a"}}},
           {"rename", {{"path", "a/c.txt"}, {"name", "d.txt"}}}}) {
    SCOPED_TRACE(tool);
    // Undoes the swap of the round before, so that the next check again meets a real folder.
    // Removing the link leaves its target alone.
    if (fs::is_symlink(root_ / "a")) {
      fs::remove(root_ / "a");
      fs::rename(base_ / "a-away", root_ / "a");
    }
    // "a/secret.txt" does not exist inside at check time; "a/c.txt" does.
    system_requests::files::seams::after_check = swap;
    EXPECT_EQ(problem(call(tool, args)), outside);
  }
  EXPECT_EQ(outside_state(), before);
}

TEST_F(Paths, TheGrantedFolder) {
  put(root_ / "file.txt", "x");
  const auto file = (root_ / "file.txt").string();
  EXPECT_EQ(problem(call("delete", {})), "Files has no tool \"delete\".");
  // "delete" is not a tool, yet it gets the same answers as "list": the folder is checked before
  // the tool's name.
  for (const auto& tool : {"list", "delete"}) {
    EXPECT_EQ(problem(system_requests::files::tools::call(tool, json::object(), desktop_)), "folder is required.");
    EXPECT_EQ(problem(system_requests::files::tools::call(tool, {{"folder", 5}}, desktop_)), "folder must be text.");
    EXPECT_EQ(problem(system_requests::files::tools::call(tool, {{"folder", "docs/new"}}, desktop_)),
              "folder must be an absolute path.");
    EXPECT_EQ(problem(system_requests::files::tools::call(tool, {{"folder", file}}, desktop_)),
              file + " is not a folder.");
    EXPECT_EQ(problem(system_requests::files::tools::call(tool, {{"folder", file + "x"}}, desktop_)),
              "There is no folder at " + file + "x.");
  }
  // A folder named through a link is the link's target.
  fs::create_directory_symlink(root_, base_ / "granted-via");
  auto via = folder_at((base_ / "granted-via").string());
  ASSERT_TRUE(via);
  EXPECT_EQ(via->path(), fs::canonical(root_).string());
  // The whole disk granted: paths under it have one "/" between parts.
  auto disk = folder_at("/");
  ASSERT_TRUE(disk);
  // Joining "/" and "tmp/x" with another slash would give "//tmp/x". The expected value uses the
  // canonical /tmp because that folder may itself be a link.
  EXPECT_EQ(disk->resolve("tmp/x")->path, fs::canonical("/tmp").string() + "/x");
}

}  // namespace
}  // namespace files_test
