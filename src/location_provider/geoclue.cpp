// The location provider on GeoClue 2, through its client library (libgeoclue-2, opened at the first
// use). The client is asked for at the first start; its `Start` is the question to the person
// (GeoClue's agent asks), and an AccessDenied error is the refusal.

#include "location_provider/location_provider.hpp"

#include "error_text/error_text.hpp"
#include "lazy_library/lazy_library.hpp"

#include <gclue-client.h>
#include <gclue-enums.h>
#include <gclue-location.h>
#include <gclue-manager.h>
#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <vector>

namespace location_provider {

namespace {

// clang-format off
#define GEOCLUE_FUNCTIONS(X)                                                                               \
  X(gclue_manager_proxy_new) X(gclue_manager_proxy_new_finish) X(gclue_manager_get_available_accuracy_level) \
  X(gclue_manager_call_get_client_sync) X(gclue_client_proxy_new_sync) X(gclue_client_set_desktop_id)        \
  X(gclue_client_set_requested_accuracy_level) X(gclue_client_call_start) X(gclue_client_call_start_finish)  \
  X(gclue_client_get_location) X(gclue_location_proxy_new) X(gclue_location_proxy_new_finish)                \
  X(gclue_location_get_accuracy) X(gclue_location_get_timestamp)
// clang-format on

struct GeoClueApi {
  GEOCLUE_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// The library, or why it cannot be had. Its objects are cast plainly: the checked casts would call
// into it.
const std::expected<GeoClueApi, std::string>& library() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(GeoClueApi, GEOCLUE_FUNCTIONS, "libgeoclue-2.so.0", "the location library");
  return loaded;
}

constexpr const char* service = "org.freedesktop.GeoClue2";
constexpr const char* manager_path = "/org/freedesktop/GeoClue2/Manager";
constexpr guint call_wait_ms = 5000;

std::string take_error(GError* error) {
  std::string text = "the location service did not answer";
  if (error) {
    g_dbus_error_strip_remote_error(error);
    text = error_text::take(error);
  }
  return text;
}

using ProxyNew = void (*)(GDBusConnection*, GDBusProxyFlags, const gchar*, const gchar*, GCancellable*,
                          GAsyncReadyCallback, gpointer);

// A proxy whose properties are read within the call wait, on a context of its own, so a stalled
// service holds no thread longer. It gets no signals: those would go to that context.
template <class Proxy>
std::expected<Proxy*, std::string> proxy_within(ProxyNew make, Proxy* (*finish)(GAsyncResult*, GError**),
                                                GDBusConnection* bus, const char* path, GDBusProxyFlags flags) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
  make(
      bus, GDBusProxyFlags(flags | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS), service, path, cancellable,
      [](GObject*, GAsyncResult* made, gpointer data) {
        *static_cast<GAsyncResult**>(data) = static_cast<GAsyncResult*>(g_object_ref(made));
      },
      &result);
  GSource* timer = g_timeout_source_new(call_wait_ms);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(data));
        return G_SOURCE_REMOVE;
      },
      cancellable, nullptr);
  g_source_attach(timer, context);
  // A cancelled making still ends with its result.
  while (!result) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  GError* error = nullptr;
  Proxy* proxy = finish(result, &error);
  g_object_unref(result);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!proxy) return std::unexpected(take_error(error));
  return proxy;
}

// What the started client and its signal share; kept by a start under way, so its answer finds it
// even when the provider has gone.
struct Client {
  GClueClient* proxy = nullptr;
  gulong updated = 0;
  std::string latest;  // the newest location's path, as the signal told it
  bool started = false;
  bool gone = false;
  std::vector<std::function<void(std::expected<void, Refusal>)>> pending;

  ~Client() {
    if (proxy && updated) g_signal_handler_disconnect(proxy, updated);
    if (proxy) g_object_unref(proxy);
  }
};

