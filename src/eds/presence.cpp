/*
 * Asks the session bus at most two questions: whether the registry's name has an owner now and, if
 * not, whether it is among the names the bus can start. Only a positive answer is remembered, so a
 * data server that was missing is looked for again at the next call.
 */
#include "eds/presence.hpp"

#include "error_text/error_text.hpp"

#include <gio/gio.h>

#include <atomic>
#include <cstring>

namespace eds {

namespace {

constexpr const char* registry_name = "org.gnome.evolution.dataserver.Sources5";

// One call to the bus itself, which answers at once.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* type, GError** error) {
  // The reply must have the given type or the call fails, so callers can unpack it without
  // checking. The wait is bounded at 5000 ms.
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
}

}  // namespace

std::expected<bool, std::string> on_the_bus() {
  // Once there, it stays installed: later checks ask nothing.
  static std::atomic<bool> seen{false};
  if (seen) return true;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error_text::take(error, "no session bus");
    return std::unexpected("the session bus could not be reached: " + why);
  }
  bool found = false;
  if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", registry_name), "(b)", &error)) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    found = has;
  }
  // A failure of the first question is dropped: the second decides, and GLib needs the error empty
  // before it is used again.
  g_clear_error(&error);
  if (!found)
    if (GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)", &error)) {
      GVariantIter* iter = nullptr;
      const char* name = nullptr;
      // "&s" lends the string from the reply, so it is not freed and `names` must outlive the
      // loop.
      g_variant_get(names, "(as)", &iter);
      while (!found && g_variant_iter_next(iter, "&s", &name)) found = std::strcmp(name, registry_name) == 0;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
  std::string why = error ? error_text::take(error) : "";
  g_object_unref(bus);
  if (!found && !why.empty()) return std::unexpected("the session bus did not answer: " + why);
  if (found) seen = true;
  return found;
}

}  // namespace eds
