#include "network/network.hpp"
#include "platform/life_network.hpp"

#include "life_app.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

using nlohmann::json;

namespace {

// Runs the default main context (where the watchers live) until `done` holds or time runs out.
template <class Pred>
bool pump_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The null context is the default one, and FALSE makes a call return at once when nothing is
    // ready. The inner loop empties the queue before `done` is asked again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A private message bus that stands in for the system bus.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;
  // Starts the daemon and reads the address it prints as its first line. When the pipe or the
  // start fails, the address stays empty, and that is what a test checks.
  PrivateBus() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 1 does not carry the close-on-exec flag, so it is the one pipe end
    // that stays open in the daemon.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, so that vector must be complete before this
    // loop and live until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, "/usr/bin/dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its own writing end by now, so a daemon that dies early ends this loop
    // with end of file instead of leaving the read waiting.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(NetworkPlatform, LogindWakingUpIsReportedAndGoingToSleepIsNot) {
  if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());

  // logind's side: a connection that owns its name and sends the signal.
  GError* error = nullptr;
  // The message-bus flag makes GLib say hello to the daemon, which a client must do before it can
  // ask for a name.
  GDBusConnection* logind =
      g_dbus_connection_new_for_address_sync(bus.address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error);
  ASSERT_TRUE(logind) << error->message;
  GVariant* owned = g_dbus_connection_call_sync(
      logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(owned) << error->message;
  g_variant_unref(owned);

  lifetest::LifeApp life;
  std::optional<network::Reporter> paths;
  // Only the wake side is the platform's own. The path reporter is kept by the test, which can
  // then place path changes exactly where it wants them in the log.
  network::watch_network_with(
      life.app, {.watch_paths = [&](network::Reporter r) { paths = r; },
                 .watch_wakes = [&](network::Reporter r) { platform::life::watch_wakes_at(r, bus.address); }});
  // The path state comes first, because a wake before any path update reports nothing.
  paths->path(true);
  ASSERT_TRUE(pump_until([&] { return life.params_of("shell.network").size() == 1; }));

  auto sleep_signal = [&](bool going) {
    g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", going), nullptr);
    // Without the flush the signal could still sit in this connection's queue when the test goes
    // on.
    g_dbus_connection_flush_sync(logind, nullptr, nullptr);
  };
  // The subscription is made once the bus connection is up; keep sending until it shows.
  ASSERT_TRUE(pump_until([&] {
    // Each round sends one wake and pumps for about 50 ms. Several wakes may be delivered in the
    // end, so the conditions ask for at least two reports and not for exactly two.
    sleep_signal(false);
    for (int i = 0; i < 10; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return life.params_of("shell.network").size() >= 2;
  }));
  sleep_signal(true);
  paths->path(false);  // a marker after the sleep signal: nothing may come between
  ASSERT_TRUE(pump_until([&] {
    auto reports = life.params_of("shell.network");
    return !reports.empty() && reports.back() == json({{"online", false}});
  }));
  auto reports = life.params_of("shell.network");
  ASSERT_GE(reports.size(), 3u);
  // Skips the first report, which is the path update, and the last, which is the marker. With five
  // reports, indexes 1 to 3 must all be wakes.
  for (std::size_t i = 1; i + 1 < reports.size(); ++i)
    EXPECT_EQ(reports[i], json({{"online", true}, {"woke", true}})) << i;
  g_object_unref(logind);
}

// No system bus at all is how some computers are (a container): nothing to say. A bus that is there
// and cannot be reached is a failure, said on standard error.
TEST(NetworkPlatform, NoSystemBusIsNoFailureButABrokenOneIs) {
  // mkdtemp writes the chosen name over the X's, so this has to be a changeable array and not a
  // pointer to a literal.
  char folder_pattern[] = "/tmp/tovra-wakes-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_pattern), nullptr);
  const std::filesystem::path folder = folder_pattern;
  const auto not_a_socket = folder / "not-a-socket";
  { std::ofstream(not_a_socket) << "x"; }
  struct Case {
    std::string address;
    bool said;
  };
  // The first address names a file that does not exist, the second a regular file that no one can
  // connect to. Only the second counts as a failure.
  const Case cases[] = {
      {"unix:path=" + (folder / "no-bus").string(), false},
      {"unix:path=" + not_a_socket.string(), true},
  };
  for (const auto& c : cases) {
    // The watcher drops its reporter once the bus has failed; the reporter's owner tells when.
    auto owner = std::make_shared<int>(0);
    testing::internal::CaptureStderr();
    // The aliasing constructor shares the count of `owner` but points at no queue. Each copy of
    // the reporter the watcher holds raises the count, and back at 1 only the test's own pointer
    // is left.
    platform::life::watch_wakes_at(network::Reporter(std::shared_ptr<network::ReportQueue>(owner, nullptr)), c.address);
    const bool given_up = pump_until([&] { return owner.use_count() == 1; });
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(given_up) << c.address;
    if (c.said) {
      // Position 0 means the line starts with this text; what follows is the bus library's own
      // wording and is left open.
      EXPECT_EQ(printed.find("failed to watch for wakes: "), 0u) << c.address << ": " << printed;
    } else {
      EXPECT_EQ(printed, "") << c.address;
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(NetworkPlatform, TheNetworkMonitorReportsTheCurrentStateAtStart) {
  lifetest::LifeApp life;
  // With an empty wake source only the monitor can report. Whether this computer is online is
  // unknown, so the test checks the type of the value and that `online` is the only field.
  network::watch_network_with(life.app, {.watch_paths = platform::life::watch_paths, .watch_wakes = {}});
  ASSERT_TRUE(pump_until([&] { return !life.params_of("shell.network").empty(); }));
  auto first = life.params_of("shell.network").at(0);
  EXPECT_TRUE(first.at("online").is_boolean());
  EXPECT_EQ(first.size(), 1u);
}

}  // namespace