class GeoClue final : public LocationProvider {
 public:
  GeoClue(std::string desktop_id, std::optional<std::string> address)
      : desktop_id_(std::move(desktop_id)), address_(std::move(address)), client_(std::make_shared<Client>()) {}
  ~GeoClue() override {
    // The signal names this provider; a start under way only marks the client.
    if (client_->proxy && client_->updated) g_signal_handler_disconnect(client_->proxy, client_->updated);
    client_->updated = 0;
    client_->gone = true;
    if (bus_) g_object_unref(bus_);
  }

  bool available() override {
    auto level = accuracy_level();
    return level && *level > 0;
  }

  std::optional<std::string> missing() override {
    auto level = accuracy_level();
    if (level) return std::nullopt;
    return level.error();
  }

  void start(std::function<void(std::expected<void, Refusal>)> done) override {
    if (client_->started) {
      done({});
      return;
    }
    client_->pending.push_back(std::move(done));
    if (client_->pending.size() > 1) return;  // a start is under way
    auto made = make_client();
    if (!made) {
      finish(*client_, std::unexpected(Refusal{false, made.error()}));
      return;
    }
    library()->gclue_client_call_start(client_->proxy, nullptr, &GeoClue::on_started,
                                       new std::shared_ptr<Client>(client_));
  }

  std::optional<Reading> current() override {
    if (!client_->started) return std::nullopt;
    std::string location = client_->latest;
    if (location.empty()) {
      const gchar* cached = library()->gclue_client_get_location(client_->proxy);
      location = cached ? cached : "";
    }
    if (location.empty() || location == "/") return std::nullopt;
    return read_location(location);
  }

  void on_reading(std::function<void(Reading)> listener) override { listener_ = std::move(listener); }

 private:
  // GeoClue's AvailableAccuracyLevel: 0 when location services are off; a failure when there is
  // no GeoClue to ask.
  std::expected<guint, std::string> accuracy_level() {
    if (!library()) return std::unexpected(library().error());
    const GeoClueApi& api = *library();
    GDBusConnection* connection = bus();
    if (!connection) return std::unexpected(std::string("no system bus"));
    auto manager = proxy_within<GClueManager>(api.gclue_manager_proxy_new, api.gclue_manager_proxy_new_finish,
                                              connection, manager_path, G_DBUS_PROXY_FLAGS_NONE);
    if (!manager) return std::unexpected(manager.error());
    auto* proxy = reinterpret_cast<GDBusProxy*>(*manager);
    gchar* owner = g_dbus_proxy_get_name_owner(proxy);
    const bool there = owner != nullptr;
    g_free(owner);
    const guint level = there ? api.gclue_manager_get_available_accuracy_level(*manager) : 0;
    g_object_unref(*manager);
    if (!there) return std::unexpected(std::string(service) + " is not on the bus");
    return level;
  }

