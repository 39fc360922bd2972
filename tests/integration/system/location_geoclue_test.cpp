// The location row over GeoClue 2 as the desktop has it, with a GeoClue double on a private bus
// (never the system bus).

#include "location_provider/location_provider.hpp"
#include "support/async.hpp"
#include "system/location/service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

// POSIX leaves this declaration to the program. spawn copies the list into every child's
// environment.
extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;
using AccessText = std::expected<std::string, std::string>;

// Starts args[0] and returns its pid, or -1 if it could not be started. posix_spawn does not
// search PATH, so args must not be empty and its first text must be a path to the program. An
// out_fd of 0 or more becomes the child's standard output.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& extra_env, int out_fd = -1) {
  // The extra settings go in front of the inherited ones and duplicates stay in. A child that
  // takes the first match for a name, as glibc's getenv does, therefore sees the test's
  // DBUS_SESSION_BUS_ADDRESS and not the desktop's.
  std::vector<std::string> env_texts(extra_env);
  for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
  // These arrays point into args and env_texts, so neither may grow or change once the pointers
  // are taken. Both end in a null pointer, as exec requires.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not inherit close-on-exec, so a pipe opened with O_CLOEXEC still
  // reaches the child, as descriptor 1 only.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Stops a child and waits until it is gone, so that no zombie stays behind. Setting pid to -1
