// Links opened in the running app by another program over the session bus: a link the app would
// refuse unread (too long, or past what one opening may hold) is left out before the application
// reads it; the others go on, and the window comes forward either way.
#include "desktop_doubles.hpp"
#include "shell_process.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

constexpr const char* app_id = "se.quellmark.tovraapp";
constexpr const char* app_path = "/se/quellmark/tovraapp";

// Calls Open on the running app: through org.freedesktop.Application (links, platform data), or
// org.gtk.Application (links, hint, platform data) as a second copy of the app does.
std::string open_over_bus(const std::vector<std::string>& links, bool gtk_interface = false) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return "no session bus";
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& link : links) g_variant_builder_add(&list, "s", link.c_str());
  GVariant* args =
      gtk_interface ? g_variant_new("(as&sa{sv})", &list, "", nullptr) : g_variant_new("(asa{sv})", &list, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, app_id, app_path, gtk_interface ? "org.gtk.Application" : "org.freedesktop.Application", "Open", args,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 120'000, nullptr, &error);
  std::string problem = error ? error->message : "";
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
  return problem;
}

std::vector<json> logins(const ShellProcess& shell) {
  std::vector<json> urls;
  for (const auto& entry : shell.engine_requests())
    if (entry.value("method", "") == "connectors.finishLogin") urls.push_back(entry["params"]["url"]);
  return urls;
}

bool main_visible(ShellProcess& shell) {
  const json main = shell.state()["windows"]["main"];
  return main.is_object() && main.value("visible", false);
}

TEST(LinkOpenings, ATwentyMegabyteLinkIsLeftOutUnreadAndTheRestOfTheOpeningGoesOn) {
  // Without a tray host closing the window quits; this one is there before the shell starts.
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "link-openings";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  guitest::Watcher tray_host(folder);
  auto started = ShellProcess::start({.capture_stderr = true});
  ASSERT_TRUE(started) << started.error();
  auto& shell = *started;
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  ASSERT_EQ(shell->control({{"op", "close"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));

  const std::string long_link = "tovra://oauth/callback?code=" + std::string(20'000'000, 'l');
  ASSERT_EQ(open_over_bus({long_link, "tovra://oauth/callback?code=short"}), "");
  ASSERT_TRUE(eventually([&] { return logins(*shell).size() == 1; }));
  EXPECT_EQ(logins(*shell)[0], "tovra://oauth/callback?code=short");
  EXPECT_TRUE(eventually([&] { return main_visible(*shell); }));

  // An opening of long links only still brings the window forward, through either interface.
  ASSERT_EQ(shell->control({{"op", "close"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));
  ASSERT_EQ(open_over_bus({long_link}, true), "");
  EXPECT_TRUE(eventually([&] { return main_visible(*shell); }));

  // No more links than one opening may hold are read.
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("tovra://oauth/callback?code=many" + std::to_string(i));
  ASSERT_EQ(open_over_bus(many, true), "");
  ASSERT_TRUE(eventually([&] { return logins(*shell).size() == 17; }));
  const auto reached = logins(*shell);
  std::set<std::string> handed(reached.begin() + 1, reached.end());
  std::set<std::string> first(many.begin(), many.begin() + 16);
  EXPECT_EQ(handed, first) << "each opening's links go on in no fixed order, the first sixteen of them";

  ASSERT_TRUE(eventually([&] {
    const std::string printed = shell->shell_stderr();
    return printed.find("failed to hand a login back to the engine: 4 links beyond 16 in one opening\n") !=
           std::string::npos;
  }));
  const std::string printed = shell->shell_stderr();
  const std::string too_long = "failed to hand a login back to the engine: 1 links longer than 64 KiB\n";
  std::size_t said = 0;
  for (auto at = printed.find(too_long); at != std::string::npos; at = printed.find(too_long, at + 1)) ++said;
  EXPECT_EQ(said, 2u) << printed.substr(0, 2000);
  EXPECT_EQ(printed.find("lllllll"), std::string::npos) << "a link is never printed";
  EXPECT_TRUE(shell->running());
}

}  // namespace
