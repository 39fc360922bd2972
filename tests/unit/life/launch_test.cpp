/*
 * Checks how a start of the app settles on window, menu bar or quitting, and which files and
 * systemctl runs it leaves behind. The start tests build a Machine, a temporary app home with a
 * scripted systemctl, clock and boot time, plant files in it and call agent() or person(), which
 * both go through launch::begin_with. They then compare the decision, the recorded commands and
 * the files. A script can also act in the middle of a start through on_run, standing in for the
 * login agent's copy. Other tests call the parsing, unit text, note and marker functions directly.
 */
#include "launch/launch.hpp"
#include "launch/agent_unit.hpp"
#include "launch/notes.hpp"

#include "support/hostile_files.hpp"
#include "support/standin.hpp"
#include "unicode/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Records every systemctl run and answers from a script by verb.
struct FakeCommands : launch::Commands {
  // Filled before the answer is looked up, so runs that are scripted to fail are recorded too.
  std::vector<std::vector<std::string>> ran;
  // Keyed by the verb alone: every "show" of a start gets the same answer unless on_run changes it
  // in between.
  std::map<std::string, std::expected<std::string, std::string>> answers;
  // Called before the answer is looked up, so it can change files or answers while a start is
  // under way.
  std::function<void(const std::string&)> on_run;

  // A verb without a scripted answer succeeds with empty output, so a test scripts just the verbs
  // whose output or failure matters to it.
  std::expected<std::string, std::string> systemctl(const std::vector<std::string>& args) override {
    ran.push_back(args);
    if (on_run) on_run(args.at(0));
    auto it = answers.find(args.at(0));
    return it == answers.end() ? std::expected<std::string, std::string>("") : it->second;
  }
  std::vector<std::string> verbs() const {
    std::vector<std::string> out;
    for (const auto& a : ran) out.push_back(a.at(0));
    return out;
  }
};

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line runs. A missing parent folder makes the write fail silently, which is why tests create the
// unit's folder first.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// The placeholder keeps a missing file apart from an empty one, which reads as "".
std::string read(const fs::path& path) { return launch::read_text(path).value_or("<missing>"); }

// One computer with one app home. The members below are built in order and config and executable
// derive from home, so home has to stay first. The executable is just a path in the shape of an
// installed bundle; no file is created there.
struct Machine {
  fs::path home = testsupport::make_temp_home();
  fs::path config = home / "config";
  fs::path executable = home / "opt" / "Tovra.app" / "bin" / "tovra-desktop";
  FakeCommands commands;
  // In seconds, like the lines of the starts file.
  std::uint64_t now = 1'000'000;
  // Zero puts the boot before any marker a test writes, so markers count unless a test moves the
  // boot or ages the file.
  std::optional<std::int64_t> boot = 0;
  bool user_manager = true;
  // The callbacks capture this and read the fields when called, so a test can change the clock,
  // boot time or executable between two starts of the same Machine. The Machine must outlive the
  // System it hands out.
  launch::System system() {
    launch::System s;
    s.commands = &commands;
    s.executable = [this] { return std::optional(executable); };
    s.config_dir = [this] { return std::optional(config); };
    s.boot_time = [this] { return boot; };
    s.now = [this] { return now; };
    s.user_manager = [this] { return user_manager; };
    // Short, so that a hand-over whose copy never comes up fails quickly. The failure note gives
    // this limit in whole seconds, hence the "within 0 seconds" expected further down.
    s.wait_limit = std::chrono::milliseconds(200);
    s.poll_every = std::chrono::milliseconds(5);
    return s;
  }
  // The extra argument is the one the unit's ExecStart passes. It marks the start as the agent's,
  // which comes back as true in the second field of Begun.
  launch::Begun agent() {
    return launch::begin_with(home, "se.quellmark.tovraapp", {"tovra", "--kept-running"}, system());
  }
  launch::Begun person() { return launch::begin_with(home, "se.quellmark.tovraapp", {"tovra"}, system()); }
  fs::path unit_file() const { return config / "systemd/user/se.quellmark.tovraapp.service"; }
  std::string log() const { return read(home / "engine.log"); }
  ~Machine() { fs::remove_all(home); }
};

