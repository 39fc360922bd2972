/*
 * Finds a data server process by asking the session bus which process owns a well-known name, and
 * signals it by that pid. Killing and stopping both start from this lookup. Refusing a call takes
 * another path: it sets a hook inside the test's own process and touches no server.
 */
#include "support/data_server_processes.hpp"

#include "eds/seams.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <filesystem>
#include <thread>

namespace testsupport {

namespace {

const char* name_of(DataServerPart part) {
  switch (part) {
    case DataServerPart::registry:
      return "org.gnome.evolution.dataserver.Sources5";
    case DataServerPart::calendars:
      return "org.gnome.evolution.dataserver.Calendar8";
    case DataServerPart::address_books:
      return "org.gnome.evolution.dataserver.AddressBook10";
  }
  return "";
}

}  // namespace

pid_t data_server_pid(DataServerPart part) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  // The call takes over the floating argument tuple, so only the reply needs freeing. A name
  // without an owner comes back as an error, which means no reply and pid 0.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name_of(part)), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

bool kill_data_server(DataServerPart part) {
  const pid_t pid = data_server_pid(part);
  if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Compares with the old pid instead of waiting for 0, since a successor may already own the
  // name.
  while (data_server_pid(part) == pid) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool install_data_server(const char* services) {
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/dbus-1/services"))
    if (entry.path().filename().string().starts_with("org.gnome.evolution.dataserver."))
      std::filesystem::copy_file(entry.path(), std::filesystem::path(services) / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Comes after the copying, so that the bus finds the new files when it reads the folder again.
  GVariant* reloaded =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reloaded) return false;
  g_variant_unref(reloaded);
  return true;
}

StoppedDataServer::StoppedDataServer(DataServerPart part) : pid_(data_server_pid(part)) {
  // A failed stop is kept as 0, so stopped() answers false and resume() sends nothing.
  if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
}

void StoppedDataServer::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  // Cleared so that the destructor, after an explicit resume(), sends no second signal to a pid
  // that may have passed to another process.
  pid_ = 0;
}

RefusedCall::RefusedCall(std::string call) {
  // The hook is a single slot: a second RefusedCall replaces the first, and the end of either
  // clears it.
  eds::seams().refused = [call = std::move(call)](std::string_view made) -> std::optional<std::string> {
    if (made == call) return "refused here";
    return std::nullopt;
  };
}

RefusedCall::~RefusedCall() { eds::seams().refused = nullptr; }

}  // namespace testsupport
