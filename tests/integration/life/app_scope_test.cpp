// Programs the app opens for the person go into a scope of their own under the user manager, so
// they outlive the app (under the login unit, its control group would end them with it). A real
// user manager cannot run here: on a machine whose first process is not systemd it takes every
// process of the machine into its own control group. So the manager is a recording double on the
// test's private session bus, and the programs are real, started through GIO as the app starts them.
#include "platform/app_scope.hpp"
#include "system/opening.hpp"

#include "support/standin.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace opening = system_requests::opening;

namespace {

struct Asked {
  std::string name, mode;
  std::vector<std::uint32_t> pids;
};

// How the double answers StartTransientUnit: with a job it never reports on (as the one test of a
// real manager cannot run here), with a job whose end it reports, done or failed, or with a refusal;
// or it ends the program it was asked to move before reporting its job failed.
enum class Answer { job, job_done, job_failed, refused, job_failed_program_ended };

// org.freedesktop.systemd1 on its own connection to the session bus, answering StartTransientUnit.
class RecordingManager {
 public:
  explicit RecordingManager(Answer answer = Answer::job) : answer_(answer) {
    const char* xml =
        "<node><interface name='org.freedesktop.systemd1.Manager'>"
        "<method name='StartTransientUnit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a(sv)' direction='in'/><arg type='a(sa(sv))' direction='in'/><arg type='o' direction='out'/>"
        "</method></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    g_free(address);
    static const GDBusInterfaceVTable vtable{&RecordingManager::called, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/systemd1", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.systemd1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~RecordingManager() {
    g_object_unref(bus_);
    g_dbus_node_info_unref(node_);
  }
  std::vector<Asked> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void answer(Answer answer) { answer_ = answer; }

 private:
  static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RecordingManager*>(data);
    Asked asked;
    const gchar *name = nullptr, *mode = nullptr;
    GVariantIter* properties = nullptr;
    GVariant* auxiliary = nullptr;
    g_variant_get(parameters, "(&s&sa(sv)@a(sa(sv)))", &name, &mode, &properties, &auxiliary);
    asked.name = name;
    asked.mode = mode;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(properties, "(&sv)", &key, &value)) {
      if (std::string(key) != "PIDs") continue;
      gsize count = 0;
      const auto* pids =
          static_cast<const std::uint32_t*>(g_variant_get_fixed_array(value, &count, sizeof(std::uint32_t)));
      asked.pids.assign(pids, pids + count);
    }
    g_variant_iter_free(properties);
    g_variant_unref(auxiliary);
    const std::string unit = asked.name;
    const std::vector<std::uint32_t> pids = asked.pids;
    {
      std::lock_guard lock(self->mutex_);
      self->asked_.push_back(std::move(asked));
    }
    const Answer answer = self->answer_.load();
    if (answer == Answer::refused) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.UnitExists",
                                                 ("Unit " + unit + " already exists.").c_str());
      return;
    }
    const char* job = "/org/freedesktop/systemd1/job/1";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", job));
    if (answer == Answer::job) return;
    if (answer == Answer::job_failed_program_ended) {
      for (auto pid : pids) end_and_wait(static_cast<pid_t>(pid));
    }
    const char* result = answer == Answer::job_done ? "done" : "failed";
    g_dbus_connection_emit_signal(self->bus_, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                  "JobRemoved", g_variant_new("(uoss)", 1u, job, unit.c_str(), result), nullptr);
  }
  // Ends a program and waits until it has ended (a zombie has: nothing of it runs).
  static void end_and_wait(pid_t pid) {
    const int program = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(program, 0);
    ::kill(pid, SIGKILL);
    pollfd ended{program, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 60000), 1);
    ::close(program);
  }

  std::atomic<Answer> answer_;
  GDBusNodeInfo* node_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::vector<Asked> asked_;
};

template <class Pred>
bool pump_until(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A desktop of its own: one installed app, "Test Viewer" (tovra-test-viewer.desktop), the default
// for PNG pictures and for x-tovra-test: links. It notes its process id and stays running. GIO reads
// the XDG folders once per process, so the desktop is made once for all the tests of the process.
class ScopeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = testsupport::make_temp_home();
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    const fs::path viewer = root_ / "viewer";
    std::ofstream(viewer) << "#!/bin/sh\necho $$ > \"" << (root_ / "viewer.pid").string() << ".$$\"\nexec sleep 600\n";
    fs::permissions(viewer, fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/tovra-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" << viewer.string()
        << " %u\nMimeType=image/png;x-scheme-handler/x-tovra-test;\n";
    std::ofstream(root_ / "config/mimeapps.list") << "[Default Applications]\nimage/png=tovra-test-viewer.desktop\n"
                                                     "x-scheme-handler/x-tovra-test=tovra-test-viewer.desktop\n";
    std::ofstream(root_ / "picture.png") << "\x89PNG\r\n\x1a\n";
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);  // the MIME database
    ::setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void TearDown() override {
    for (pid_t pid : viewers()) ::kill(pid, SIGTERM);
    for (const auto& entry : fs::directory_iterator(root_))
      if (entry.path().filename().string().starts_with("viewer.pid.")) fs::remove(entry.path());
  }
  // The viewers started by this test, by the process ids they noted.
  static std::vector<pid_t> viewers() {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("viewer.pid.")) pids.push_back(std::stoi(name.substr(11)));
    }
    return pids;
  }
  static inline fs::path root_;
};

