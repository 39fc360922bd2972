#include "updates/updates.hpp"

#include "launch/launch.hpp"
#include "life_app.hpp"
#include "support/async.hpp"
#include "update_kit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using nlohmann::json;
namespace fs = std::filesystem;
using updatekit::read;
using updatekit::write;

namespace {

// All that one update test needs, under a single temporary home. The order of the members counts:
// the root comes from the app's home, and the server and the bundle lie below the root.
struct World {
  lifetest::LifeApp life;
  fs::path root = life.home / "u";
  updatekit::SigningKey key = updatekit::SigningKey::make();
  updatekit::Server server{root / "server"};
  fs::path bundle = root / "apps" / "Tovra.app";
  std::mutex mutex;
  std::vector<int> exits;
  int restarts = 0;

  // The installed app to be replaced. Its known contents are what untouched() compares with later.
  World() {
    write(bundle / "bin/tovra-desktop", "program old");
    write(bundle / "bin/Tovra", "engine old");
  }

  updates::Settings settings() const {
    updates::Settings s;
    s.endpoint = server.url("/download/latest.json?version={{current_version}}");
    s.public_key = key.public_key();
    // Releases count as newer or not against this version: 1.0.0 is downloaded, 0.9.24 is not.
    s.current_version = "0.9.24";
    s.cache_dir = root / "cache" / "se.quellmark.tovraapp";
    s.bundle = bundle;
    s.ca_file = server.ca_file();
    return s;
  }
  // The hooks only note what was asked, so the test process goes on running after an install. They
  // may be called from runtime threads, hence the lock. They hold `this`, so the World must
  // outlive them.
  updates::Hooks hooks() {
    return {.main_window_shown = [] { return false; },
            .exit =
                [this](int code) {
                  std::lock_guard l(mutex);
                  exits.push_back(code);
                },
            .restart =
                [this] {
                  std::lock_guard l(mutex);
                  ++restarts;
                }};
  }
  // Only the state objects, without the role and the hourly task.
  void manage() {
    life.app.manage(std::make_shared<updates::DownloadedUpdate>());
    life.app.manage(std::make_shared<updates::Updater>(updates::Updater{settings(), hooks()}));
  }

  // Puts a release on the server: `served` at `url` (default: the server's app.tar.gz) with
  // `signature`.
  void publish(const std::string& version, const std::string& served, const std::string& signature,
               std::optional<std::string> url = std::nullopt, json notes = "Faster") {
    // The archive goes up before the manifest that names it, so whoever reads the new manifest
    // also finds the new bytes.
    server.put("app.tar.gz", served);
    json entry = {{"url", url.value_or(server.url("/app.tar.gz"))}, {"signature", signature}};
    // The entry is filed under the running platform's name with "-app" added; that is the key
    // under which the updater finds its release.
    json platforms = {{updates::this_platform() + "-app", entry}};
    json manifest = {{"version", version}, {"notes", notes}, {"platforms", platforms}};
    server.put("download/latest.json", manifest.dump());
  }
  void publish_good(const std::string& version) {
    const auto archive = updatekit::good_bundle(version);
    publish(version, archive, key.sign(archive));
  }

  // Runs one check on the app's executor and blocks until it is over. Call it from the test
  // thread, not from work on that executor.
  std::expected<void, std::string> check() {
    return asio::co_spawn(life.app.executor(), updates::download_newer(life.app), asio::use_future).get();
  }
  fs::path archive() const { return root / "cache" / "se.quellmark.tovraapp" / "update.app.tar.gz"; }
  // True when both programs have their old content and the bundle is alone in its folder. A
  // half-unpacked copy left beside it would make the count 2.
  bool untouched() const {
    return read(bundle / "bin/tovra-desktop") == "program old" && read(bundle / "bin/Tovra") == "engine old" &&
           fs::directory_iterator(bundle.parent_path()) != fs::directory_iterator() &&
           std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()) == 1;
  }
  int exits_seen() {
    std::lock_guard l(mutex);
    return static_cast<int>(exits.size());
  }
};

