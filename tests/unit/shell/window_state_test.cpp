#include "support/file_text.hpp"
#include "window_state/first_look.hpp"
#include "window_state/json_form.hpp"
#include "window_state/store.hpp"
#include "window_state/theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace window_state;
using nlohmann::json;

namespace {

struct Home {
  fs::path path;
  Home() {
    std::string name = "/tmp/tsw-XXXXXX";
    path = ::mkdtemp(name.data());
  }
  ~Home() { fs::remove_all(path); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const { return testsupport::file_text(path / name); }
};

const std::string blank_file =
    "{\n"
    "  \"openLinks\": {},\n"
    "  \"lastLinks\": {},\n"
    "  \"layout\": null,\n"
    "  \"hiddenBlocks\": {},\n"
    "  \"shared\": {},\n"
    "  \"setAside\": {},\n"
    "  \"appearance\": null,\n"
    "  \"bounds\": null\n"
    "}";

}  // namespace

TEST(WindowStore, NoFileGivesTheBlankStateAndWritesTenLines) {
  Home home;
  auto store = WindowStore::open(home.path);
  EXPECT_EQ(store->shell().value(), ShellState{});
  EXPECT_EQ(store->bounds().value(), std::nullopt);
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(home.read("window.json"), blank_file);
  EXPECT_FALSE(fs::exists(home.path / "window.json.tmp"));
  EXPECT_FALSE(fs::exists(home.path / "window.json.bad"));
}

TEST(WindowStore, InvalidFilesGiveTheBlankStateAndAreKeptAsideAtTheFirstWrite) {
  const char* bad_files[] = {
      "[1, 2]",
      "{\"layout\": \"a\"",
      "{\"shared\": 5}",
      "{\"layout\": \"a\"} trailing",
      "{\"layout\": \"a\", \"layout\": \"b\"}",
      "{\"bounds\": {\"x\": 1, \"y\": 2, \"width\": 3}}",
      "{\"bounds\": {\"x\": 1, \"x\": 1, \"y\": 2, \"width\": 3, \"height\": 4}}",
      "{\"bounds\": [1, 2, 3]}",
      "{\"bounds\": [900, 600]}",
      "{\"bounds\": {\"x\": 1, \"width\": 3, \"height\": 4}}",
      "{\"bounds\": {\"width\": 3}}",
      "{\"hiddenBlocks\": {\"a\": 1}}",
      "{\"openLinks\": null}",
      "{\"appearance\": 3}",
      "{\"layout\": \"\xff\"}",
  };
  std::vector<std::string> texts(std::begin(bad_files), std::end(bad_files));
  texts.push_back(std::string("{\"layout\": \"a\"}\0\0", 18));
  texts.push_back("{\"shared\": {\"textSize\": 1e400}}");
  texts.push_back("{\"shared\": {\"deep\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}}");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    Home home;
    home.write("window.json", text);
    auto store = WindowStore::open(home.path);
    EXPECT_EQ(store->shell().value(), ShellState{});
    EXPECT_EQ(home.read("window.json"), text) << "nothing is repaired before the next write";
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(home.read("window.json.bad"), text);
    EXPECT_EQ(home.read("window.json"), blank_file);
    // Only the file that was unreadable at start is kept aside, once.
    home.write("window.json.bad", "older");
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(home.read("window.json.bad"), "older");
  }
}