TEST_F(ScopeTest, EveryProgramOpenedForThePersonGetsAScopeOfItsOwn) {
  RecordingManager manager;
  auto& launcher = opening::desktop();
  struct Case {
    const char* how;
    std::function<opening::Launched()> open;
  };
  const Case cases[] = {
      {"a file with its default app", [&] { return launcher.open_file(root_ / "picture.png", std::nullopt); }},
      {"a file with a named app", [&] { return launcher.open_file(root_ / "picture.png", "Test Viewer"); }},
      {"a link", [&] { return launcher.open_uri("x-tovra-test:thing"); }},
      {"an app", [&] { return launcher.open_app("Test Viewer"); }},
  };
  std::size_t opened = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.open()) << c.how;
    ++opened;
    ASSERT_TRUE(pump_until([&] { return viewers().size() == opened && manager.asked().size() == opened; }))
        << c.how << ": " << viewers().size() << " viewers, " << manager.asked().size() << " scopes";
  }
  const auto asked = manager.asked();
  std::vector<pid_t> scoped;
  for (const auto& a : asked) {
    ASSERT_EQ(a.pids.size(), 1u) << a.name;
    const auto pid = static_cast<pid_t>(a.pids[0]);
    scoped.push_back(pid);
    EXPECT_EQ(a.name, "app-tovra-tovra\\x2dtest\\x2dviewer-" + std::to_string(pid) + ".scope");
    EXPECT_EQ(a.mode, "fail");
  }
  auto started = viewers();
  std::sort(started.begin(), started.end());
  std::sort(scoped.begin(), scoped.end());
  EXPECT_EQ(scoped, started) << "each scope holds the program that was started";
}

// The app's standard error, written to a file while a test pumps the main context, read as it grows.
class Said {
 public:
  explicit Said(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int written = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(written, STDERR_FILENO);
    ::close(written);
  }
  ~Said() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    fs::remove(file_);
  }
  std::string text() const {
    std::stringstream read;
    read << std::ifstream(file_).rdbuf();
    return read.str();
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// A scope the manager refuses, or whose start job fails, leaves the program in the app's control
// group: that is said, and the program keeps running. A job that is done, or that fails for a
// program that has already ended, leaves nothing to say. As in the app, the programs are opened on
// a worker while the main context is held by the thread that runs it (here, this one).
TEST_F(ScopeTest, ARefusedScopeIsSaidAndTheProgramKeepsRunning) {
  RecordingManager manager;
  Said said(root_ / "said.txt");
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  struct Case {
    const char* how;
    Answer answer;
    std::string reason;  // empty: nothing is said
  };
  const Case cases[] = {
      {"a job done", Answer::job_done, ""},
      {"the call refused", Answer::refused, "Unit {} already exists."},
      {"a program that ended before its job failed", Answer::job_failed_program_ended, ""},
      {"the start job failed", Answer::job_failed, "its start job ended \"failed\""},
  };
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    manager.answer(c.answer);
    opening::Launched launched;
    std::thread([&] { launched = opening::desktop().open_file(root_ / "picture.png", std::nullopt); }).join();
    ASSERT_TRUE(launched) << c.how;
    ASSERT_TRUE(pump_until([&] { return manager.asked().size() == i + 1; })) << c.how;
    const auto asked = manager.asked().back();
    ASSERT_EQ(asked.pids.size(), 1u) << c.how;
    // A running viewer has noted its id, so the test's end finds it and ends it.
    const fs::path noted = root_ / ("viewer.pid." + std::to_string(asked.pids[0]));
    if (c.answer != Answer::job_failed_program_ended) {
      ASSERT_TRUE(pump_until([&] { return fs::exists(noted); })) << c.how;
    }
    if (c.reason.empty()) continue;
    std::string reason = c.reason;
    if (auto at = reason.find("{}"); at != std::string::npos) reason.replace(at, 2, asked.name);
    expected += "failed to move the opened program into " + asked.name + ": " + reason + "\n";
    ASSERT_TRUE(pump_until([&] { return said.text().size() >= expected.size(); }))
        << c.how << ": the app said '" << said.text() << "'";
    EXPECT_EQ(::kill(static_cast<pid_t>(asked.pids[0]), 0), 0) << c.how << ": the program no longer runs";
  }
  // The bus keeps the manager's words in order: what the quiet cases said would show before the
  // last line.
  EXPECT_EQ(said.text(), expected);
  g_main_context_release(nullptr);
}

// Without a user manager on the bus the program runs all the same, and nothing is said.
TEST_F(ScopeTest, WithoutAUserManagerTheProgramStillRuns) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(opening::desktop().open_file(root_ / "picture.png", std::nullopt));
  const bool ran = pump_until([&] { return viewers().size() == 1; });
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran);
  EXPECT_EQ(printed, "");
}

TEST(ScopeName, IsEscapedAsSystemdEscapesAUnitName) {
  struct Case {
    std::string id;
    std::string scope;
  };
  const Case cases[] = {
      {"org.gnome.eog", "app-tovra-org.gnome.eog-42.scope"}, {"firefox-esr", "app-tovra-firefox\\x2desr-42.scope"},
      {".hidden", "app-tovra-\\x2ehidden-42.scope"},         {"a b/c:d_e", "app-tovra-a\\x20b\\x2fc:d_e-42.scope"},
      {"vi\xc3\xa9w", "app-tovra-vi\\xc3\\xa9w-42.scope"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::scope_name(c.id, 42), c.scope) << c.id;
}

}  // namespace
