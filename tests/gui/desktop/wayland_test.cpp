// The real shell on a Wayland display (a headless weston of the test's own, with its panel): a
// first window that fits a small screen at 1× and 2×, no place kept where the display server
// tells none (and a place stored on X11 kept as it was), and no status item, nor its fallback's
// complaints, until a tray host shows it. Skipped where weston is not installed.
#include "../desktop_doubles.hpp"
#include "../shell_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using guitest::eventually;
using guitest::ShellProcess;
using guitest::Weston;
using nlohmann::json;

namespace {

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

json window_file(const ShellProcess& shell) {
  std::ifstream in(shell.home() / "window.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

// The window's bounds as the file keeps them, once a save after `width` × `height` is there.
json saved_bounds(ShellProcess& shell, int width, int height) {
  json bounds;
  eventually([&] {
    bounds = window_file(shell).value("bounds", json());
    return bounds.is_object() && bounds.value("width", 0.0) == width && bounds.value("height", 0.0) == height;
  });
  return bounds;
}

#define SKIP_WITHOUT_WESTON() \
  if (!Weston::available()) GTEST_SKIP() << "weston is not installed"

}  // namespace

TEST(Wayland, TheFirstWindowFitsASmallScreenAndOnlyItsSizeIsKept) {
  SKIP_WITHOUT_WESTON();
  // A 1280 × 800 screen in logical units, as a 2560 × 1600 laptop at 2× is.
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const fs::path folder = fresh_folder("wayland-first");
    Weston weston(folder, scale);
    auto shell = ShellProcess::started({.env = weston.env()});
    json bounds;
    ASSERT_TRUE(eventually([&] {
      bounds = shell->control({{"op", "bounds"}});
      return bounds.value("ok", false) && shell->state()["windows"]["main"].value("visible", false);
    }));
    // The configured 1100 × 720 and its title bar would not fit under the panel; the window leaves
    // room for panels the display server does not tell of, and keeps the configured width.
    EXPECT_EQ(bounds["width"], 1100);
    EXPECT_LT(bounds["height"].get<int>(), 720);
    EXPECT_GE(bounds["height"].get<int>(), 600);
    EXPECT_EQ(shell->eval("return innerWidth;"), 1100);

    ASSERT_EQ(shell->control({{"op", "resize"}, {"width", 900}, {"height", 600}})["ok"], true);
    EXPECT_EQ(saved_bounds(*shell, 900, 600), (json{{"width", 900.0}, {"height", 600.0}}))
        << "Wayland tells no position: none is kept";
    EXPECT_EQ(shell->terminate(), 0);
  }
}

TEST(Wayland, APlaceStoredOnX11IsKeptAndTheStoredSizeComesBack) {
  SKIP_WITHOUT_WESTON();
  const fs::path folder = fresh_folder("wayland-kept");
  Weston weston(folder, 1);
  const std::string stored = R"({"bounds": {"x": 120.0, "y": 80.0, "width": 900.0, "height": 600.0}})";
  auto shell = ShellProcess::started({.home_files = {{"window.json", stored}}, .env = weston.env()});
  ASSERT_TRUE(eventually([&] {
    const json bounds = shell->control({{"op", "bounds"}});
    return bounds.value("width", 0) == 900 && bounds.value("height", 0) == 600;
  }));
  ASSERT_EQ(shell->control({{"op", "resize"}, {"width", 1000}, {"height", 640}})["ok"], true);
  EXPECT_EQ(saved_bounds(*shell, 1000, 640), (json{{"x", 120.0}, {"y", 80.0}, {"width", 1000.0}, {"height", 640.0}}));
  EXPECT_EQ(shell->terminate(), 0);
}

TEST(Wayland, NoStatusItemWithoutATrayHostAndOneWhenAHostAppears) {
  SKIP_WITHOUT_WESTON();
  const fs::path folder = fresh_folder("wayland-tray");
  Weston weston(folder, 1);
  auto shell = ShellProcess::started({.capture_stderr = true, .env = weston.env()});
  ASSERT_TRUE(eventually([&] { return shell->state().value("set_up_done_ms", 0.0) > 0; }));
  const std::string path = "/org/ayatana/NotificationItem/se_quellmark_tovraapp";
  EXPECT_FALSE(guitest::bus({"has-item", "se.quellmark.tovraapp", path}).value("item", true));

  guitest::Watcher watcher(folder);
  ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); }));
  EXPECT_EQ(watcher.item()->second, path);
  const std::string errors = shell->shell_stderr();
  // The status-notifier library's own fallback icon cannot be drawn on Wayland and complains.
  EXPECT_EQ(errors.find("gtk_widget_get_scale_factor"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("GtkStatusIcon"), std::string::npos) << errors;
  EXPECT_EQ(shell->terminate(), 0);
}