// A file the start does not read, or cannot read as a window state, is kept aside with a note
// naming why in plain words, as every kept-aside file of the app home is.
TEST(WindowStore, AFileKeptAsideIsSaidWithWhy) {
  struct Case {
    std::string name;
    std::function<void(const Home&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"over the read limit",
       [](const Home& home) {
         home.write("window.json", "{}");
         fs::resize_file(home.path / "window.json", (std::size_t{64} << 20) + 1);
       },
       "(larger than the 67108864 bytes a start reads)"},
      {"cut short", [](const Home& home) { home.write("window.json", "{\"layout\": \"a\""); },
       "(the JSON ends before it is whole)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    c.make(home);
    const auto size = fs::file_size(home.path / "window.json");
    auto store = WindowStore::open(home.path);
    EXPECT_EQ(store->shell().value(), ShellState{});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->flush());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::file_size(home.path / "window.json.bad"), size);
    EXPECT_EQ(home.read("window.json"), blank_file);
    EXPECT_NE(said.find((home.path / "window.json").string() + " could not be read " + c.why +
                        ", so it was kept aside and the defaults are used\n"),
              std::string::npos)
        << said;
    // Said once, when it is kept aside.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(WindowStore, LinksPlantedInTheHomeAreNeverFollowed) {
  Home home, outside;
  outside.write("target", "outside");
  // A link at the temporary file: the write is refused and the file it points at stays.
  fs::create_symlink(outside.path / "target", home.path / "window.json.tmp");
  auto store = WindowStore::open(home.path);
  auto written = store->flush();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "window.json.tmp is in the way and is not a plain file");
  EXPECT_EQ(outside.read("target"), "outside");
  EXPECT_FALSE(fs::exists(home.path / "window.json"));

  // A plain temporary file left by an earlier failed write is simply replaced.
  fs::remove(home.path / "window.json.tmp");
  home.write("window.json.tmp", "left over");
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(home.read("window.json"), blank_file);

  // A link at window.json itself is not read through, and is what gets kept aside.
  Home linked;
  outside.write("state.json", "{\"layout\": \"theirs\"}");
  fs::create_symlink(outside.path / "state.json", linked.path / "window.json");
  auto from_link = WindowStore::open(linked.path);
  EXPECT_EQ(from_link->shell().value(), ShellState{});
  ASSERT_TRUE(from_link->flush());
  EXPECT_TRUE(fs::is_symlink(linked.path / "window.json.bad"));
  EXPECT_EQ(linked.read("window.json"), blank_file);
  EXPECT_EQ(outside.read("state.json"), "{\"layout\": \"theirs\"}");
}

TEST(WindowStore, ReadsMembersInAnyOrderAndDropsOtherNames) {
  Home home;
  home.write("window.json", R"({
    "bounds": [10, 20.5, 800, 600],
    "extra": {"kept": false},
    "theme": null,
    "starting": {"view": "x"},
    "shared": {"b": 1, "a": -2, "textSize": 1.15},
    "layout": "home",
    "appearance": "light",
    "hiddenBlocks": {"z": true, "y": false}
  }  )");
  auto store = WindowStore::open(home.path);
  const ShellState state = store->shell().value();
  EXPECT_EQ(state.layout, "home");
  EXPECT_EQ(state.appearance, "light");
  EXPECT_FALSE(state.theme.has_value());
  EXPECT_EQ(state.starting, R"({"view":"x"})");
  EXPECT_EQ(store->bounds().value(), (Bounds{10, 20.5, 800, 600}));
  EXPECT_DOUBLE_EQ(store->text_size(), 1.15);
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(home.read("window.json"),
            "{\n"
            "  \"openLinks\": {},\n"
            "  \"lastLinks\": {},\n"
            "  \"layout\": \"home\",\n"
            "  \"hiddenBlocks\": {\n"
            "    \"y\": false,\n"
            "    \"z\": true\n"
            "  },\n"
            "  \"shared\": {\n"
            "    \"a\": -2,\n"
            "    \"b\": 1,\n"
            "    \"textSize\": 1.15\n"
            "  },\n"
            "  \"setAside\": {},\n"
            "  \"appearance\": \"light\",\n"
            "  \"starting\": {\n"
            "    \"view\": \"x\"\n"
            "  },\n"
            "  \"bounds\": {\n"
            "    \"x\": 10.0,\n"
            "    \"y\": 20.5,\n"
            "    \"width\": 800.0,\n"
            "    \"height\": 600.0\n"
            "  }\n"
            "}");
}

