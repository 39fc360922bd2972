// The desktop's light or dark style in the real shell: the settings portal's colour scheme (a
// double on the private session bus), GTK's own settings and a dark GTK_THEME, as the window
// paints them from its first frame, as the page's prefers-color-scheme reports them, and as they
// change while the app runs.
#include "../desktop_doubles.hpp"
#include "../shell_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using guitest::eventually;
using guitest::Portal;
using guitest::PrivateBus;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

// The configured background (dark) and the light default of the window under the page.
constexpr const char* dark_background = "#0f1012";
constexpr const char* light_background = "#fbfbfc";

// A GTK settings file of the test's own; `prefers_dark` as a desktop without the portal sets it.
std::pair<std::string, std::string> gtk_settings(const fs::path& folder, bool prefers_dark) {
  const fs::path config = folder / "config";
  fs::create_directories(config / "gtk-3.0");
  std::ofstream(config / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-application-prefer-dark-theme=" << (prefers_dark ? 1 : 0) << "\n";
  return {"XDG_CONFIG_HOME", config.string()};
}

// "#rrggbb" darker than middle grey.
bool dark(const json& colour) {
  if (!colour.is_string() || colour.get<std::string>().size() != 7) return false;
  const std::string text = colour;
  int sum = 0;
  for (int at : {1, 3, 5}) sum += std::stoi(text.substr(at, 2), nullptr, 16);
  return sum < 3 * 0x80;
}

bool page_prefers_dark(ShellProcess& shell) {
  return shell.eval("return matchMedia('(prefers-color-scheme: dark)').matches;") == true;
}

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace

TEST(DesktopAppearance, TheWindowOpensInTheDesktopsAppearanceAndThePageReportsTheSame) {
  struct Case {
    std::string name;
    int portal;             // 0: no portal on the bus
    bool read_only;         // a portal before version 2: Read only
    bool gtk_prefers_dark;  // settings.ini
    std::string gtk_theme;  // GTK_THEME
    std::string appearance;
  };
  const Case cases[] = {
      {"dark style", 1, false, false, "", "dark"},
      {"dark style, older portal", 1, true, false, "", "dark"},
      {"light style wins over GTK's own preference", 2, false, true, "", "light"},
      {"GTK's own preference without a portal", 0, false, true, "", "dark"},
      {"a dark theme variant", 0, false, false, "Adwaita:dark", "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBus bus;
    const fs::path folder = fresh_folder("appearance");
    std::unique_ptr<Portal> portal;
    if (c.portal) portal = std::make_unique<Portal>(c.portal, c.read_only);
    ShellProcess::Options options{.env = {gtk_settings(folder, c.gtk_prefers_dark), PrivateBus::no_accessibility()}};
    if (!c.gtk_theme.empty()) options.env.push_back({"GTK_THEME", c.gtk_theme});
    auto shell = ShellProcess::started(options);
    const json state = shell->state();
    EXPECT_EQ(state["appearance"], c.appearance);
    // No frame in the other appearance before the page draws: the window and its web view are
    // painted for it before the window first draws, and GTK (the dialogs, the page's
    // prefers-color-scheme) already prefers it.
    const std::string background = c.appearance == "dark" ? dark_background : light_background;
    EXPECT_EQ(state["first_frame"],
              (json{{"window", background}, {"view", background}, {"prefers_dark", c.appearance == "dark"}}));
    EXPECT_EQ(page_prefers_dark(*shell), c.appearance == "dark");
    EXPECT_EQ(shell->terminate(), 0);
  }
}

TEST(DesktopAppearance, AChangeOfTheDesktopsStyleIsFollowedUnlessThePageChoseItsOwn) {
  PrivateBus bus;
  const fs::path folder = fresh_folder("appearance-changes");
  Portal portal(2);
  auto shell = ShellProcess::started({.env = {gtk_settings(folder, false), PrivateBus::no_accessibility()}});
  ASSERT_EQ(shell->state()["appearance"], "light");

  Portal::set(1);
  ASSERT_TRUE(eventually([&] { return page_prefers_dark(*shell); }));
  json state = shell->state();
  EXPECT_EQ(state["appearance"], "dark");
  EXPECT_EQ(state["colours"], (json{{"window", dark_background}, {"view", dark_background}, {"prefers_dark", true}}));

  // The person's questions follow too: GTK draws its dialogs in the dark style now.
  const json role = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
  ASSERT_TRUE(eventually([&] { return shell->engine_control({{"subscribers", role}}).value("count", 0) == 1; }));
  json ask = role;
  ask["params"] = {{"id", 7},       {"kind", "confirm"}, {"asking", "Send it?"}, {"detail", "To Ada"},
                   {"yes", "Send"}, {"no", "Cancel"},    {"withinMs", 600000},   {"pictures", json::array()},
                   {"token", "t"}};
  ASSERT_EQ(shell->engine_control({{"push", ask}})["sent"], 1);
  // Its colours are read once it is shown and holds still.
  const json shown = guitest::steady(
      *shell, [&] { return shell->state()["question_shown"]; }, [](const json& seen) { return seen.is_object(); });
  ASSERT_TRUE(shown.is_object()) << shell->state()["question_shown"];
  EXPECT_TRUE(dark(shown["background"])) << shown;
  ASSERT_EQ(shell->control({{"op", "question_enter"}})["ok"], true);

  // A theme the page chose wins over the desktop, until the page follows the desktop again.
  shell->open_test_page("bridge.html");
  auto set_theme = [&](const json& value) {
    return shell->eval("return (await testBridge.invoke('set_window_theme', {label: 'main', value: " + value.dump() +
                       "})).ok;");
  };
  ASSERT_EQ(set_theme("light"), true);
  state = shell->state();
  EXPECT_EQ(state["appearance"], "light");
  EXPECT_EQ(state["colours"],
            (json{{"window", light_background}, {"view", light_background}, {"prefers_dark", false}}));
  // Following the desktop again takes its style as it is by then.
  Portal::set(2);
  ASSERT_EQ(set_theme(nullptr), true);
  ASSERT_TRUE(eventually([&] { return shell->state()["appearance"] == "light"; }));
  Portal::set(1);
  ASSERT_TRUE(eventually([&] { return shell->state()["appearance"] == "dark"; }));
  // The demo page showed its own dark theme meanwhile, whose background the window takes.
  state = shell->state();
  EXPECT_TRUE(dark(state["colours"]["window"])) << state["colours"];
  EXPECT_EQ(state["colours"]["view"], state["colours"]["window"]);
  EXPECT_EQ(shell->terminate(), 0);
}

// A desktop that flaps its colour scheme thousands of times while the app is busy: the app takes
// the last value, once, and GTK reloads its theme once, not once per change (each reload restyles
// every window: two thousand of them held the window for minutes).
TEST(DesktopAppearance, AFlappingSchemeIsTakenOnceWithItsLastValue) {
  PrivateBus bus;
  const fs::path folder = fresh_folder("appearance-flapping");
  Portal portal(2);
  auto shell = ShellProcess::started({.env = {gtk_settings(folder, false), PrivateBus::no_accessibility()}});
  ASSERT_EQ(shell->state()["appearance"], "light");
  const int before = shell->state()["theme_changes"];

  shell->held_while([] { guitest::bus({"portal-flap", "2001", "1"}); });
  ASSERT_TRUE(eventually([&] { return shell->state()["appearance"] == "dark"; }));
  ASSERT_TRUE(eventually([&] { return page_prefers_dark(*shell); }));
  json state = shell->state();
  EXPECT_EQ(state["theme_changes"].get<int>() - before, 1);
  EXPECT_EQ(state["colours"], (json{{"window", dark_background}, {"view", dark_background}, {"prefers_dark", true}}));

  // A flap that ends where it began changes nothing at all.
  shell->held_while([] { guitest::bus({"portal-flap", "2000", "1"}); });
  // The change is taken a frame after the last one came: wait past it for a change that came.
  Portal::set(2);
  ASSERT_TRUE(eventually([&] { return shell->state()["appearance"] == "light"; }));
  EXPECT_EQ(shell->state()["theme_changes"].get<int>() - before, 2);
  EXPECT_EQ(shell->terminate(), 0);
}
