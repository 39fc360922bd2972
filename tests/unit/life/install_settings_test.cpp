// What an installed copy takes from its configuration and its surroundings: the update source,
// whether its bundle may be replaced, the engine's language variable, and the main window's
// visibility as the updater asks for it.

#include "app/main_window.hpp"
#include "config/context.hpp"
#include "platform/shell.hpp"
#include "system_language/system_language.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(UpdateSource, TheCompiledInConfigurationNamesTheEndpointAndKey) {
  const auto context = config::build_context();
  EXPECT_EQ(context.updater.endpoint, "/download/latest.json?version={{current_version}}");
  // No release host exists yet: a host is set here or at build time once one does.
  EXPECT_TRUE(context.updater.host.empty() || context.updater.host.starts_with("https://"));
  EXPECT_EQ(context.updater.public_key.size(), 152u);
  EXPECT_TRUE(updates::minisign::read_public_key(context.updater.public_key));

  const auto settings = updates::default_settings("se.quellmark.tovraapp", "0.9.24", context.updater);
  const std::string host = context.updater.host.empty() ? updates::default_host : context.updater.host;
  EXPECT_EQ(settings.endpoint, host.empty() ? "" : host + context.updater.endpoint);
  EXPECT_EQ(settings.public_key, context.updater.public_key);
  EXPECT_EQ(settings.current_version, "0.9.24");
  EXPECT_EQ(settings.cache_dir.filename(), "se.quellmark.tovraapp");
  // The test binary does not run from a bundle.
  EXPECT_TRUE(settings.bundle.empty());
}

TEST(UpdateSource, EachMissingSettingTakesItsCompiledInDefault) {
  struct Case {
    config::UpdaterConfig configured;
    std::string endpoint;
    std::string key;
  };
  const std::string path = updates::default_path;
  const std::string host = updates::default_host;  // empty unless the build names one
  const Case cases[] = {
      {{}, host.empty() ? "" : host + path, updates::default_public_key},
      {{"https://example.test", "", ""}, "https://example.test" + path, updates::default_public_key},
      {{"https://example.test/", "/latest?v={{current_version}}", "KEY"},
       "https://example.test/latest?v={{current_version}}",
       "KEY"},
      {{"", "latest.json", ""}, host.empty() ? "" : host + "/latest.json", updates::default_public_key},
  };
  for (const auto& c : cases) {
    const auto settings = updates::default_settings("id", "1.0.0", c.configured);
    EXPECT_EQ(settings.endpoint, c.endpoint) << c.configured.host << " " << c.configured.endpoint;
    EXPECT_EQ(settings.public_key, c.key);
  }
}

TEST(UpdateSource, OnlyABundleThePersonMayReplaceIsChecked) {
  EXPECT_FALSE(updates::replaceable({}));
  const fs::path root = fs::temp_directory_path() / ("tovra-replaceable-" + std::to_string(::getpid()));
  fs::create_directories(root / "apps" / "Tovra.app");
  EXPECT_TRUE(updates::replaceable(root / "apps" / "Tovra.app"));
  EXPECT_FALSE(updates::replaceable(root / "apps" / "Missing.app"));
  // A bundle whose program a package manager owns is the package manager's, whoever may write to it.
  std::vector<fs::path> asked;
  auto owned = [&asked](const fs::path& file) {
    asked.push_back(file);
    return true;
  };
  EXPECT_FALSE(updates::replaceable(root / "apps" / "Tovra.app", "bin/tovra-desktop", owned));
  EXPECT_EQ(asked, std::vector<fs::path>{root / "apps" / "Tovra.app" / "bin" / "tovra-desktop"});
  // dpkg knows none of the test's files, nor a path with glob characters that would match its own.
  EXPECT_FALSE(updates::owned_by_package(root / "apps" / "Tovra.app" / "bin" / "tovra-desktop"));
  if (fs::exists("/usr/bin/dpkg-query")) {
    EXPECT_TRUE(updates::owned_by_package("/usr/bin/dpkg-query"));
    EXPECT_FALSE(updates::owned_by_package("/usr/bin/dpkg-quer?"));
  }
  // A folder the person cannot write to, as a package's (root ignores permission bits).
  if (::geteuid() != 0) {
    fs::permissions(root / "apps", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(updates::replaceable(root / "apps" / "Tovra.app"));
    fs::permissions(root / "apps", fs::perms::owner_all);
  }
  EXPECT_FALSE(updates::replaceable("/proc/1"));
  fs::remove_all(root);
}

TEST(EngineEnvironment, TheLanguageReplacesAnInheritedOneAndOtherwiseItPassesThrough) {
  const char* inherited[] = {"PATH=/usr/bin", "TOVRA_SYSTEM_LANGUAGE=de-DE", "LANG=C", nullptr};
  const char* plain[] = {"PATH=/usr/bin", nullptr};
  using Env = std::vector<std::string>;
  EXPECT_EQ(system_language::engine_environment(inherited, "sv-SE"),
            (Env{"PATH=/usr/bin", "LANG=C", "TOVRA_SYSTEM_LANGUAGE=sv-SE"}));
  EXPECT_EQ(system_language::engine_environment(inherited, std::nullopt),
            (Env{"PATH=/usr/bin", "TOVRA_SYSTEM_LANGUAGE=de-DE", "LANG=C"}));
  EXPECT_EQ(system_language::engine_environment(plain, std::nullopt), (Env{"PATH=/usr/bin"}));
  EXPECT_EQ(system_language::engine_environment(plain, "en"), (Env{"PATH=/usr/bin", "TOVRA_SYSTEM_LANGUAGE=en"}));
}

TEST(MainWindowShown, TrueWhenThereIsNoMainWindowOrNoAnswer) {
  runtime::Runtime runtime;
  std::vector<std::thread> posted;
  {
    // A main thread that answers.
    core::Handle app(runtime, [&](std::function<void()> work) { posted.emplace_back(std::move(work)); });
    EXPECT_TRUE(app::main_window_shown(app));  // no shell at all
    app.manage(std::make_shared<platform::Shell>(config::build_context()));
    EXPECT_TRUE(app::main_window_shown(app));  // a shell without its main window
  }
  {
    // A main loop that never runs what is posted to it.
    core::Handle app(runtime, [](std::function<void()>) {});
    app.manage(std::make_shared<platform::Shell>(config::build_context()));
    EXPECT_TRUE(app::main_window_shown(app, std::chrono::milliseconds(50)));
  }
  for (auto& thread : posted) thread.join();
  runtime.stop();
}

}  // namespace
