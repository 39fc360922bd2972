#include "platform/appearance.hpp"

#include <charconv>
#include "desktop_style/desktop_style.hpp"
#include "error_text/error_text.hpp"
#include "platform/main_loop.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* scheme_key = "color-scheme";
// A portal started by this very call took two seconds here; the thread waits, the start does not.
constexpr int portal_call_ms = 10000;
// A changed colour scheme is taken a frame's time after it came, behind the drawing and input due
// meanwhile, with the last value that came by then: a desktop flapping its setting thousands of
// times reloads GTK's theme (tens of milliseconds in every window) at most once a frame.
constexpr guint scheme_change_ms = 16;

// The portal's first answer, handed from the reading thread.
struct PortalRead {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::uint32_t> value;
};

// Main thread only.
struct Appearance {
  bool begun = false;
  std::chrono::steady_clock::time_point begun_at;
  desktop_style::Desktop desktop;
  bool portal_taken = false;  // the first answer (or a change, which is newer) is in `desktop`
  std::optional<std::string> chosen;
  std::string told;  // the appearance last told to `changed`
  std::function<void(const std::string&)> changed;
  std::shared_ptr<PortalRead> read;
  guint scheme_change = 0;                  // the source that takes the changes since it was added
  std::optional<std::uint32_t> changed_to;  // the last of them
};

Appearance& state() {
  static Appearance appearance;
  return appearance;
}

std::string system_appearance() { return desktop_style::appearance(state().desktop); }

// GTK's one preference follows what is shown, so the web views and dialogs draw it too.
void apply(bool tell_anyway = false) {
  auto& s = state();
  const std::string shown = s.chosen.value_or(system_appearance());
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (bool(dark) != (shown == "dark"))
      g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(shown == "dark"), nullptr);
  }
  if (shown == s.told && !tell_anyway) return;
  s.told = shown;
  if (s.changed) s.changed(shown);
}

void take_scheme(std::optional<std::uint32_t> value) {
  auto& s = state();
  s.portal_taken = true;
  s.desktop.portal = desktop_style::scheme_of(value);
  apply();
}

// The first answer, unless a change came first (a change is newer), taken or still to be.
void take_first_answer() {
  auto& s = state();
  if (s.portal_taken || s.scheme_change || !s.read) return;
  std::optional<std::uint32_t> value;
  {
    std::lock_guard lock(s.read->mutex);
    if (!s.read->done) return;
    value = s.read->value;
  }
  take_scheme(value);
}

gboolean take_changed_scheme(gpointer) {
  auto& s = state();
  s.scheme_change = 0;
  take_scheme(s.changed_to);
  return G_SOURCE_REMOVE;
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&s@v)", &space, &key, &value);
  if (g_strcmp0(space, appearance_namespace) == 0 && g_strcmp0(key, scheme_key) == 0) {
    auto& s = state();
    s.changed_to = color_scheme_value(value);
    if (!s.scheme_change)
      s.scheme_change =
          g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, scheme_change_ms, take_changed_scheme, nullptr, nullptr);
  }
  g_variant_unref(value);
}

void on_theme_name(GObject* settings, GParamSpec*, gpointer) {
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  state().desktop.theme_name = name ? name : "";
  g_free(name);
  apply();
}

std::optional<std::uint32_t> call_portal(GDBusConnection* bus, const char* method, GError** error) {
  GVariant* answer =
      g_dbus_connection_call_sync(bus, portal_name, portal_path, settings_interface, method,
                                  g_variant_new("(ss)", appearance_namespace, scheme_key), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, portal_call_ms, nullptr, error);
  if (!answer) return std::nullopt;
  GVariant* inner = g_variant_get_child_value(answer, 0);
  auto value = color_scheme_value(inner);
  g_variant_unref(inner);
  g_variant_unref(answer);
  return value;
}

// On its own thread: the portal may be started by this call, which takes a while.
void read_portal(const std::shared_ptr<PortalRead>& read) {
  std::optional<std::uint32_t> value;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // Subscribed before the reading, so no change falls between. No context is pushed on this
    // thread, so the signal is delivered on the main context, where the appearance lives. The
    // connection is kept for the subscription's sake, for the life of the process.
    g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged", portal_path,
                                       appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr,
                                       nullptr);
    GError* error = nullptr;
    value = call_portal(bus, "ReadOne", &error);
    // Portals before version 2 (Debian 12's) have only Read.
    if (error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      g_clear_error(&error);
      value = call_portal(bus, "Read", &error);
    }
    g_clear_error(&error);  // no portal, or no such setting: no preference
  }
  {
    std::lock_guard lock(read->mutex);
    read->value = value;
    read->done = true;
  }
  read->answered.notify_all();
  main_poster()(take_first_answer);
}

}  // namespace

std::optional<std::uint32_t> color_scheme_value(GVariant* value) {
  // Read wraps the value twice; a little more nesting is still an answer, any depth is not.
  std::optional<std::uint32_t> found;
  GVariant* at = value ? g_variant_ref(value) : nullptr;
  for (int depth = 0; at && depth < 4 && !found; ++depth) {
    GVariant* inner = nullptr;
    if (g_variant_is_of_type(at, G_VARIANT_TYPE_UINT32))
      found = g_variant_get_uint32(at);
    else if (g_variant_is_of_type(at, G_VARIANT_TYPE_VARIANT))
      inner = g_variant_get_variant(at);
    g_variant_unref(at);
    at = inner;
  }
  if (at) g_variant_unref(at);
  return found;
}

void begin_reading_appearance() {
  auto& s = state();
  if (s.begun) return;
  s.begun = true;
  s.begun_at = std::chrono::steady_clock::now();
  if (const char* variable = std::getenv("GTK_THEME")) s.desktop.theme_variable = variable;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefers_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name", &name, nullptr);
    s.desktop.gtk_prefers_dark = prefers_dark;
    s.desktop.theme_name = name ? name : "";
    g_free(name);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), nullptr);
  }
  apply();
  s.read = std::make_shared<PortalRead>();
  std::thread(read_portal, s.read).detach();
}

void settle_appearance() {
  auto& s = state();
  if (!s.read) return;
  {
    std::unique_lock lock(s.read->mutex);
    s.read->answered.wait_until(lock, s.begun_at + appearance_read_bound, [&] { return s.read->done; });
  }
  take_first_answer();
}

std::string current_appearance() {
  auto& s = state();
  return s.chosen.value_or(system_appearance());
}

void set_theme(const std::optional<std::string>& theme) {
  state().chosen = theme;
  apply(true);
}

void follow_appearance(std::function<void(const std::string& appearance)> changed) {
  auto& s = state();
  s.changed = std::move(changed);
  s.told = current_appearance();
}

std::expected<void, std::string> set_background(GtkWidget* window, WebKitWebView* view, window_state::Rgba color) {
  if (!window) return std::unexpected(std::string("there is no window"));
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "tovra-background"));
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "tovra-background", provider, g_object_unref);
  }
  // The alpha with a full stop as CSS wants it: printf would write the locale's decimal comma.
  char alpha[16] = {};
  std::to_chars(alpha, alpha + sizeof alpha - 1, color.alpha / 255.0, std::chars_format::fixed, 4);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%s); }", color.red, color.green, color.blue,
                alpha);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider, css, -1, &error)) {
    std::string text = error_text::take(error, "the style was refused");
    return std::unexpected(text);
  }
  if (!view) return std::unexpected(std::string("the window has no web view"));
  const GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  return {};
}

}  // namespace platform
