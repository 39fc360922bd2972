// The location provider on GeoClue 2. The client is asked for at the first start; its `Start` is
// the question to the person (GeoClue's agent asks), and an AccessDenied error is the refusal.

#include "platform/location_provider.hpp"

#include <gio/gio.h>

#include <mutex>
#include <vector>

namespace location_provider {

namespace {

// The bus name also serves as the sender filter for the signal subscription, so method calls and
// LocationUpdated are tied to the same peer.
constexpr const char* service = "org.freedesktop.GeoClue2";
constexpr const char* manager_path = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* manager_iface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* client_iface = "org.freedesktop.GeoClue2.Client";
constexpr const char* location_iface = "org.freedesktop.GeoClue2.Location";
constexpr const char* properties = "org.freedesktop.DBus.Properties";
// GeoClue's level for the exact place (GCLUE_ACCURACY_LEVEL_EXACT).
constexpr guint32 exact = 8;
// Upper limit for one synchronous call, so a silent service holds the calling thread for up to
// five seconds per call. Start does not use it.
constexpr int call_wait_ms = 5000;

// Takes ownership of `error` and frees it, so callers must not touch it afterwards; null gives the
// fallback text. Stripping rewrites the message in place, which is why it is read a second time:
// "GDBus.Error:org.example.Failed: No agent" becomes "No agent".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "the location service did not answer";
  if (error) {
    g_dbus_error_strip_remote_error(error);
    text = error->message;
    g_error_free(error);
  }
  return text;
}

// Holds one bus connection and one GeoClue client, both made on first need and kept until
// destruction. Apart from Start, the method calls block for their reply. Start finishes in
// on_started, which answers everyone queued in `pending_`; later readings come through on_updated
// or are fetched by current().
class GeoClue final : public LocationProvider {
 public:
  GeoClue(std::string desktop_id, std::optional<std::string> address)
      : desktop_id_(std::move(desktop_id)), address_(std::move(address)) {}
  ~GeoClue() override {
    // The subscription carries a raw `this`, so it has to end before the object goes, and while
    // the connection is still held.
    if (bus_ && signal_) g_dbus_connection_signal_unsubscribe(bus_, signal_);
    if (bus_) g_object_unref(bus_);
  }

  // Needs both an answer and a level above zero. With level 0, available() is false while
  // missing() still returns nothing, because the service is there but switched off.
  bool available() override {
    auto level = accuracy_level();
    return level && *level > 0;
  }

  std::optional<std::string> missing() override {
    auto level = accuracy_level();
    if (level) return std::nullopt;
    return level.error();
  }

  // Answers `done` at once when already started, otherwise when the shared attempt ends. A failure
  // in make_client is answered before this returns, so callers must be ready for `done` to run
  // inside the call.
  void start(std::function<void(std::expected<void, Refusal>)> done) override {
    if (started_) {
      done({});
      return;
    }
    // Queued before anything can fail, so finish() reaches this caller too. The first caller makes
    // the size 1 and goes on to send Start; a second makes it 2 and only waits.
    pending_.push_back(std::move(done));
    if (pending_.size() > 1) return;  // a start is under way
    auto client = make_client();
    if (!client) {
      finish(std::unexpected(Refusal{false, client.error()}));
      return;
    }
    // G_MAXINT means no timeout: the reply may wait on a person's answer, which the usual call
    // limit would cut short.
    g_dbus_connection_call(bus(), service, client_path_.c_str(), client_iface, "Start", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &GeoClue::on_started, this);
  }