  GDBusConnection* bus() {
    std::lock_guard lock(bus_mutex_);
    if (bus_) return bus_;
    GError* error = nullptr;
    if (address_)
      bus_ =
          g_dbus_connection_new_for_address_sync(address_->c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
    else
      bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    return bus_;
  }

  // The client of this connection, told who we are and how exact we want it before it starts. Its
  // properties are not loaded: the location comes with its signal.
  std::expected<void, std::string> make_client() {
    if (!library()) return std::unexpected(library().error());
    const GeoClueApi& api = *library();
    GDBusConnection* connection = bus();
    if (!connection) return std::unexpected(std::string("The location service could not be reached."));
    if (!client_->proxy) {
      auto manager = proxy_within<GClueManager>(api.gclue_manager_proxy_new, api.gclue_manager_proxy_new_finish,
                                                connection, manager_path, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES);
      if (!manager) return std::unexpected(manager.error());
      g_dbus_proxy_set_default_timeout(reinterpret_cast<GDBusProxy*>(*manager), call_wait_ms);
      GError* error = nullptr;
      gchar* path = nullptr;
      const bool got = api.gclue_manager_call_get_client_sync(*manager, &path, nullptr, &error);
      g_object_unref(*manager);
      if (!got) return std::unexpected(take_error(error));
      // Made here, on the main thread, so that its signal comes to the main loop.
      client_->proxy = api.gclue_client_proxy_new_sync(connection, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, service,
                                                       path, nullptr, &error);
      g_free(path);
      if (!client_->proxy) return std::unexpected(take_error(error));
      // The start waits for the person's answer, however long.
      g_dbus_proxy_set_default_timeout(reinterpret_cast<GDBusProxy*>(client_->proxy), G_MAXINT);
      client_->updated = g_signal_connect(client_->proxy, "location-updated", G_CALLBACK(&GeoClue::on_updated), this);
    }
    api.gclue_client_set_desktop_id(client_->proxy, desktop_id_.c_str());
    api.gclue_client_set_requested_accuracy_level(client_->proxy, GCLUE_ACCURACY_LEVEL_EXACT);
    return {};
  }

  std::optional<Reading> read_location(const std::string& path) {
    const GeoClueApi& api = *library();
    auto location = proxy_within<GClueLocation>(api.gclue_location_proxy_new, api.gclue_location_proxy_new_finish,
                                                bus(), path.c_str(), G_DBUS_PROXY_FLAGS_NONE);
    if (!location) return std::nullopt;
    auto* proxy = reinterpret_cast<GDBusProxy*>(*location);
    Reading reading;
    // The latitude and longitude must be there; the library would read a missing one as 0.
    GVariant* latitude = g_dbus_proxy_get_cached_property(proxy, "Latitude");
    GVariant* longitude = g_dbus_proxy_get_cached_property(proxy, "Longitude");
    const bool placed = latitude && longitude;
    if (placed) {
      reading.latitude = g_variant_get_double(latitude);
      reading.longitude = g_variant_get_double(longitude);
    }
    if (latitude) g_variant_unref(latitude);
    if (longitude) g_variant_unref(longitude);
    reading.accuracy = api.gclue_location_get_accuracy(*location);
    guint64 seconds = 0, micro = 0;
    if (GVariant* stamp = api.gclue_location_get_timestamp(*location)) {
      g_variant_get(stamp, "(tt)", &seconds, &micro);
      reading.measured = static_cast<double>(seconds) + static_cast<double>(micro) / 1e6;
    } else {
      reading.measured = static_cast<double>(g_get_real_time()) / 1e6;
    }
    g_object_unref(*location);
    if (!placed) return std::nullopt;
    return reading;
  }

  static void finish(Client& client, std::expected<void, Refusal> outcome) {
    client.started = outcome.has_value();
    auto waiting = std::move(client.pending);
    client.pending.clear();
    if (client.gone) return;
    for (auto& done : waiting) done(outcome);
  }

  static void on_started(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Client>> kept(static_cast<std::shared_ptr<Client>*>(data));
    Client& client = **kept;
    GError* error = nullptr;
    if (library()->gclue_client_call_start_finish(client.proxy, result, &error)) {
      finish(client, {});
      return;
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool denied = remote && std::string_view(remote) == "org.freedesktop.DBus.Error.AccessDenied";
    g_free(remote);
    if (denied) g_clear_error(&error);
    finish(client, std::unexpected(Refusal{denied, denied ? std::string() : take_error(error)}));
  }

  static void on_updated(GClueClient*, const gchar*, const gchar* fresh, gpointer data) {
    auto* self = static_cast<GeoClue*>(data);
    if (!fresh) return;
    self->client_->latest = fresh;
    if (!self->listener_) return;
    if (auto reading = self->read_location(fresh)) self->listener_(*reading);
  }

  std::string desktop_id_;
  std::optional<std::string> address_;
  std::mutex bus_mutex_;
  GDBusConnection* bus_ = nullptr;
  std::shared_ptr<Client> client_;
  std::function<void(Reading)> listener_;
};

}  // namespace

std::unique_ptr<LocationProvider> geoclue(std::string desktop_id, std::optional<std::string> address) {
  return std::make_unique<GeoClue>(std::move(desktop_id), std::move(address));
}

}  // namespace location_provider