// Where the display server tells no position (Wayland) only the size is kept: no x and y at all,
// rather than numbers that mean nothing.
TEST(WindowStore, ASizeWithoutAPlaceIsReadAndWrittenWithoutXAndY) {
  Home home;
  home.write("window.json", R"({"layout": "home", "bounds": {"height": 600, "width": 900}})");
  auto store = WindowStore::open(home.path);
  EXPECT_EQ(store->shell().value().layout, "home");
  EXPECT_EQ(store->bounds().value(), (Bounds{0, 0, 900, 600, false}));
  ASSERT_TRUE(store->set_bounds({26, 23, 700, 500, false}));
  EXPECT_EQ(store->bounds().value(), (Bounds{0, 0, 700, 500, false}));
  ASSERT_TRUE(store->flush());
  const std::string written = home.read("window.json");
  EXPECT_TRUE(
      written.ends_with("  \"bounds\": {\n"
                        "    \"width\": 700.0,\n"
                        "    \"height\": 500.0\n"
                        "  }\n"
                        "}"))
      << written;
  EXPECT_EQ(WindowStore::open(home.path)->bounds().value(), (Bounds{0, 0, 700, 500, false}));
}

TEST(WindowStore, PageStateWritesAtOnceAndKeepsBounds) {
  Home home;
  auto store = WindowStore::open(home.path);
  ASSERT_TRUE(store->set_bounds({1, 2, 300, 400}));
  auto state = read_shell_state(json::parse(R"({"shared": {"b": "\u0001\"\\é", "a": [1.5, {"d": 1, "c": 2}]},
                                                  "theme": {"k": 1}, "bounds": "ignored", "other": 1})"));
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(store->set_shell(*state));
  const std::string text = home.read("window.json");
  EXPECT_NE(text.find("\"a\": [\n      1.5,\n      {\n        \"c\": 2,\n        \"d\": 1\n      }\n    ],\n    \"b\": "
                      "\"\\u0001\\\"\\\\é\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"theme\": {\n    \"k\": 1\n  },\n  \"bounds\": {\n    \"x\": 1.0"), std::string::npos) << text;
  // Read back, it is the same state.
  auto again = WindowStore::open(home.path);
  EXPECT_EQ(again->shell().value(), *state);
}

TEST(WindowStore, PageStateOfTheWrongShapeIsRefused) {
  for (const char* text : {R"([])", R"({"shared": 1})", R"({"hiddenBlocks": {"a": "yes"}})", R"({"layout": 2})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_shell_state(json::parse(text)));
  }
}

TEST(WindowStore, BoundsWithoutAPositiveSizeAreIgnored) {
  Home home;
  auto store = WindowStore::open(home.path);
  ASSERT_TRUE(store->set_bounds({5, 5, 640, 420}));
  for (Bounds b : {Bounds{1, 1, 0, 100}, Bounds{1, 1, 100, -3}, Bounds{1, 1, std::nan(""), 100}})
    EXPECT_TRUE(store->set_bounds(b));
  EXPECT_EQ(store->bounds().value(), (Bounds{5, 5, 640, 420}));
}

TEST(WindowStore, AFailedWriteKeepsTheOldFileAndTheNewState) {
  Home home;
  auto store = WindowStore::open(home.path);
  ASSERT_TRUE(store->flush());
  fs::create_directory(home.path / "window.json.tmp");  // the temporary file cannot be made
  ShellState state;
  state.layout = "new";
  auto written = store->set_shell(state);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "window.json.tmp is in the way and is not a plain file");
  EXPECT_EQ(home.read("window.json"), blank_file);
  EXPECT_EQ(store->shell().value().layout, "new");
  fs::remove(home.path / "window.json.tmp");
  ASSERT_TRUE(store->flush());
  EXPECT_NE(home.read("window.json").find("\"layout\": \"new\""), std::string::npos);
}

// A state whose file the next start would refuse to read (past the reader's 64 MiB) is not written:
// the caller hears why, and the file keeps the last state that fits.
TEST(WindowStore, AStateTooLargeToReadBackIsNotWritten) {
  Home home;
  auto store = WindowStore::open(home.path);
  ASSERT_TRUE(store->set_shell(read_shell_state(json{{"layout", "fits"}}).value()));
  const std::string before = home.read("window.json");
  // Deep arrays take little room written compactly and much pretty printed.
  json deep = json::array();
  for (int level = 0; level < 400; ++level) deep = json::array({deep});
  json shared = json::object();
  for (int i = 0; i < 240; ++i) shared["k" + std::to_string(i)] = deep;
  auto state = read_shell_state(json{{"shared", shared}});
  ASSERT_TRUE(state);
  ASSERT_LT(state->size(), std::size_t{1} << 20);
  auto written = store->set_shell(*state);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("the window state is too large to keep (")) << written.error();
  EXPECT_EQ(home.read("window.json"), before);
  EXPECT_FALSE(fs::exists(home.path / "window.json.tmp"));
}