  std::optional<Reading> current() override {
    if (!started_) return std::nullopt;
    GVariant* path = property(client_path_, client_iface, "Location");
    if (!path) return std::nullopt;
    // A value of another type is treated like "/", the path that stands for no location yet, so
    // both end as no reading.
    std::string location = g_variant_is_of_type(path, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(path, nullptr)
                                                                                   : "/";
    g_variant_unref(path);
    if (location == "/") return std::nullopt;
    return read_location(location);
  }

  void on_reading(std::function<void(Reading)> listener) override { listener_ = std::move(listener); }

 private:
  // GeoClue's AvailableAccuracyLevel: 0 when location services are off; a failure when there is
  // no GeoClue to ask.
  std::expected<guint32, std::string> accuracy_level() {
    GDBusConnection* connection = bus();
    if (!connection) return std::unexpected(std::string("no system bus"));
    GError* error = nullptr;
    GVariant* got = g_dbus_connection_call_sync(connection, service, manager_path, properties, "Get",
                                                g_variant_new("(ss)", manager_iface, "AvailableAccuracyLevel"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, call_wait_ms, nullptr,
                                                &error);
    if (!got) return std::unexpected(take_error(error));
    // Unpacking "(v)" gives a new reference to the inner value, so it and the reply are each
    // released. A level of an unexpected type counts as 0, that is, switched off.
    GVariant* value = nullptr;
    g_variant_get(got, "(v)", &value);
    const guint32 level = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(got);
    return level;
  }

  // Returns a borrowed pointer that callers must not unref. The lock keeps two threads from both
  // opening a connection. After a failure `bus_` stays null, so the next call tries again.
  GDBusConnection* bus() {
    std::lock_guard lock(bus_mutex_);
    if (bus_) return bus_;
    GError* error = nullptr;
    // A connection opened by address has to be told it talks to a message bus, or it would not
    // register and get a name there; g_bus_get_sync does this itself.
    if (address_)
      bus_ = g_dbus_connection_new_for_address_sync(
          address_->c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    else
      bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    return bus_;
  }

  // The caller owns the returned value and must unref it. Null stands for every failure, with the
  // reason dropped.
  GVariant* property(const std::string& path, const char* iface, const char* name) {
    GError* error = nullptr;
    GVariant* got = g_dbus_connection_call_sync(bus(), service, path.c_str(), properties, "Get",
                                                g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, call_wait_ms, nullptr, &error);
    if (!got) {
      g_clear_error(&error);
      return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(got, "(v)", &value);
    g_variant_unref(got);
    return value;
  }

  // Needs `client_path_` to be set. `value` is expected floating, as g_variant_new_* returns it:
  // packing it into the arguments takes it over, so callers do not release it. `why` is written
  // only on failure.
  bool set(const char* name, GVariant* value, std::string& why) {
    GError* error = nullptr;
    GVariant* done = g_dbus_connection_call_sync(bus(), service, client_path_.c_str(), properties, "Set",
                                                 g_variant_new("(ssv)", client_iface, name, value), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, call_wait_ms, nullptr, &error);
    if (!done) {
      why = take_error(error);
      return false;
    }
    g_variant_unref(done);
    return true;
  }

  // The client of this connection, told who we are and how exact we want it before it starts.
  std::expected<void, std::string> make_client() {
    GDBusConnection* connection = bus();
    if (!connection) return std::unexpected(std::string("The location service could not be reached."));
    // Skipped on a retry after a failed or refused start, so the client is reused and the signal
    // is not subscribed twice. The properties below are sent again each time.
    if (client_path_.empty()) {
      GError* error = nullptr;
      GVariant* got = g_dbus_connection_call_sync(connection, service, manager_path, manager_iface, "GetClient",
                                                  nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  call_wait_ms, nullptr, &error);
      if (!got) return std::unexpected(take_error(error));
      const gchar* path = nullptr;
      // "&o" borrows the string from `got`, so it is copied into `client_path_` before the reply
      // is released.
      g_variant_get(got, "(&o)", &path);
      client_path_ = path;
      g_variant_unref(got);
      // Only GeoClue itself may tell us of a new location.
      signal_ = g_dbus_connection_signal_subscribe(connection, service, client_iface, "LocationUpdated",
                                                   client_path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &GeoClue::on_updated, this, nullptr);
    }
    std::string why;
    if (!set("DesktopId", g_variant_new_string(desktop_id_.c_str()), why) ||
        !set("RequestedAccuracyLevel", g_variant_new_uint32(exact), why))
      return std::unexpected(why);
    return {};
  }

  // Latitude and longitude are both required; without either there is no reading. A missing
  // accuracy becomes 0, so 0 can also mean unknown.
  std::optional<Reading> read_location(const std::string& path) {
    GError* error = nullptr;
    GVariant* got = g_dbus_connection_call_sync(bus(), service, path.c_str(), properties, "GetAll",
                                                g_variant_new("(s)", location_iface), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NONE, call_wait_ms, nullptr, &error);
    if (!got) {
      g_clear_error(&error);
      return std::nullopt;
    }
    GVariant* all = g_variant_get_child_value(got, 0);
    Reading reading;
    bool latitude = g_variant_lookup(all, "Latitude", "d", &reading.latitude);
    bool longitude = g_variant_lookup(all, "Longitude", "d", &reading.longitude);
    if (!g_variant_lookup(all, "Accuracy", "d", &reading.accuracy)) reading.accuracy = 0;
    // Seconds and microseconds join into one number: 1700000000 and 250000 give 1700000000.25.
    // Without a timestamp the present time is used, in the same unit.
    guint64 seconds = 0, micro = 0;
    if (g_variant_lookup(all, "Timestamp", "(tt)", &seconds, &micro))
      reading.measured = static_cast<double>(seconds) + static_cast<double>(micro) / 1e6;
    else
      reading.measured = static_cast<double>(g_get_real_time()) / 1e6;
    g_variant_unref(all);
    g_variant_unref(got);
    if (!latitude || !longitude) return std::nullopt;
    return reading;
  }

  void finish(std::expected<void, Refusal> outcome) {
    // Set before the callbacks run, so one that calls start() again after a success is answered
    // straight away.
    started_ = outcome.has_value();
    // The list is emptied first because a callback may call start() again. After a failure that
    // call finds an empty queue and begins a new attempt, and it does not disturb the loop.
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& done : waiting) done(outcome);
  }

  static void on_started(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GeoClue*>(data);
    GError* error = nullptr;
    GVariant* done = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (done) {
      g_variant_unref(done);
      self->finish({});
      return;
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    // Only this error counts as the person's refusal and carries no text; others are reported as
    // failures with their message.
    const bool denied = remote && std::string_view(remote) == "org.freedesktop.DBus.Error.AccessDenied";
    g_free(remote);
    self->finish(std::unexpected(Refusal{denied, denied ? std::string() : take_error(error)}));
    // In the other case take_error has already freed the error.
    if (denied) g_clear_error(&error);
  }

  static void on_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto* self = static_cast<GeoClue*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)")) || !self->listener_) return;
    const gchar* fresh = nullptr;
    // The signal carries the old path and then the new one; the old is skipped. `fresh` points
    // into `parameters` and is valid only during this callback.
    g_variant_get(parameters, "(&o&o)", nullptr, &fresh);
    if (auto reading = self->read_location(fresh)) self->listener_(*reading);
  }

  std::string desktop_id_;
  std::optional<std::string> address_;
  std::mutex bus_mutex_;
  GDBusConnection* bus_ = nullptr;
  // Empty until GetClient has succeeded.
  std::string client_path_;
  guint signal_ = 0;
  bool started_ = false;
  // Callers waiting for the Start under way; not empty means an attempt is running.
  std::vector<std::function<void(std::expected<void, Refusal>)>> pending_;
  std::function<void(Reading)> listener_;
};

}  // namespace

// Without `address` the system bus is used. Nothing is contacted until the first call that needs
// the bus.
std::unique_ptr<LocationProvider> geoclue(std::string desktop_id, std::optional<std::string> address) {
  return std::make_unique<GeoClue>(std::move(desktop_id), std::move(address));
}

}  // namespace location_provider