TEST(Updates, AGoodUpdateIsAnnouncedAndInstalledOnTheEnginesRequest) {
  World world;
  ASSERT_TRUE(world.server.ready());
  world.publish_good("1.0.0");
  // The second argument decides how an install ends: with true the app exits with a code, with
  // false, as in a later test, it asks for a restart.
  world.life.app.manage(std::make_shared<launch::Life>(world.life.home, true));
  updates::keep_current(world.life.app, world.settings(), world.hooks(), std::chrono::milliseconds(50));

  ASSERT_TRUE(world.life.wait_count("updates.ready", 1));
  ASSERT_TRUE(world.life.wait_count("updates.windowShowing", 1));
  // The window hook says it is not shown, and this is reported to the engine without any show or
  // hide having happened.
  EXPECT_EQ(world.life.params_of("updates.windowShowing")[0], json({{"shown", false}}));
  EXPECT_EQ(world.life.params_of("updates.ready")[0], json({{"notes", "Faster"}, {"version", "1.0.0"}}));
  EXPECT_TRUE(fs::exists(world.archive()));

  // The same release again: no second download.
  ASSERT_TRUE(world.check());
  // The second check succeeds because the release is already waiting; its archive is not fetched
  // again.
  auto asked = world.server.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/app.tar.gz"), 1);

  // Sends an event only to the stream that was attached with the role "updater".
  auto push = [&](json event) {
    json command = {{"push", {{"method", "shell.attach"}, {"match", {{"role", "updater"}}}, {"params", event}}}};
    ASSERT_TRUE(world.life.standin.control(command));
  };
  // A negative, a textual and a fractional id and an unknown kind are sent ahead of the valid
  // request. The first answer being for id 7 shows that none of them was answered.
  push({{"kind", "update.install"}, {"id", -1}});
  push({{"kind", "update.install"}, {"id", "7"}});
  push({{"kind", "update.install"}, {"id", 7.5}});
  push({{"kind", "other"}, {"id", 7}});
  push({{"kind", "update.install"}, {"id", 7}});
  ASSERT_TRUE(world.life.wait_count("shell.answer", 1));
  EXPECT_EQ(world.life.params_of("shell.answer")[0], json({{"id", 7}, {"result", nullptr}}));
  // The answer goes out before the exit is asked for, so the exit needs a wait of its own, up to
  // 2000 times 5 ms, or about 10 s.
  for (int i = 0; i < 2000 && world.exits_seen() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world.exits, std::vector<int>{75});
  EXPECT_TRUE(world.life.app.state<launch::Life>().restarting);

  EXPECT_EQ(read(world.bundle / "bin/tovra-desktop"), "program 1.0.0");
  EXPECT_EQ(read(world.bundle / "bin/Tovra"), "engine 1.0.0");
  EXPECT_EQ(fs::read_symlink(world.bundle / "share/current"), "../bin/tovra-desktop");
  struct stat info {};
  ASSERT_EQ(::stat((world.bundle / "bin/tovra-desktop").c_str(), &info), 0);
  // The archive stores the file with mode 04755. The mask keeps the set-user-id bit in view, so
  // 0755 proves that it was dropped.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // A finished install uses up the download: the cached archive is gone and nothing else remains
  // beside the bundle.
  EXPECT_FALSE(fs::exists(world.archive()));
  EXPECT_EQ(std::distance(fs::directory_iterator(world.bundle.parent_path()), fs::directory_iterator()), 1);

  // Nothing waits any more, so a second request is answered with a problem instead of a result.
  push({{"kind", "update.install"}, {"id", 8}});
  ASSERT_TRUE(world.life.wait_count("shell.answer", 2));
  EXPECT_EQ(world.life.params_of("shell.answer")[1], json({{"id", 8}, {"problem", "No update is downloaded."}}));
}