using launch::Begun;
using launch::Start;

// A marker of "window" or "menu-bar" wins over the settings. With no marker, or text that is
// neither, openAtLogin decides, and just the JSON value false quits: the string "false" and broken
// JSON both count as open at login. The marker's case matters, but a trailing newline does not.
TEST(LaunchDecision, AgentStartFollowsTheShowingMarkerAndOpenAtLogin) {
  struct Case {
    std::optional<std::string> showing;
    std::optional<std::string> settings;
    Start expected;
  };
  const Case cases[] = {
      {"window", std::nullopt, Start::Window},
      {"window", R"({"openAtLogin": false})", Start::Window},
      {"window\n", std::nullopt, Start::Window},
      {"menu-bar", R"({"openAtLogin": false})", Start::MenuBar},
      {std::nullopt, std::nullopt, Start::MenuBar},
      {std::nullopt, R"({"openAtLogin": true})", Start::MenuBar},
      {std::nullopt, R"({"openAtLogin": false})", Start::Quit},
      {std::nullopt, R"({"openAtLogin": "false"})", Start::MenuBar},
      {std::nullopt, "not json", Start::MenuBar},
      {"Window", R"({"openAtLogin": false})", Start::Quit},
      {"", R"({"openAtLogin": false})", Start::Quit},
  };
  // A fresh Machine for each case, because agent starts are counted in the home: at this unmoving
  // clock a shared one would quit at the fourth case.
  for (const auto& c : cases) {
    Machine m;
    if (c.showing) write(m.home / "showing", *c.showing);
    if (c.settings) write(m.home / "settings.json", *c.settings);
    EXPECT_EQ(m.agent(), (Begun{c.expected, true}))
        << c.showing.value_or("<none>") << " / " << c.settings.value_or("<none>");
    EXPECT_EQ(fs::exists(m.home / "showing"), c.showing.has_value());  // an agent start leaves it alone
    // The agent's start is already systemd's doing, so it has nothing to ask of systemctl.
    EXPECT_TRUE(m.commands.ran.empty());
  }
}

// Whatever stands in place of an app-home file (a link to what would change the decision, a FIFO,
// a device, a huge file), the agent start decides at once as without the file and keeps it aside.
TEST(LaunchDecision, AHostileFileOfTheAppHomeIsKeptAsideAndTheDefaultsUsed) {
  // Each text would change the outcome if it were read: three starts within the last two minutes
  // make the next one quit, openAtLogin false quits, and "window" shows the window. MenuBar below
  // therefore proves that the content was not used.
  const std::pair<std::string, std::string> files[] = {
      {"starts", "999990\n999991\n999992\n"},
      {"settings.json", R"({"openAtLogin": false})"},
      {"showing", "window"},
  };
  for (const auto& [name, text] : files) {
    for (const auto& hostile : testsupport::hostile_files(text)) {
      SCOPED_TRACE(name + " as " + hostile.name);
      Machine m;
      const auto elsewhere = m.home / "elsewhere";
      fs::create_directory(elsewhere);
      hostile.plant(m.home / name, elsewhere);
      // Run under a deadline, so a start blocked on opening a FIFO gives an empty result and a
      // failed test instead of a hung one.
      auto begun = testsupport::within_deadline<Begun>([&m] { return m.agent(); });
      ASSERT_TRUE(begun.has_value());
      EXPECT_EQ(*begun, (Begun{Start::MenuBar, true}));
      // symlink_status looks at the link itself, so a planted link counts as kept aside whatever
      // it points to.
      EXPECT_TRUE(fs::exists(fs::symlink_status(m.home / (name + ".bad"))));
      // The start still records itself, so starts, unlike the other two, comes back as a plain
      // file.
      if (name == "starts") {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m.home / name)));
      }
    }
  }
}

