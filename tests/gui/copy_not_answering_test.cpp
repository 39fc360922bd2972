// A start while a copy of the app runs that does not answer (stopped, or a process that merely
// holds the app's name on the session bus): it waits a few seconds, not GApplication's minutes, says
// what runs and does not answer on standard error and in a dialog, and ends with its own status.
#include "shell_process.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

// After gtest, whose names Xlib's macros (None, Bool) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

using guitest::eventually;
namespace fs = std::filesystem;

namespace {

constexpr const char* app_id = "se.quellmark.tovraapp";
constexpr int not_answering_status = 75;

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<int> ended(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The display the shells draw on, to find and close a process's dialog as a window manager would.
class Desktop {
 public:
  Desktop() : display_(XOpenDisplay(nullptr)) {}
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // A top-level window of the process `pid` (_NET_WM_PID, which GTK sets), with its title.
  std::optional<std::pair<Window, std::string>> window_of(pid_t pid) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<std::pair<Window, std::string>> found;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display_, children[i], &name)) {
          found = std::pair{children[i], std::string(name ? name : "")};
          XFree(name);
        }
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }

  // What a window manager's close button sends.
  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  ::Display* display_;
};

// A process that owns the app's name on the session bus and never answers a call to it.
class SilentOwner {
 public:
  SilentOwner() {
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    // Every call that comes is dropped unanswered, as by a process stuck before it reads them.
    g_dbus_connection_add_filter(
        bus_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", app_id, 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 outcome = 0;
      g_variant_get(reply, "(u)", &outcome);
      owns_ = outcome == 1;  // the primary owner
      g_variant_unref(reply);
    }
  }
  ~SilentOwner() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  bool owns() const { return owns_; }

 private:
  GDBusConnection* bus_ = nullptr;
  bool owns_ = false;
};

// Starts a copy on `folder`, and expects it to end with the not-answering status once its dialog,
// which names `holder`, is closed; whether it said the holder is stopped.
void expect_told(const fs::path& folder, pid_t holder, bool stopped) {
  Desktop display;
  ASSERT_TRUE(display.open());
  const auto began = std::chrono::steady_clock::now();
  const pid_t start = guitest::spawn_copy(folder, {});
  ASSERT_GT(start, 0);
  std::optional<std::pair<Window, std::string>> dialog;
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = ended(start)) || (dialog = display.window_of(start)); }))
      << "no dialog and no end:\n"
      << guitest::where_stuck(start);
  if (!dialog) {
    ::kill(start, SIGKILL);
    FAIL() << "ended with " << *status << " without a dialog:\n" << file_text(folder / "shell-stderr.log");
  }
  // Within a few seconds, not the two minutes and more it waited before (a generous bound: it tells
  // a start that gives up from one that waits on the copy).
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_EQ(dialog->second, "The Tovra App");
  const std::string said = file_text(folder / "shell-stderr.log");
  const std::string process = "(process " + std::to_string(holder);
  EXPECT_NE(said.find("The Tovra App is already running " + process), std::string::npos) << said;
  EXPECT_EQ(said.find(stopped ? "it is stopped and does not answer" : "it has not answered for 5 seconds") !=
                std::string::npos,
            true)
      << said;
  EXPECT_EQ(said.find("failed to build the app"), std::string::npos) << said;
  display.close(dialog->first);
  ASSERT_TRUE(eventually([&] { return (status = ended(start)).has_value(); })) << guitest::where_stuck(start);
  EXPECT_EQ(*status, not_answering_status) << said;
}

TEST(CopyNotAnswering, AStoppedCopyOfThisOrAnotherHomeIsToldOfAndTheStartEnds) {
  auto running = guitest::ShellProcess::started();
  ASSERT_EQ(::kill(running->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{running->pid()};

  std::string other = "/tmp/tgui-silent-XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  fs::create_directories(fs::path(other) / "data" / "tovra-app");
  const struct Case {
    const char* name;
    fs::path folder;
  } cases[] = {{"another app home", other}, {"the same app home, whose lock it holds", running->folder()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_told(c.folder, running->pid(), true);
  }
  fs::remove_all(other);

  // Let go on, the copy that was stopped is the app as before.
  ::kill(running->pid(), SIGCONT);
  EXPECT_EQ(running->state().value("ok", false), true);
  EXPECT_EQ(running->terminate(), 0);
}

TEST(CopyNotAnswering, AProcessThatOnlyHoldsTheNameIsToldOfAndTheStartEnds) {
  SilentOwner owner;
  ASSERT_TRUE(owner.owns());
  std::string folder = "/tmp/tgui-silent-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  fs::create_directories(fs::path(folder) / "data" / "tovra-app");
  expect_told(folder, ::getpid(), false);
  fs::remove_all(folder);
}

}  // namespace