TEST(Updates, RefusedDownloadsLeaveNothingBehind) {
  World world;
  ASSERT_TRUE(world.server.ready());
  world.manage();
  const auto archive = updatekit::good_bundle("2.0.0");
  const auto other_key = updatekit::SigningKey::make();
  // One release the updater has to refuse. An empty `failure` means that it must fail but that the
  // wording is left open.
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string failure;
  };
  const Case cases[] = {
      {"tampered archive", [&] { world.publish("2.0.0", archive + "x", world.key.sign(archive)); },
       "the signature does not match the update"},
      {"signature of other bytes",
       [&] { world.publish("2.0.0", archive, world.key.sign(updatekit::good_bundle("2.0.1"), false)); },
       "the signature does not match the update"},
      {"another key", [&] { world.publish("2.0.0", archive, other_key.sign(archive)); },
       "the signature was made with another key"},
      {"plain http archive",
       [&] {
         auto url = world.server.url("/app.tar.gz");
         // Replaces the five letters of "https" with "http" and leaves the rest of the address
         // alone.
         url.replace(0, 5, "http");
         world.publish("2.0.0", archive, world.key.sign(archive), url);
       },
       "the update address does not use https"},
      {"redirect to http",
       [&] { world.publish("2.0.0", archive, world.key.sign(archive), world.server.url("/to-http")); }, ""},
      {"missing archive",
       [&] { world.publish("2.0.0", archive, world.key.sign(archive), world.server.url("/gone.tar.gz")); },
       "Download request failed with status: 404 Not Found"},
  };
  // All cases share one updater, so a refusal also has to leave it able to run the next check.
  for (const auto& c : cases) {
    c.publish();
    auto checked = world.check();
    ASSERT_FALSE(checked) << c.name;
    if (!c.failure.empty()) {
      EXPECT_EQ(checked.error(), c.failure) << c.name;
    }
    EXPECT_FALSE(fs::exists(world.archive())) << c.name;
    EXPECT_TRUE(world.untouched()) << c.name;
  }
  // Too big for the cap.
  world.life.app.state<updates::Updater>().settings.archive_cap = 16;
  world.publish_good("2.0.0");
  EXPECT_EQ(world.check().error(), "the update host sent more than 16 bytes");
  // Back to 1,048,576 bytes, so that the size cannot be the reason why the next release is not
  // fetched.
  world.life.app.state<updates::Updater>().settings.archive_cap = 1 << 20;
  // Not newer: nothing is downloaded.
  const auto fetches = [&] {
    auto asked = world.server.asked();
    return std::count(asked.begin(), asked.end(), "/app.tar.gz");
  };
  // The log still holds the requests of the earlier cases, so the count is compared with this one
  // and not with zero.
  const auto before = fetches();
  // The same version as the installed one: the check succeeds and fetches only the manifest.
  world.publish_good("0.9.24");
  EXPECT_TRUE(world.check());
  EXPECT_FALSE(fs::exists(world.archive()));
  EXPECT_EQ(fetches(), before);
  EXPECT_TRUE(world.life.params_of("updates.ready").empty());
}

// These archives are signed correctly, so the download accepts each of them. It is the unpacking
// that has to refuse them, before the bundle is touched.
TEST(Updates, ArchivesThatReachOutsideTheAppAreNotInstalled) {
  World world;
  ASSERT_TRUE(world.server.ready());
  world.manage();
  // Target of the entries with an absolute path. It lies in the test's own folder, where its
  // absence can be checked.
  const std::string outside = (world.root / "evil").string();
  using E = updatekit::Entry;
  // A sound app, so that in the cases built on it only the added entry can be the reason for the
  // refusal.
  const std::vector<E> base = {{"Tovra.app", 'd', ""}, {"Tovra.app/bin/tovra-desktop", 'f', "new"}};
  auto with = [&](std::vector<E> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<E> entries;
    std::string failure;
  };
  const Case cases[] = {
      {"dot-dot", with({{"Tovra.app/../evil", 'f', "x"}}), "the update archive has an entry outside the app: "},
      {"leading dot-dot", with({{"../evil", 'f', "x"}}), "the update archive has an entry outside the app: "},
      {"absolute", with({{outside, 'f', "x"}}), "the update archive has an entry outside the app: "},
      {"link out", with({{"Tovra.app/bin/out", 'l', "../../evil"}}),
       "the update archive has a link that leaves the app: "},
      {"absolute link", with({{"Tovra.app/bin/out", 'l', outside}}),
       "the update archive has a link that leaves the app: "},
      {"hard link", with({{"Tovra.app/bin/h", 'h', outside}}), "the update archive has a hard link: "},
      {"two apps", with({{"Other.app/x", 'f', "x"}}), "the update archive does not hold one app folder"},
      {"not an app", {{"Tovra/bin/tovra-desktop", 'f', "x"}}, "the update archive does not hold one app folder"},
      {"no program", {{"Tovra.app/bin/Tovra", 'f', "x"}}, "the update archive has no bin/tovra-desktop"},
  };
  // The versions run from 3.1.0 to 3.9.0. The refused update of the case before is still waiting,
  // so each release has to be a newer one to be downloaded in its place.
  int minor = 0;
  for (const auto& c : cases) {
    const std::string version = "3." + std::to_string(++minor) + ".0";
    const auto archive = updatekit::tar_gz(c.entries);
    world.publish(version, archive, world.key.sign(archive));
    ASSERT_TRUE(world.check()) << c.name;
    auto installed = updates::install(world.life.app);
    ASSERT_FALSE(installed) << c.name;
    // Only the start is compared, as several of the messages go on after the colon with a part
    // that differs by case.
    EXPECT_TRUE(installed.error().starts_with("failed to install update " + version + ": " + c.failure))
        << c.name << ": " << installed.error();
    EXPECT_TRUE(world.untouched()) << c.name;
    EXPECT_FALSE(fs::exists(outside)) << c.name;
    EXPECT_TRUE(fs::exists(world.archive())) << c.name;  // kept, and still waiting
    EXPECT_EQ(updates::downloaded_params(world.life.app.state<updates::DownloadedUpdate>())->at("version"), version);
  }
}