// makes a second call do nothing.
void end(pid_t& pid) {
  // More than a shortcut: kill with 0 signals the test's own process group, and with -1 every
  // process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Each test gets its own bus daemon, a connection for looking at that bus, and a thread running
// the default GLib main loop. Tests call geoclue() first if GeoClue is to be present, then
// start(), and then use the service from the test's thread.
class LocationOverGeoClue : public ::testing::Test {
 protected:
  // GoogleTest runs TearDown even when this skips or fails half way, so each member keeps its null
  // or -1 until it is really set.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    ::setenv("TZ", "Europe/Stockholm", 1);
    ::tzset();
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The daemon picks its own address and writes it as one line to descriptor 1, which spawn has
    // joined to the pipe.
    bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, out[1]);
    ::close(out[1]);
    // The test's own write end is closed before this. A daemon that ends without printing then
    // gives end of file and an empty address_ instead of a read that never returns.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    ASSERT_FALSE(address_.empty());
    GError* error = nullptr;
    // The message bus flag makes GLib say Hello to the daemon and get a unique name. A bus carries
    // no other calls for a connection that has not done so.
    test_bus_ =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    ASSERT_TRUE(test_bus_) << error->message;
    // A null context means the default one, the same that g_idle_add uses, so whatever is posted
    // that way runs on loop_thread_.
    loop_ = g_main_loop_new(nullptr, FALSE);
    loop_thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  // The order matters: the service goes while the loop still runs, then the provider on the loop's
  // thread, and the bus daemon last, after everything that talks over it.
  void TearDown() override {
    service_.reset();
    if (loop_) {
      // The provider is let go on the loop's own thread, where it lives. An idle source, not an
      // invoke: a loop that has not started yet would otherwise miss its quit and never end.
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* self = static_cast<LocationOverGeoClue*>(data);
            self->provider_.reset();
            g_main_loop_quit(self->loop_);
            return G_SOURCE_REMOVE;
          },
          this);
      // Waits until the idle source above has run, which keeps the self pointer it was given
      // valid.
      loop_thread_.join();
      g_main_loop_unref(loop_);
    }
    if (test_bus_) g_object_unref(test_bus_);
    end(mock_pid_);
    end(bus_pid_);
  }

  // The GeoClue double, with the template's parameters.
  void geoclue(const json& parameters = json::object()) {
    const auto template_path =
        std::filesystem::path(TOVRA_TESTS_DIR) / "integration" / "system" / "geoclue2_template.py";
    // The double finds the private bus through DBUS_SESSION_BUS_ADDRESS. The parameters travel as
    // JSON text on the command line, for example {"level":0}.
    mock_pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", template_path.string(), "-p",
                       parameters.dump()},
                      {"DBUS_SESSION_BUS_ADDRESS=" + address_});
    ASSERT_GT(mock_pid_, 0);
    // A pid only shows that Python was started. The double can be called once it owns its name,
    // and loading Python and the template may take a while.
    ASSERT_TRUE(testsupport::eventually([&] { return owned("org.freedesktop.GeoClue2"); }, 60s));
  }
  // Asks the daemon itself whether the name has an owner, which does not start any service. A
  // failed call counts as no, so a caller that polls just tries again.
  bool owned(const char* name) {
    GVariant* got = g_dbus_connection_call_sync(test_bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!got) return false;
    gboolean has = FALSE;
    g_variant_get(got, "(b)", &has);
    g_variant_unref(got);
    return has;
  }
  // Reads one property of the first GeoClue client. Returns null if the call fails; otherwise the
  // caller owns the value and must unref it. Unpacking "(v)" gives a new reference to the inner
  // value, so the reply around it can be released here.
  GVariant* client_property(const char* name) {
    GVariant* got = g_dbus_connection_call_sync(test_bus_, "org.freedesktop.GeoClue2",
                                                "/org/freedesktop/GeoClue2/Client/1", "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.freedesktop.GeoClue2.Client", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!got) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(got, "(v)", &value);
    g_variant_unref(got);
    return value;
  }
  // Tells the double to report a new location. A failed assertion leaves only this helper, and the
  // calling test goes on.
  void set_location(double latitude, double longitude, double accuracy) {
    GError* error = nullptr;
    GVariant* done = g_dbus_connection_call_sync(test_bus_, "org.freedesktop.GeoClue2",
                                                 "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.DBus.Mock",
                                                 "SetLocation", g_variant_new("(ddd)", latitude, longitude, accuracy),
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // The message is read only when done is null, which is when GLib has set error.
    ASSERT_TRUE(done) << error->message;
    g_variant_unref(done);
  }

  // Builds the provider on the private bus and the service on top of it. The returned reference is
  // good until TearDown resets service_.
  location::Service& start() {
    provider_ = location_provider::geoclue("se.quellmark.tovraapp", address_);
    location::Options options;
    options.provider = provider_;
    // Work is moved to the heap because a GLib source carries only a plain pointer. The destroy
    // callback deletes it once the source is removed, whether or not it has run.
    options.post = [](std::function<void()> work) {
      auto* job = new std::function<void()>(std::move(work));
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
    // The stored answer lives in access_ instead of on disk. The lock lets the service read and
    // write it from any thread.
    options.read_access = [this] {
      std::lock_guard lock(access_mutex_);
      return access_;
    };
    options.write_access = [this](stores::Access access) {
      std::lock_guard lock(access_mutex_);
      access_ = access;
    };
    options.authorisation_wait = 60s;
    options.fix_wait = 60s;
    service_ = std::make_unique<location::Service>(std::move(options));
    return *service_;
  }
  // Blocks until the service has an outcome, so a test that must act in the meantime calls it from
  // another thread.
  ValueOutcome get() { return value_of(service_->call("get_location", json::object())); }

  std::string address_;
  pid_t bus_pid_ = -1, mock_pid_ = -1;
  GDBusConnection* test_bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread loop_thread_;
  std::shared_ptr<location_provider::LocationProvider> provider_;
  std::unique_ptr<location::Service> service_;
  std::mutex access_mutex_;
  // Starts as not_asked, so a test can tell whether the service has stored an answer.
  stores::Access access_ = stores::Access::not_asked;
};

// geoclue() is not called here, so nobody owns the name on the bus. Both access and the tool must
// report that as not available, not as denied.
TEST_F(LocationOverGeoClue, NoGeoClueIsNotARefusal) {
  start();
  const auto not_here = std::string(location::rules::not_available);
  EXPECT_EQ(service_->access(), AccessText(std::unexpected(not_here)));
  EXPECT_EQ(get().error(), Failure::problem(not_here));
  EXPECT_EQ(access_, stores::Access::not_asked);  // nobody was asked
}

// The refusal comes from GeoClue's current state: access() is denied before any request, and the
// stored answer stays not_asked.
TEST_F(LocationOverGeoClue, AccuracyLevelZeroMeansServicesOff) {
  geoclue({{"level", 0}});
  start();
  EXPECT_EQ(service_->access(), "denied");
  EXPECT_EQ(get().error(), Failure::denied());
  EXPECT_EQ(access_, stores::Access::not_asked);
}

// With deny set, access() still says not_asked, since nothing has been tried yet. The failed get()
// is what turns it into denied.
TEST_F(LocationOverGeoClue, RefusedAtStart) {
  geoclue({{"deny", true}});
  start();
  EXPECT_EQ(service_->access(), "not_asked");
  EXPECT_EQ(get().error(), Failure::denied());
  EXPECT_EQ(service_->access(), "denied");

  // The person allows it in GeoClue's settings: no restart needed.
  GError* error = nullptr;
  GVariant* done = g_dbus_connection_call_sync(
      test_bus_, "org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.DBus.Mock",
      "SetDeny", g_variant_new("(b)", FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(done) << error->message;
  g_variant_unref(done);
  // Already allowed before any new get(): the earlier refusal does not stick once GeoClue permits
  // it.
  EXPECT_EQ(service_->access(), "allowed");
  // The location is set before asking, so get() can run on the test's own thread.
  set_location(59.3293, 18.0686, 20);
  auto got = get();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ((*got)["latitude"], 59.3293);
}

TEST_F(LocationOverGeoClue, StartsWithItsDesktopIdAndAnswersTheFirstLocation) {
  geoclue();
  start();
  // get() waits for a first location that is sent only further down, hence the second thread. A
  // future from std::async also waits in its destructor, so an assertion that fails early still
  // lets the call end before TearDown.
  auto answer = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        // Null, while there is no client to read, counts as not active yet.
        GVariant* active = client_property("Active");
        const bool on = active && g_variant_get_boolean(active);
        if (active) g_variant_unref(active);
        return on;
      },
      60s));
  GVariant* id = client_property("DesktopId");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "se.quellmark.tovraapp");
  g_variant_unref(id);
  GVariant* level = client_property("RequestedAccuracyLevel");
  ASSERT_TRUE(level);
  EXPECT_EQ(g_variant_get_uint32(level), 8u);
  g_variant_unref(level);

  set_location(59.3293, 18.0686, 20);
  ASSERT_EQ(answer.wait_for(90s), std::future_status::ready);
  auto got = answer.get();
  ASSERT_TRUE(got) << got.error().text;
  // The +01:00 is Stockholm's winter offset from the TZ set in SetUp, so the expected text does
  // not depend on the machine's zone.
  EXPECT_EQ(*got, json::parse(R"({"accuracy_m": 20.0, "latitude": 59.3293, "longitude": 18.0686,
      "measured": "2026-11-10T10:00:00+01:00", "place": null})"));
  EXPECT_EQ(access_, stores::Access::allowed);

  // A started client answers with its latest location at once.
  auto again = get();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["latitude"], 59.3293);
}

}  // namespace
