// What a local program can leave in place of engine.log or the login unit: the log takes no note
// through it and the start is never held by it.
#include "launch/agent_unit.hpp"
#include "launch/launch.hpp"
#include "launch/notes.hpp"
#include "support/hostile_files.hpp"
#include "support/standin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

using Folder = testsupport::PlantedHome;

std::uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Each hostile engine.log, and a FIFO that a reader holds open: a note goes to standard error at
// once instead, except to a plain file, however large.
TEST(LaunchNotes, AHostileLogTakesNoNoteAndHoldsNoThread) {
  auto hostile = testsupport::hostile_files("old\n");
  hostile.push_back({"fifo with a reader", [](const fs::path& path, const fs::path&) {
                       ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                       // Left open for the test's life: a writer that waits for none gets through.
                       ASSERT_GE(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
                     }});
  for (const auto& file : hostile) {
    SCOPED_TRACE(file.name);
    Folder folder;
    const auto log = folder.folder / "engine.log";
    file.plant(log, folder.elsewhere);
    const bool plain = fs::is_regular_file(fs::symlink_status(log));
    const auto before = size_of(log);
    testing::internal::CaptureStderr();
    const auto noted = testsupport::within_deadline<bool>([&] {
      launch::note(folder.folder, "a note");
      return true;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(noted.has_value()) << "the note waited on the log";
    if (plain) {
      EXPECT_EQ(said, "");
      EXPECT_GT(size_of(log), before);
    } else {
      EXPECT_TRUE(said.starts_with("a note (and failed to write the log: ")) << said;
    }
  }
  // A link's target is never written through.
  Folder folder;
  std::ofstream(folder.elsewhere / "target") << "kept";
  fs::create_symlink(folder.elsewhere / "target", folder.folder / "engine.log");
  testing::internal::CaptureStderr();
  launch::note(folder.folder, "a note");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(launch::read_text(folder.elsewhere / "target"), "kept");
}

struct Commands : launch::Commands {
  std::function<void(const std::string&)> on_run;
  std::expected<std::string, std::string> systemctl(const std::vector<std::string>& args) override {
    if (on_run) on_run(args.at(0));
    if (args.at(0) == "show") return std::string("MainPID=0\nUnitFileState=enabled\n");
    return std::string();
  }
};

// A person's start reads the login unit to know whether to write it: a hostile file there never
// holds the start, and is never written through.
TEST(LaunchDecision, AHostileUnitFileNeverHoldsTheStart) {
  for (const auto& file : testsupport::hostile_files("[Service]\n")) {
    SCOPED_TRACE(file.name);
    Folder folder;
    const auto config = folder.folder / "config";
    const auto unit = config / "systemd/user/se.quellmark.tovraapp.service";
    fs::create_directories(unit.parent_path());
    file.plant(unit, folder.elsewhere);
    Commands commands;
    commands.on_run = [&](const std::string& verb) {
      if (verb == "start") std::ofstream(folder.folder / "started");
    };
    launch::System system;
    system.commands = &commands;
    system.executable = [&] { return std::optional(folder.folder / "opt" / "Tovra.app" / "bin" / "tovra-desktop"); };
    system.config_dir = [&] { return std::optional(config); };
    system.boot_time = [] { return std::optional<std::int64_t>(0); };
    system.now = [] { return std::uint64_t{1'000'000}; };
    system.wait_limit = std::chrono::milliseconds(200);
    system.poll_every = std::chrono::milliseconds(5);
    auto begun = testsupport::within_deadline<launch::Begun>(
        [&] { return launch::begin_with(folder.folder, "se.quellmark.tovraapp", {"tovra"}, system); });
    ASSERT_TRUE(begun.has_value()) << "the start waited on the unit file";
    const auto status = fs::symlink_status(unit);
    if (fs::is_regular_file(status)) {
      // A plain file too large to read is written anew, and the start hands over.
      EXPECT_EQ(begun->start, launch::Start::Quit);
      EXPECT_EQ(launch::read_text(unit), launch::unit_text(*system.executable()));
    } else {
      EXPECT_EQ(begun->start, launch::Start::Window);
    }
    if (fs::exists(folder.elsewhere / unit.filename())) {
      EXPECT_EQ(launch::read_text(folder.elsewhere / unit.filename()), "[Service]\n");
    }
  }
}

}  // namespace