TEST(LaunchDecision, AShowingMarkerFromBeforeTheBootCountsAsAbsent) {
  Machine m;
  write(m.home / "showing", "window");
  write(m.home / "settings.json", R"({"openAtLogin": false})");
  // Access and modification time, both 1000 seconds after the epoch. With the boot at 2000 the
  // marker is older than the boot, so openAtLogin decides and the start quits.
  struct utimbuf old_times {
    1000, 1000
  };
  ASSERT_EQ(::utime((m.home / "showing").c_str(), &old_times), 0);
  m.boot = 2000;
  EXPECT_EQ(m.agent(), (Begun{Start::Quit, true}));
  m.boot = std::nullopt;  // boot time unknown: the marker counts
  EXPECT_EQ(m.agent(), (Begun{Start::Window, true}));
}

// Starts at 1000000, 1000010 and 1000020 are recorded. The one at 1000030 finds three within 120
// seconds, so it quits despite the window marker and removes the file. The next, at the same
// second, finds no history and is recorded as the first.
TEST(LaunchDecision, TheFourthAgentStartWithinTwoMinutesQuitsAndTheCountStartsAfresh) {
  Machine m;
  write(m.home / "showing", "window");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.agent(), (Begun{Start::Window, true})) << i;
    m.now += 10;
  }
  EXPECT_EQ(read(m.home / "starts"), "1000000\n1000010\n1000020\n");
  EXPECT_EQ(m.agent(), (Begun{Start::Quit, true}));
  EXPECT_FALSE(fs::exists(m.home / "starts"));
  EXPECT_NE(m.log().find("the login agent started the app too often in a short time, so it stops until the next "
                         "login or open"),
            std::string::npos);
  EXPECT_EQ(m.agent(), (Begun{Start::Window, true}));
  EXPECT_EQ(read(m.home / "starts"), "1000030\n");
}

// The window is the 120 seconds up to now: at 1000, a start at 880 is exactly 120 old and drops
// out, 881 stays, and 1001 lies in the future and is dropped. Spaces and a carriage return around
// a number are tolerated, and lines that are no number are skipped without spoiling the rest.
TEST(LaunchDecision, RecentStartsKeepOnlyTheLastTwoMinutes) {
  const std::uint64_t now = 1000;
  EXPECT_EQ(launch::recent_starts("", now), std::vector<std::uint64_t>{});
  EXPECT_EQ(launch::recent_starts("880\n881\n 999 \r\n+1000\n1001\nabc\n-5\n\n", now),
            (std::vector<std::uint64_t>{881, 999, 1000}));
  // 60 - 120 in unsigned arithmetic would wrap to a huge lower limit and drop the 5.
  EXPECT_EQ(launch::recent_starts("5\n", 60), std::vector<std::uint64_t>{5});  // the window stops at 0
  // This is 2 to the power of 64, one more than the type holds, so the line is skipped.
  EXPECT_EQ(launch::recent_starts("18446744073709551616\n", now), std::vector<std::uint64_t>{});
}

// The bound is inclusive, and one leading plus and leading zeros are accepted. 4294967296 is one
// above 0xFFFFFFFF, so it gives nothing rather than a wrapped 0.
TEST(LaunchDecision, DecimalsStayWithinTheirBound) {
  EXPECT_EQ(launch::parse_decimal("+007", 7), 7u);
  EXPECT_EQ(launch::parse_decimal("8", 7), std::nullopt);
  EXPECT_EQ(launch::parse_decimal("5", 0), std::nullopt);  // a digit above a small bound
  EXPECT_EQ(launch::parse_decimal("0", 0), 0u);
  EXPECT_EQ(launch::parse_decimal("4294967296", 0xFFFFFFFFu), std::nullopt);
  // Surrounding space is refused here, so recent_starts has to trim its lines before they are
  // parsed.
  for (const char* bad : {"", "+", "-1", " 1", "1a"}) EXPECT_EQ(launch::parse_decimal(bad, 100), std::nullopt) << bad;
}

TEST(LaunchDecision, PersonStartsOutsideABundleTouchNothing) {
  for (const char* path : {"/tmp/build/bin/tovra-desktop", "/opt/Tovra.app/tovra-desktop", "/opt/.app/bin/tovra",
                           "/opt/Tovra.app/lib/tovra-desktop", "tovra-desktop"}) {
    Machine m;
    m.executable = path;
    // A start that hands over removes this file, so its survival shows that the start never got
    // that far.
    write(m.home / "starts", "999999\n");
    EXPECT_EQ(m.person(), (Begun{Start::Window, false})) << path;
    EXPECT_TRUE(m.commands.ran.empty()) << path;
    EXPECT_TRUE(fs::exists(m.home / "starts")) << path;
    EXPECT_FALSE(fs::exists(m.unit_file())) << path;
  }
}