TEST(WindowStore, APoisonedLockFailsEveryOperationAndTextSizeFallsBack) {
  Home home;
  home.write("window.json", R"({"shared": {"textSize": 2}})");
  auto store = WindowStore::open(home.path);
  EXPECT_EQ(store->text_size(), 2);
  store->poison_for_test();
  EXPECT_EQ(store->shell().error(), core::poisoned_lock);
  EXPECT_EQ(store->set_shell({}).error(), core::poisoned_lock);
  EXPECT_EQ(store->bounds().error(), core::poisoned_lock);
  EXPECT_EQ(store->set_bounds({1, 1, 1, 1}).error(), core::poisoned_lock);
  EXPECT_EQ(store->flush().error(), core::poisoned_lock);
  EXPECT_EQ(store->text_size(), 1);
}

// From the page's writes and from the file alike.
TEST(TextSize, OnlyTheKnownSizesCount) {
  struct Case {
    json shared;
    double size;
  };
  const Case cases[] = {
      {json::object(), 1},         {{{"textSize", 1.15}}, 1.15}, {{{"textSize", 1.1}}, 1},
      {{{"textSize", "1.25"}}, 1}, {{{"textSize", 2}}, 2},       {{{"textSize", 0.75}}, 0.75},
      {{{"textSize", 3}}, 1},      {{{"textSize", 0}}, 1},       {{{"textSize", nullptr}}, 1},
  };
  for (const auto& c : cases) {
    const json state = {{"shared", c.shared}};
    EXPECT_EQ(read_shell_state(state).value().look.text_size, c.size) << c.shared;
    EXPECT_EQ(read_window_file(state.dump()).value().shell.look.text_size, c.size) << c.shared;
  }
  // The last of a key given twice counts, as it is the one kept.
  EXPECT_EQ(read_window_file(R"({"shared": {"textSize": 2, "textSize": 1.5}})").value().shell.look.text_size, 1.5);
  EXPECT_EQ(read_window_file(R"({"shared": {"textSize": 2, "textSize": "x"}})").value().shell.look.text_size, 1);
}