TEST(Updates, AtExitAWaitingUpdateIsInstalledAndItsArchiveRemovedEitherWay) {
  World world;
  ASSERT_TRUE(world.server.ready());
  world.manage();
  world.publish_good("4.0.0");
  ASSERT_TRUE(world.check());
  // The download has been verified already; changing the file afterwards shows that install checks
  // the signature again on the bytes it reads from disk.
  write(world.archive(), read(world.archive()) + "changed on disk");
  auto installed = updates::install(world.life.app);
  EXPECT_EQ(installed.error(), "failed to install update 4.0.0: the signature does not match the update");
  // A failed install keeps the update waiting, so that it can be asked for again.
  EXPECT_TRUE(updates::downloaded_params(world.life.app.state<updates::DownloadedUpdate>()));

  testing::internal::CaptureStderr();
  // At exit there is no later try: the same failure is printed instead of returned, and the
  // archive is removed all the same.
  updates::install_downloaded(world.life.app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to install update 4.0.0: the signature does not match the update\n");
  EXPECT_FALSE(fs::exists(world.archive()));
  EXPECT_TRUE(world.untouched());

  // A newer release after the failed one is downloaded and installed as usual, so the failure
  // leaves nothing behind that blocks it.
  world.publish_good("4.1.0");
  ASSERT_TRUE(world.check());
  updates::install_downloaded(world.life.app);
  EXPECT_EQ(read(world.bundle / "bin/tovra-desktop"), "program 4.1.0");
  EXPECT_FALSE(fs::exists(world.archive()));
  updates::install_downloaded(world.life.app);  // nothing waits: nothing happens
  EXPECT_EQ(read(world.bundle / "bin/tovra-desktop"), "program 4.1.0");
}

}  // namespace

namespace {

TEST(Updates, ACopyThePersonStartedRestartsAfterAnInstallInsteadOfExiting) {
  World world;
  ASSERT_TRUE(world.server.ready());
  world.manage();
  // With false here, the same install has to end in the restart hook, with no exit code noted and
  // `restarting` left unset.
  world.life.app.manage(std::make_shared<launch::Life>(world.life.home, false));
  world.publish_good("5.0.0");
  ASSERT_TRUE(world.check());
  ASSERT_TRUE(world.life.wait_count("updates.ready", 1));
  // Calls the install directly with request id 3, without an event from the engine. The checks
  // below follow get() without a wait, so the answer and the restart have to happen before the
  // coroutine ends.
  asio::co_spawn(world.life.app.executor(), updates::install_and_restart(world.life.app, 3), asio::use_future).get();
  EXPECT_EQ(world.life.params_of("shell.answer"), std::vector<json>{json({{"id", 3}, {"result", nullptr}})});
  EXPECT_EQ(world.restarts, 1);
  EXPECT_TRUE(world.exits.empty());
  EXPECT_FALSE(world.life.app.state<launch::Life>().restarting);
  EXPECT_EQ(read(world.bundle / "bin/tovra-desktop"), "program 5.0.0");
}

}  // namespace

TEST(Updates, ShuttingTheBlockingPoolDownAbortsADownloadThatStalls) {
  World world;
  ASSERT_TRUE(world.server.ready());
  const auto archive = updatekit::good_bundle("1.0.0");
  // The signature is valid and only the address differs, so the transfer is the one thing that can
  // hold this download up.
  world.publish("1.0.0", archive, world.key.sign(archive), world.server.url("/stall"));
  world.manage();
  // Started without waiting, unlike check(), because the test has to act while the download hangs.
  auto checked = asio::co_spawn(world.life.app.executor(), updates::download_newer(world.life.app), asio::use_future);
  // The path in the log shows that the request has reached the server, so the shutdown below meets
  // a transfer that is under way.
  ASSERT_TRUE(testsupport::eventually([&] {
    const auto asked = world.server.asked();
    return std::find(asked.begin(), asked.end(), "/stall") != asked.end();
  }));
  // What the exit does: the download is aborted through its transfer, so the pool's threads end
  // well within the limit instead of after the download's own time-out (600 s).
  EXPECT_TRUE(world.life.app.blocking().shut_down(std::chrono::seconds(60)));
  // A limited wait makes a download that never ends a failed test instead of a blocked one.
  ASSERT_EQ(checked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto outcome = checked.get();
  ASSERT_FALSE(outcome);
  // The stop arrives as an ordinary error in the result, so get() returns normally and does not
  // throw.
  EXPECT_EQ(outcome.error(), "the transfer was stopped: the app is quitting");
  EXPECT_FALSE(fs::exists(world.archive()));
}
