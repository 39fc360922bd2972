// Every writer of the shell under a file-size limit: the write past it fails as on a full disk,
// the writer says so, leaves no temporary file or piece of the new text, and what was there stays.
#include "atomic_file/atomic_file.hpp"
#include "capture/rules.hpp"
#include "home_files/home_files.hpp"
#include "launch/notes.hpp"
#include "support/file_size_limit.hpp"
#include "support/file_text.hpp"
#include "system/opening.hpp"
#include "system/stores/take_back.hpp"
#include "window_state/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Small files fit below this size, while the fixture's large text is twice as long, 131072 bytes,
// so writing it whole must cross the limit.
constexpr rlim_t limit = 64 * 1024;

using testsupport::file_text;

// What is in the folder besides `expected`, by name; "" when nothing.
std::string others_in(const fs::path& folder, std::initializer_list<std::string> expected) {
  // The stray names are joined into one text, so a failed check can say which files were left.
  std::string others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others += name + " ";
  }
  return others;
}

// Opens nothing, and tells whether it was asked to.
struct NoLauncher : system_requests::opening::Launcher {
  using Launched = system_requests::opening::Launched;
  bool used = false;
  // Every way of launching ends here: the flag is set first, then an empty Launched is returned,
  // which counts as success, so an error from open_copy cannot come from the launcher.
  Launched asked() { return used = true, Launched(); }
  Launched show_item(const fs::path&) override { return asked(); }
  Launched open_app(const std::string&) override { return asked(); }
  Launched open_uri(const std::string&) override { return asked(); }
  Launched open_file(const fs::path&, const std::optional<std::string>&) override { return asked(); }
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be an array that can be
    // changed.
    char pattern[] = "/tmp/tovra-full-XXXXXX";
    folder = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder); }
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  fs::path folder;
  const std::string large = std::string(2 * limit, 'x');
};

TEST_F(FullDisk, EveryWriterFailsAndLeavesWhatWasThere) {
  // All starting files are written before the limit applies; large.pdf alone is bigger than it
  // allows.
  put("file", "old");
  put("showing", "window");
  put("engine.log", "a line\n");
  put("take-back-calendar.json", R"({"owed":[{"uid":"a"}]})");
  put("shot.png", "old picture");
  put("report.pdf", "the report");
  put("large.pdf", large);
  // Checks made under the limit are gathered as text and returned, and the test compares that text
  // once the call is over.
  const std::string said = testsupport::under_file_size_limit(limit, [&]() -> std::string {
    std::string wrong;
    auto expect = [&](bool held, const std::string& what) {
      // Each text states what should hold, so the result lists the statements that did not, and an
      // empty result means that all held.
      if (!held) wrong += what + "; ";
    };
    for (auto temporary : {atomic_file::Temporary::fixed, atomic_file::Temporary::unique}) {
      auto replaced = atomic_file::replace(folder / "file", large, {.temporary = temporary});
      expect(!replaced && replaced.error() == EFBIG, "atomic_file::replace failed with EFBIG");
    }
    expect(file_text(folder / "file") == "old", "atomic_file::replace kept the old file");

    auto written = launch::write_text(folder / "showing", large);
    expect(!written && written.error() == std::strerror(EFBIG), "launch::write_text said File too large");
    expect(file_text(folder / "showing") == "window", "launch::write_text kept the old marker");

    // Appending works on the file itself, with no temporary copy to throw away. After the 7 bytes
    // already there, 65529 more fit below the limit, so a part can land before the write fails and
    // has to be cut off again.
    auto appended = home_files::append(folder / "engine.log", large);
    expect(!appended && appended.error() == EFBIG, "home_files::append failed with EFBIG");
    expect(file_text(folder / "engine.log") == "a line\n", "home_files::append took back the part it wrote");

    const system_requests::stores::TakeBack owed(folder / "take-back-calendar.json");
    auto kept = owed.keep({json{{"uid", large}}});
    expect(!kept && kept.error().find("could not be written: File too large") != std::string::npos,
           "TakeBack::keep said so: " + (kept ? std::string() : kept.error()));
    expect(file_text(folder / "take-back-calendar.json") == R"({"owed":[{"uid":"a"}]})",
           "TakeBack::keep kept the old list");

    auto shot = capture::write_file((folder / "shot.png").string(), large);
    // Only the ending is compared, because this writer puts the file's path in front of the
    // reason.
    expect(!shot && shot.error().ends_with(": File too large"), "capture::write_file said so");
    expect(file_text(folder / "shot.png") == "old picture", "capture::write_file kept the old picture");

    auto store = window_state::WindowStore::open(folder);
    // This first write has to succeed: it creates the window.json that the failed write must then
    // leave as it was.
    expect(store->flush().has_value(), "a small window state is written");
    const std::string before = file_text(folder / "window.json");
    auto state = window_state::read_shell_state(json{{"shared", {{"text", large}}}});
    auto stored = store->set_shell(*state);
    expect(!stored && stored.error() == "File too large", "the window state's write said File too large");
    expect(file_text(folder / "window.json") == before, "window.json kept its last state");
    // After the failure memory and disk differ on purpose: the file has the old state and the
    // store the new one, so a later write can still save it.
    expect(store->shell().value() == *state, "the new state is kept in memory for the next write");

    // A private copy to open: the earlier copy stays and nothing is opened.
    NoLauncher launcher;
    const auto copies = folder / "copies";
    // Built from the same prefix, source and folder as the call below, this is the path where the
    // copy of report.pdf is expected.
    const auto copy = system_requests::opening::temporary_path("att", folder / "report.pdf", copies);
    auto small = system_requests::opening::open_copy(launcher, folder / "report.pdf", "att", std::nullopt, copies);
    expect(small.has_value() && file_text(copy) == "the report", "a small copy is made and opened");
    // Opening the small copy has set the flag, so it is cleared to show only what the large one
    // does.
    launcher.used = false;
    auto opened = system_requests::opening::open_copy(launcher, folder / "large.pdf", "att", std::nullopt, copies);
    expect(!opened && opened.error() == "The file could not be copied to open it: File too large",
           "open_copy said so: " + (opened ? std::string() : opened.error()));
    expect(!launcher.used, "open_copy opened nothing");
    expect(file_text(copy) == "the report", "open_copy kept the earlier copy");
    const std::string left_copies = others_in(copy.parent_path(), {copy.filename()});
    expect(left_copies.empty(), "open_copy left no temporary file: " + left_copies);

    // The list names the files put there at the start, plus window.json from the store and the
    // copies folder from open_copy. A new step that leaves a file here must add its name.
    const std::string left = others_in(folder, {"file", "showing", "engine.log", "take-back-calendar.json", "shot.png",
                                                "window.json", "report.pdf", "large.pdf", "copies"});
    expect(left.empty(), "no temporary file is left: " + left);
    return wrong;
  });
  EXPECT_EQ(said, "");
}

}  // namespace