TEST(HexColor, ReadsShortAndLongFormsOnly) {
  EXPECT_EQ(hex_color("#abc"), (Rgb{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(hex_color("#ABCDEF"), (Rgb{0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(hex_color("#0F1012"), (Rgb{0x0F, 0x10, 0x12}));
  for (const char* bad : {"#abcd", "abc", "#ggg", "#12345", "#ab\xc3\xa9", "#", "", "#+1+2+3", "# 12345"})
    EXPECT_EQ(hex_color(bad), std::nullopt) << bad;
}

TEST(Background, FollowsTheRuleForStoredThemesAndAppearance) {
  const json follows_dark = {{"shown", {{"appearance", "dark"}, {"colors", {{"background", "#112233"}}}}},
                             {"followsSystem", true}};
  json fixed = follows_dark;
  fixed["followsSystem"] = false;
  const json as_arrays = json::array({json::array({"dark", json::array({"#112233"})}), true});
  json no_follows = follows_dark;
  no_follows.erase("followsSystem");
  json no_colors = follows_dark;
  no_colors["shown"].erase("colors");

  const Rgba stored{0x11, 0x22, 0x33, 255};
  struct Case {
    const char* what;
    std::optional<json> theme;
    std::optional<std::string> appearance_member;
    const char* system;
    std::optional<Rgba> expected;
  };
  const Case cases[] = {
      {"follows system, shown dark, system dark", follows_dark, std::nullopt, "dark", stored},
      {"follows system, shown dark, system light", follows_dark, std::nullopt, "light", LIGHT_DEFAULT},
      {"follows system, system light, appearance dark", follows_dark, "dark", "light", std::nullopt},
      {"fixed theme, system light", fixed, std::nullopt, "light", stored},
      {"record as arrays", as_arrays, std::nullopt, "dark", stored},
      {"no followsSystem", no_follows, std::nullopt, "dark", std::nullopt},
      {"no colors", no_colors, std::nullopt, "dark", std::nullopt},
      {"nothing stored, system light", std::nullopt, std::nullopt, "light", LIGHT_DEFAULT},
      {"nothing stored, system dark", std::nullopt, std::nullopt, "dark", std::nullopt},
      {"appearance light, system dark", std::nullopt, "light", "dark", LIGHT_DEFAULT},
      {"appearance dark, system light", std::nullopt, "dark", "light", std::nullopt},
      {"appearance Light (case matters), system dark", std::nullopt, "Light", "dark", std::nullopt},
  };
  for (const auto& c : cases) {
    json state = json::object();
    if (c.theme) state["theme"] = *c.theme;
    if (c.appearance_member) state["appearance"] = *c.appearance_member;
    EXPECT_EQ(window_background(read_shell_state(state).value().look, c.system), c.expected) << c.what;
    EXPECT_EQ(window_background(read_window_file(state.dump()).value().shell.look, c.system), c.expected) << c.what;
  }
  EXPECT_EQ(window_background(std::nullopt, "dark"), std::nullopt) << "no state at all, system dark";
  EXPECT_EQ(window_background(std::nullopt, "light"), LIGHT_DEFAULT) << "no state at all, system light";
}

// Once the page shows an appearance, the window under it takes the stored theme's background
// where that theme was shown in the same appearance, else the appearance's default.
TEST(Background, UnderAShownAppearanceTheStoredThemeCountsOnlyWhereItWasShownSo) {
  auto theme = [](const char* shown_in, bool follows) {
    return json{{"shown", {{"appearance", shown_in}, {"colors", {{"background", "#112233"}}}}},
                {"followsSystem", follows}};
  };
  const Rgba stored{0x11, 0x22, 0x33, 255};
  struct Case {
    const char* what;
    std::optional<json> theme;
    const char* shown;
    std::optional<Rgba> expected;
  };
  const Case cases[] = {
      {"shown dark, dark now", theme("dark", true), "dark", stored},
      {"shown dark and fixed, light now", theme("dark", false), "light", LIGHT_DEFAULT},
      {"shown light, light now", theme("light", false), "light", stored},
      {"shown light, dark now", theme("light", true), "dark", std::nullopt},
      {"no theme, light", std::nullopt, "light", LIGHT_DEFAULT},
      {"no theme, dark", std::nullopt, "dark", std::nullopt},
      {"a theme that does not read", json::array({1}), "light", LIGHT_DEFAULT},
  };
  for (const auto& c : cases) {
    json state = {{"appearance", "dark"}};  // what the page last stored does not decide here
    if (c.theme) state["theme"] = *c.theme;
    EXPECT_EQ(shown_background(read_shell_state(state).value().look, c.shown), c.expected) << c.what;
  }
  EXPECT_EQ(shown_background(std::nullopt, "light"), LIGHT_DEFAULT);
}

// The file is read with simdjson and, where only nlohmann's own reading can tell, with nlohmann:
// either way a text reads as nlohmann reads it, and is refused where nlohmann refuses it.
TEST(WindowFileReading, TheQuickReadingGivesWhatTheExactOneGives) {
  const std::string deep_ok = "{\"shared\": {\"a\": " + std::string(510, '[') + std::string(510, ']') + "}}";
  const std::string too_deep = "{\"shared\": {\"a\": " + std::string(511, '[') + std::string(511, ']') + "}}";
  const std::string texts[] = {
      R"({"shared": {"b": 1, "a": {"d": [1, 2.5, -0, -0.0, 1e2, 1E-400], "c": null}}})",
      R"({"shared": {"a": 1, "a": {"z": 1}, "b": true, "a": [3]}, "setAside": {"k": {"x": 1, "x": 2}}})",
      R"({"openLinks": {"big": 18446744073709551615, "bigger": 18446744073709551616, "low": -9223372036854775809}})",
      R"({"lastLinks": {"s": "\u0000\u001f\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é €"}})",
      R"({"hiddenBlocks": {"a": 1, "a": true}})",
      R"({"hiddenBlocks": {"a": true, "a": 1}})",
      R"({"theme": {"shown": {"appearance": "dark", "colors": {"background": "#123"}}, "followsSystem": false}})",
      R"({"starting": [1, {"b": 2, "a": 1}], "theme": null, "layout": "é", "appearance": null})",
      R"({"bounds": {"y": 2, "x": 1, "height": 4, "width": 3}, "other": {"x": 1, "x": 2}})",
      R"({"bounds": {"width": 3, "height": 4, "width": 3}})",
      R"({"shared": {"a": "\ud800"}})",
      "\xef\xbb\xbf{\"layout\": \"bom\"}",
      R"({"shared": {"n": 1e400}})",
      R"({"shared": {"a": 1},})",
      deep_ok,
      too_deep,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto quick = read_window_file(text);
    const auto exact = read_window_file_exactly(text);
    ASSERT_EQ(quick.has_value(), exact.has_value()) << (quick ? exact.error() : quick.error());
    if (quick) {
      EXPECT_EQ(*quick, *exact);
    }
  }
  EXPECT_TRUE(read_window_file(deep_ok));
  EXPECT_FALSE(read_window_file(too_deep));
  // Keys in byte order, the last of a key given twice kept, numbers as nlohmann writes them.
  EXPECT_EQ(read_window_file(texts[0]).value().shell.shared, R"({"a":{"c":null,"d":[1,2.5,0,-0.0,100.0,0.0]},"b":1})");
  EXPECT_EQ(read_window_file(texts[1]).value().shell.shared, R"({"a":[3],"b":true})");
}

// The pretty form is made from the kept compact text without reading it again: the same bytes as
// nlohmann's own pretty printing.
TEST(WindowFileReading, PrettyPrintingTheKeptTextIsNlohmannsOwn) {
  const json value = json::parse(R"({"a": [], "b": {}, "c": [1, [2, {}], {"d": "x,y:{[\"]}\\", "e": [[]]}],
                                     "f": "\u0001", "g": -1.5e-10, "h": null, "i": true})");
  std::string alone;
  json_form::pretty_into(alone, value.dump(), 0);
  EXPECT_EQ(alone, value.dump(2));
  // As a member of the file's object: two spaces in.
  std::string member;
  json_form::pretty_into(member, value.dump(), 2);
  const std::string head = "{\n  \"k\": ", wrapped = json{{"k", value}}.dump(2);
  EXPECT_EQ(member, wrapped.substr(head.size(), wrapped.size() - head.size() - 2));
}

// A store read on its own thread gives what one read at once gives; the look first, then the state.
TEST(WindowStore, ReadOnItsOwnThreadItGivesTheSame) {
  Home home;
  home.write("window.json", R"({"shared": {"textSize": 1.25, "x": [1, 2]}, "appearance": "light",
                               "bounds": {"x": 1, "y": 2, "width": 300, "height": 200}})");
  auto now = WindowStore::open(home.path);
  auto later = WindowStore::load(home.path);
  EXPECT_EQ(later->look().value(), now->look().value());
  EXPECT_EQ(later->bounds().value(), now->bounds().value());
  EXPECT_EQ(later->shell().value(), now->shell().value());
  EXPECT_EQ(later->shell_text().value(),
            R"({"openLinks":{},"lastLinks":{},"layout":null,"hiddenBlocks":{},"shared":{"textSize":1.25,"x":[1,2]},)"
            R"("setAside":{},"appearance":"light"})");
}

// What the window needs is read from the first and last members of a file this shell wrote, and
// is what the whole file's reading gives; a file in another order gives nothing this way.
TEST(WindowFileReading, TheFirstLookOfAWrittenFileIsTheWholeFilesLook) {
  const std::string tricky = R"(a "quoted" \\ back\slash } ] { [ , : end)";
  const json states[] = {
      json::object(),
      {{"shared", {{"a", 1}, {"textSize", 1.5}, {"z", {{"textSize", 2}}}}}, {"appearance", "light"}},
      {{"setAside", {{"k", tricky}, {"l", {{"deep", json::array({tricky, {{"x", "}"}}})}}}}},
       {"theme", {{"shown", {{"appearance", "dark"}, {"colors", {{"background", "#123"}}}}}, {"followsSystem", true}}},
       {"starting", {{"code", tricky}, {"css", nullptr}}}},
      {{"openLinks", {{"a", {{"b", tricky}}}}},
       {"hiddenBlocks", {{"x", true}}},
       {"layout", tricky},
       {"theme", json::array({1, 2})},
       {"appearance", tricky}},
  };
  const std::optional<Bounds> places[] = {std::nullopt, Bounds{1, 2, 300, 400}, Bounds{0, 0, 640, 480, false}};
  for (const auto& state : states) {
    for (const auto& place : places) {
      SCOPED_TRACE(state.dump());
      const WindowFile file{read_shell_state(state).value(), place};
      const std::string text = write_window_file(file);
      const auto first = first_look(text);
      ASSERT_TRUE(first);
      EXPECT_EQ(*first, (FirstLook{file.shell.look, file.bounds}));
      EXPECT_EQ(first->look, read_window_file(text).value().shell.look);
    }
  }
  for (const char* other : {R"({"bounds": null, "shared": {"textSize": 2}})", "{}", "[]", "",
                            R"({"openLinks": {}, "lastLinks": {}, "layout": null, "hiddenBlocks": {}, "shared": {},)"
                            R"( "setAside": {}, "bounds": null})"})
    EXPECT_FALSE(first_look(other)) << other;
}

// A large member is held packed between reads, and every read and write gives back its bytes as
// they came: the file, the whole read, and the read in parts the page takes at start.
TEST(WindowStore, ALargeStateComesBackByteForByteWholeAndInParts) {
  Home home;
  std::string aside = "{";
  for (int i = 0; i < 40'000; ++i)
    aside += (i ? ",\"kept-" : "\"kept-") + std::to_string(100'000 + i) + "\":{\"id\":" + std::to_string(i) +
             ",\"n\":[1.5,-2,18446744073709551615],\"q\":\"alpha \\u0001 é\"}";
  aside += "}";
  ASSERT_GT(aside.size(), std::size_t{2} << 20);
  auto state = read_shell_state(json::parse(R"({"shared": {"textSize": 1.25}, "appearance": "dark", "layout": "focus",
                                                  "theme": {"k": 1}, "setAside": )" +
                                            aside + "}"));
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ(state->set_aside, aside);
  const PackedState packed(*state);
  EXPECT_LT(packed.held(), state->size() / 4);
  EXPECT_EQ(packed.unpack().value(), *state);

  auto store = WindowStore::open(home.path);
  ASSERT_TRUE(store->set_shell(*state));
  EXPECT_EQ(store->shell().value(), *state);
  EXPECT_EQ(store->shell_text().value(), shell_state_text(*state));
  EXPECT_EQ(store->shell_text(Members::of(json{"setAside"}).value()).value(), R"({"setAside":)" + aside + "}");
  EXPECT_EQ(store->shell_text(Members::of(json{"shared", "layout", "theme", "starting"}).value()).value(),
            R"({"layout":"focus","shared":{"textSize":1.25},"theme":{"k":1}})");
  auto again = WindowStore::load(home.path);
  EXPECT_EQ(again->shell().value(), *state);
  EXPECT_EQ(home.read("window.json"), write_window_file(*state, std::nullopt));

  // Reading the file tells every other member before it reads the set-aside values.
  std::vector<ShellState> told;
  auto read =
      read_window_file(home.read("window.json"), {}, 0, [&](const ShellState& firsts) { told.push_back(firsts); });
  ASSERT_EQ(told.size(), 1u);
  ShellState firsts = *state;
  firsts.set_aside = "{}";
  EXPECT_EQ(told[0], firsts);
  EXPECT_EQ(read.value().shell, *state);
}

TEST(WindowStore, AReadInPartsNamesEachMemberOnce) {
  EXPECT_EQ(Members::of(json::array()).value(), Members::of(json::array()).value());
  EXPECT_FALSE(Members::of(json::array()).value().has("shared"));
  EXPECT_TRUE(Members::of(json{"starting", "openLinks"}).value().has("starting"));
  for (const json& refused :
       {json("setAside"), json{"setAside", "setAside"}, json{"bounds"}, json{"SetAside"}, json{1}, json::object()})
    EXPECT_FALSE(Members::of(refused)) << refused.dump();
  EXPECT_EQ(shell_state_text(ShellState{}, Members::of(json::array()).value()), "{}");
}