TEST(LaunchDecision, ACopyFromElsewhereRemovesTheUnitOfARemovedProgram) {
  Machine m;
  m.executable = "/tmp/build/bin/tovra-desktop";
  fs::create_directories(m.unit_file().parent_path());
  // Nothing is created at this path, so the program named in the unit is gone.
  const fs::path gone = m.home / "removed" / "Tovra.app" / "bin" / "tovra-desktop";
  write(m.unit_file(), launch::unit_text(gone));
  EXPECT_EQ(m.person(), (Begun{Start::Window, false}));
  ASSERT_EQ(m.commands.ran.size(), 1u);
  // The unit is disabled by name before its file is expected gone; no "show" comes first.
  EXPECT_EQ(m.commands.ran[0], (std::vector<std::string>{"disable", "se.quellmark.tovraapp.service"}));
  EXPECT_FALSE(fs::exists(m.unit_file()));
  EXPECT_NE(m.log().find("removed the login agent, whose program " + gone.string() + " is gone"), std::string::npos);

  // A unit whose program is still there belongs to that copy: left alone.
  Machine kept;
  kept.executable = "/tmp/build/bin/tovra-desktop";
  fs::create_directories(kept.unit_file().parent_path());
  const fs::path there = kept.home / "Tovra.app" / "bin" / "tovra-desktop";
  fs::create_directories(there.parent_path());
  // An empty file without an execute bit is enough: what counts is that the program exists.
  write(there, "");
  write(kept.unit_file(), launch::unit_text(there));
  EXPECT_EQ(kept.person(), (Begun{Start::Window, false}));
  EXPECT_TRUE(kept.commands.ran.empty());
  EXPECT_TRUE(fs::exists(kept.unit_file()));
}

// A main process id other than 0 means the agent's copy is running. One "show" settles it, and the
// start writes no unit even though the file is missing.
TEST(LaunchDecision, PersonStartWhileTheAgentsCopyRunsOnlyLooks) {
  Machine m;
  m.commands.answers["show"] = "MainPID=4242\nUnitFileState=enabled\n";
  EXPECT_EQ(m.person(), (Begun{Start::Window, false}));
  EXPECT_EQ(m.commands.verbs(), std::vector<std::string>{"show"});
  EXPECT_EQ(m.commands.ran[0], (std::vector<std::string>{"show", "--property=UnitFileState", "--property=MainPID",
                                                         "se.quellmark.tovraapp.service"}));
  EXPECT_FALSE(fs::exists(m.unit_file()));
}

