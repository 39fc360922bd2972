/*
 * Feeds a network::Reporter from two sources: the network monitor's signals become path() calls,
 * and logind's sleep signal becomes woke(). Each watch function moves its reporter to the heap and
 * starts its work through the default main context. For wakes, an asynchronous connection leads to
 * on_bus, which subscribes. Nothing here disconnects a handler, so a reporter in use is kept for
 * good; only a failed bus connection deletes it.
 */
#include "platform/life_network.hpp"

#include "error_text/error_text.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace platform::life {

namespace {

bool online_now(GNetworkMonitor* monitor) {
  return g_network_monitor_get_network_available(monitor) &&
         g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL;
}

// The gboolean tells of availability alone, so it is ignored and the monitor asked again for the
// full answer.
void on_network_changed(GNetworkMonitor* monitor, gboolean, gpointer data) {
  static_cast<network::Reporter*>(data)->path(online_now(monitor));
}

// Connectivity can change while availability stays true, as when a portal login succeeds. One
// change may raise both signals, so the same state can be reported twice.
void on_connectivity(GObject* monitor, GParamSpec*, gpointer data) {
  static_cast<network::Reporter*>(data)->path(online_now(G_NETWORK_MONITOR(monitor)));
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  // Starts as TRUE so that a signal with an unexpected body counts as no wake. logind sends true
  // before sleep and false after it.
  gboolean going_to_sleep = TRUE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) static_cast<network::Reporter*>(data)->woke();
}

// Takes over `data`, the heap reporter, but not `error`, which the calling callback clears.
void on_bus(GDBusConnection* bus, GError* error, gpointer data) {
  if (!bus) {
    // No system bus at all (a container, a machine without one) means no logind to tell of sleep:
    // that is how this computer is, no failure. A bus that is there and fails is one.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
      std::fprintf(stderr, "failed to watch for wakes: %s\n", error_text::of(error, "no system bus").c_str());
    // No subscription will ever hold the reporter on this path, so it is freed here.
    delete static_cast<network::Reporter*>(data);
    return;
  }
  // The connection and the subscription stay for the life of the process.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
                                     data, nullptr);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  on_bus(bus, error, data);
  g_clear_error(&error);
}

// Differs from on_system_bus in its finish call, which has to match the call that began the
// connection.
void on_bus_at_address(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  on_bus(bus, error, data);
  g_clear_error(&error);
}

}  // namespace

void watch_paths(network::Reporter reporter) {
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), data);
        g_signal_connect(monitor, "notify::connectivity", G_CALLBACK(on_connectivity), data);
        // Reported after both handlers are connected, so a change during the setup is not missed.
        static_cast<network::Reporter*>(data)->path(online_now(monitor));
        return G_SOURCE_REMOVE;
      },
      new network::Reporter(std::move(reporter)));
}

void watch_wakes(network::Reporter reporter) {
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, data);
        return G_SOURCE_REMOVE;
      },
      new network::Reporter(std::move(reporter)));
}

}  // namespace platform::life

namespace platform::life {

void watch_wakes_at(network::Reporter reporter, const std::string& address) {
  struct Start {
    network::Reporter reporter;
    std::string address;
  };
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* start = static_cast<Start*>(data);
        // A connection made by address has to authenticate and register with the bus itself, hence
        // the two flags. The answer gets its own copy of the reporter, since `start` is deleted
        // just below.
        g_dbus_connection_new_for_address(start->address.c_str(),
                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, nullptr, on_bus_at_address, new network::Reporter(start->reporter));
        delete start;
        return G_SOURCE_REMOVE;
      },
      new Start{std::move(reporter), address});
}

}  // namespace platform::life