// The commands follow from two things: a unit that is not enabled gets "enable", whether or not a
// file exists, and an enabled one gets "reenable" if its text changed and neither if it is the
// same. A process id that is no number counts as no running copy.
TEST(LaunchDecision, PersonStartHandsOverWithTheCommandsOfItsState) {
  struct Case {
    const char* name;
    std::string shown;              // the answer to "show"
    std::optional<bool> same_unit;  // an existing unit file, the same text or not
    std::vector<std::string> verbs;
  };
  const Case cases[] = {
      {"not enabled", "MainPID=0\nUnitFileState=disabled\n", std::nullopt, {"show", "show", "enable", "start"}},
      {"unknown unit", "MainPID=0\nUnitFileState=\n", false, {"show", "show", "enable", "start"}},
      {"enabled, file changed", "MainPID=0\nUnitFileState=enabled\n", false, {"show", "show", "reenable", "start"}},
      {"enabled, file unchanged", "MainPID=0\nUnitFileState=enabled\n", true, {"show", "show", "start"}},
      {"pid not a number", "MainPID=x\nUnitFileState=enabled\n", true, {"show", "show", "start"}},
  };
  for (const auto& c : cases) {
    Machine m;
    m.commands.answers["show"] = c.shown;
    if (c.same_unit) {
      fs::create_directories(m.unit_file().parent_path());
      write(m.unit_file(), *c.same_unit ? launch::unit_text(m.executable) : "[Service]\nExecStart=/old/place\n");
    }
    // A stale marker from an earlier copy. It has to be gone before "start" runs, or the wait
    // would take it for the new copy coming up.
    write(m.home / "started", "");
    write(m.home / "starts", "999999\n");
    // The agent's start follows this marker, so it must become "window" for the person who opened
    // the app to see one.
    write(m.home / "showing", "menu-bar");
    bool started_was_gone = false;
    m.commands.on_run = [&](const std::string& verb) {
      // Other verbs are ignored, so the marker is looked at exactly when the agent would be
      // started.
      if (verb != "start") return;
      started_was_gone = !fs::exists(m.home / "started");
      write(m.home / "started", "");  // the agent's copy comes up
    };
    EXPECT_EQ(m.person(), (Begun{Start::Quit, false})) << c.name;
    EXPECT_EQ(m.commands.verbs(), c.verbs) << c.name;
    EXPECT_TRUE(started_was_gone) << c.name;
    EXPECT_FALSE(fs::exists(m.home / "starts")) << c.name;
    EXPECT_EQ(read(m.home / "showing"), "window") << c.name;
    EXPECT_EQ(read(m.unit_file()), launch::unit_text(m.executable)) << c.name;
    // A hand-over that works writes no note, so engine.log is not even created.
    EXPECT_EQ(m.log(), "<missing>") << c.name;
  }
}

// After a failure the start looks at the unit once more: an enabled one is stopped, while one that
// is disabled or cannot be queried is left without a "stop". A unit file this start created is
// then removed, and disabled first if it had been enabled. Whatever went wrong, the person still
// gets a window.
TEST(LaunchDecision, AFailedHandOverIsNotedStopsTheAgentAndShowsTheWindow) {
  struct Case {
    const char* name;
    // Takes the Machine's own commands by reference, because a script may store a callback that
    // refers back to them; a copy would leave the callback changing the wrong object.
    std::function<void(FakeCommands&)> script;
    std::vector<std::string> verbs;
    std::string noted;
    bool unit_before = false;  // a unit of an earlier start (whose copy came up) stays; a fresh one goes
  };
  const Case cases[] = {
      {"copy never comes up",
       [](FakeCommands& f) { f.answers["show"] = "MainPID=0\nUnitFileState=enabled\n"; },
       {"show", "show", "reenable", "start", "show", "stop"},
       "failed to hand over to the login agent, running on its own: the copy the login agent started did not come "
       "up within 0 seconds",
       true},
      {"copy of a fresh unit never comes up",
       [](FakeCommands& f) {
         f.on_run = [&f](const std::string& verb) {
           // The state has to change midway: the first two looks see a unit that is not enabled,
           // and the look after the failed wait sees an enabled one, which leads to "stop" and
           // "disable".
           if (verb == "enable") f.answers["show"] = "MainPID=0\nUnitFileState=enabled\n";
         };
       },
       {"show", "show", "enable", "start", "show", "stop", "disable"},
       "failed to hand over to the login agent, running on its own: the copy the login agent started did not come "
       "up within 0 seconds"},
      {"enable fails, nothing loaded",
       [](FakeCommands& f) {
         f.answers["show"] = "MainPID=0\nUnitFileState=disabled\n";
         f.answers["enable"] = std::unexpected(std::string("systemctl enable x failed (exit status: 1): no"));
       },
       {"show", "show", "enable", "show"},
       "failed to hand over to the login agent, running on its own: systemctl enable x failed (exit status: 1): no"},
      {"no service manager",
       [](FakeCommands& f) {
         // A failing "show" does not end the attempt; "enable" is still tried, and its error is
         // the one noted.
         f.answers["show"] = std::unexpected(std::string("no bus"));
         f.answers["enable"] = std::unexpected(std::string("no bus"));
       },
       {"show", "show", "enable", "show"},
       "failed to hand over to the login agent, running on its own: no bus"},
      {"start and stop fail",
       [](FakeCommands& f) {
         f.answers["show"] = "MainPID=0\nUnitFileState=enabled\n";
         f.answers["start"] = std::unexpected(std::string("cannot start"));
         // The failure to stop gets a note of its own, and the start still ends with the window.
         f.answers["stop"] = std::unexpected(std::string("cannot stop"));
       },
       {"show", "show", "reenable", "start", "show", "stop"},
       "failed to stop the login agent: cannot stop",
       true},
  };
  for (const auto& c : cases) {
    Machine m;
    c.script(m.commands);
    if (c.unit_before) {
      fs::create_directories(m.unit_file().parent_path());
      write(m.unit_file(), "[Service]\nExecStart=/old/place\n");
    }
    EXPECT_EQ(m.person(), (Begun{Start::Window, false})) << c.name;
    EXPECT_EQ(m.commands.verbs(), c.verbs) << c.name;
    EXPECT_NE(m.log().find(c.noted), std::string::npos) << c.name << ": " << m.log();
    // Checks existence alone, since the older unit's text may have been replaced before the
    // failure.
    EXPECT_EQ(fs::exists(m.unit_file()), c.unit_before) << c.name;
  }
}

// Without a user manager no unit can run: none is written, no systemctl runs, the copy runs on its
// own, and engine.log says so once, not at every start; again once the manager came and went.
TEST(LaunchDecision, WithoutAUserManagerNothingIsWrittenAndThatIsNotedOnce) {
  Machine m;
  m.user_manager = false;
  const std::string said = "this computer runs no systemd user manager for you";
  // Counts over the whole log, which notes are appended to, so the later total of 2 includes the
  // first note.
  auto count = [&m, &said] {
    const auto log = m.log();
    std::size_t n = 0;
    for (auto at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
    return n;
  };
  for (int start = 0; start < 3; ++start) {
    EXPECT_EQ(m.person(), (Begun{Start::Window, false})) << start;
    EXPECT_TRUE(m.commands.ran.empty()) << start;
    EXPECT_FALSE(fs::exists(m.unit_file())) << start;
    EXPECT_FALSE(fs::exists(m.home / "showing")) << start;
  }
  EXPECT_EQ(count(), 1u) << m.log();
  // Having no manager is a state of its own, not a failed hand-over, and must not be noted as one.
  EXPECT_EQ(m.log().find("failed to hand over"), std::string::npos) << m.log();

  m.user_manager = true;
  // With a running copy this start merely looks, which is enough for the next absence of the
  // manager to be noted again.
  m.commands.answers["show"] = "MainPID=4242\nUnitFileState=enabled\n";
  EXPECT_EQ(m.person(), (Begun{Start::Window, false}));
  m.user_manager = false;
  EXPECT_EQ(m.person(), (Begun{Start::Window, false}));
  EXPECT_EQ(count(), 2u) << m.log();
}

TEST(LaunchDecision, TheUnitFileEscapesTheExecutablePathForSystemd) {
  struct Case {
    std::string path;
    std::string argument;
  };
  // A percent sign is doubled because systemd expands specifiers. A path with a double quote,
  // backslash or control character goes through /bin/sh as an argument instead; there a dollar
  // sign is doubled as well, since systemd expands variables in arguments. "$$0" reaches the shell
  // as "$0", which is the path following the script. The byte 0xFF is not valid UTF-8 and becomes
  // the replacement character EF BF BD.
  const Case cases[] = {
      {"/opt/Tovra.app/bin/tovra", R"("/opt/Tovra.app/bin/tovra" --kept-running)"},
      {"/home/a b/100% $HOME/x", R"("/home/a b/100%% $HOME/x" --kept-running)"},
      {"/home/a b/My \"Apps\"/100% $HOME/x",
       R"(/bin/sh -c 'exec "$$0" --kept-running' "/home/a b/My \"Apps\"/100%% $$HOME/x")"},
      {"/o\\p/it's/t\tx", R"(/bin/sh -c 'exec "$$0" --kept-running' "/o\\p/it's/t\x09x")"},
      {std::string("/bad/\xff/x"), "\"/bad/\xEF\xBF\xBD/x\" --kept-running"},
  };
  for (const auto& c : cases) {
    const auto text = launch::unit_text(c.path);
    // The newlines on both sides make this match the whole line, so nothing can trail the
    // argument.
    EXPECT_NE(text.find("\nExecStart=" + c.argument + "\n"), std::string::npos) << text;
    // The unit is skipped once its program is gone, and says which program that is.
    EXPECT_NE(text.find("\nExecCondition=/usr/bin/test -x "), std::string::npos) << text;
    // Reading the program back must undo the escaping, as a start from elsewhere uses it to tell
    // whether a unit's program is gone. The expected path is decoded too, because an invalid byte
    // cannot be recovered.
    EXPECT_EQ(launch::unit_program(text), fs::path(unicode::decode_lossy(c.path))) << text;
  }
  // The program is taken from ExecCondition; ExecStart alone gives none.
  EXPECT_EQ(launch::unit_program("[Service]\nExecStart=\"/opt/x\" --kept-running\n"), std::nullopt);
  // A stray quote voids the line. Reading it as "/a" would name a wrong program, and a unit whose
  // program seems gone gets removed.
  EXPECT_EQ(launch::unit_program("[Service]\nExecCondition=/usr/bin/test -x \"/a\"b\"\n"), std::nullopt);
  const auto text = launch::unit_text("/opt/Tovra.app/bin/tovra");
  // Under on-failure systemd does not restart a copy that exits cleanly, so quitting the app
  // lasts.
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos);
  // A start that found a copy not answering has told the person so: it is not started again.
  EXPECT_NE(text.find("\nRestartPreventExitStatus=75\n"), std::string::npos);
  // This is the target that "enable" links the unit to, which is what makes it start at login.
  EXPECT_NE(text.find("\nWantedBy=graphical-session.target\n"), std::string::npos);
  // The unit's stop ends the app's own processes (the engine, WebKit's) with it; what the app opens
  // for the person leaves the unit's group through a scope of its own (platform/app_scope).
  EXPECT_EQ(text.find("KillMode="), std::string::npos);
}

TEST(LaunchNotes, NotesAreStampedLinesAndFailuresGoToStandardError) {
  Machine m;
  launch::note(m.home, "first");
  // A line break inside a note becomes a space, so one note stays one line of the log.
  launch::note(m.home, "sec\nond");
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z first\n\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z sec ond\n)");
  EXPECT_TRUE(std::regex_match(m.log(), line)) << m.log();

  testing::internal::CaptureStderr();
  // The folder does not exist, so the log cannot be opened, and the words go to standard error
  // along with the reason.
  launch::note(m.home / "missing", "lost words");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lost words (and failed to write the log: No such file or directory)\n");
}

TEST(LaunchNotes, MarkersAreWrittenAndRemoved) {
  Machine m;
  launch::save_showing(m.home, true);
  EXPECT_EQ(read(m.home / "showing"), "menu-bar");
  // "window" is shorter than "menu-bar", so the old text must be cut off: overwriting in place
  // would leave "windowar".
  launch::save_showing(m.home, false);
  EXPECT_EQ(read(m.home / "showing"), "window");
  launch::forget(m.home, "showing");
  launch::forget(m.home, "showing");  // already gone: no note
  EXPECT_FALSE(fs::exists(m.home / "showing"));
  // A folder with something in it cannot be removed like a file, which forces the failure that
  // forget has to note.
  fs::create_directories(m.home / "starts" / "inside");
  launch::forget(m.home, "starts");
  EXPECT_NE(m.log().find("failed to remove starts: "), std::string::npos);

  // The second argument says whether the agent started this copy. A person's copy leaves no
  // marker, because nobody waits for it.
  launch::Life by_person(m.home, false);
  by_person.started();
  EXPECT_FALSE(fs::exists(m.home / "started"));
  launch::Life by_agent(m.home, true);
  write(m.home / "started", "stale");
  by_agent.started();
  // The old text is emptied: a waiting start goes by the file being there, not by what it holds.
  EXPECT_EQ(read(m.home / "started"), "");
}

}  // namespace
