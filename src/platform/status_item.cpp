#include "platform/status_item.hpp"

#include "lazy_library/lazy_library.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/types.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform {

namespace {

// clang-format off
#define INDICATOR_FUNCTIONS(X)                                                                       \
  X(app_indicator_get_type) X(app_indicator_set_title) X(app_indicator_set_status)                     \
  X(app_indicator_set_menu) X(app_indicator_set_label)
// clang-format on

struct Indicator {
  INDICATOR_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

// The status-notifier library (and the menu libraries it links), loaded when the menu-bar item is
// first made.
const std::expected<Indicator, std::string>& indicator_library() {
  static const auto loaded =
      TOVRA_LAZY_LOAD(Indicator, INDICATOR_FUNCTIONS, "libayatana-appindicator3.so.1", "the menu-bar item library");
  return loaded;
}

// The library's item without its fallback: with no tray host it would put up an icon of its own
// (an XEmbed tray icon, which Wayland cannot show). This one waits unregistered instead, and the
// library registers it with each host that appears, under the same object on the bus.
GType waiting_item_type(const Indicator& api) {
  static const GType type = [&] {
    GTypeQuery query{};
    g_type_query(api.app_indicator_get_type(), &query);
    return g_type_register_static_simple(
        api.app_indicator_get_type(), "TovraWaitingStatusItem", query.class_size,
        [](gpointer klass, gpointer) { static_cast<AppIndicatorClass*>(klass)->fallback = nullptr; },
        query.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}

void on_line_activate(GtkMenuItem*, gpointer data) {
  auto* chosen = static_cast<std::function<void()>*>(data);
  if (*chosen) (*chosen)();
}

void free_chosen(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

AppIndicator* new_indicator(const Indicator& api, const std::string& id, const std::filesystem::path& icon,
                            const std::string& tooltip) {
  const std::string folder = icon.parent_path().string();
  const std::string name = icon.stem().string();
  auto* indicator =
      static_cast<AppIndicator*>(g_object_new(waiting_item_type(api), "id", id.c_str(), "category", "ApplicationStatus",
                                              "icon-name", name.c_str(), "icon-theme-path", folder.c_str(), nullptr));
  if (!indicator) return nullptr;
  api.app_indicator_set_title(indicator, tooltip.c_str());
  api.app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return indicator;
}

// The library asks the watcher's name on the bus and for its own connection to the bus at once;
// a host seen before that connection is ready is lost (the library cannot reach it and waits
// for the host's next start). So the item checks, a while after each host appears, that the
// library reached it, and makes its indicator afresh if not, at growing intervals while a host
// stays and the item does not reach it.
class DesktopStatusItem final : public StatusItem {
 public:
  DesktopStatusItem(const Indicator& api, AppIndicator* indicator, std::string id, std::filesystem::path icon,
                    std::string tooltip)
      : api_(api), indicator_(indicator), id_(std::move(id)), icon_(std::move(icon)), tooltip_(std::move(tooltip)) {}
  ~DesktopStatusItem() override {
    if (check_) g_source_remove(check_);
    g_object_unref(indicator_);
  }

  void host_changed(bool present) override {
    host_ = present;
    if (check_) g_source_remove(check_);
    check_ = 0;
    if (present) check_after(first_check_ms);
  }

  std::expected<void, std::string> set_menu(const std::vector<TrayLine>& lines) override {
    lines_ = lines;
    put_menu();
    return {};
  }

  void set_label(const std::optional<std::string>& label) override {
    label_ = label;
    put_label();
  }

 private:
  static constexpr guint first_check_ms = 1000;
  static constexpr guint longest_check_ms = 32000;

  void put_menu() {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& line : lines_) {
      GtkWidget* item;
      if (line.separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(line.text.c_str());
        gtk_widget_set_sensitive(item, line.enabled);
        g_signal_connect_data(item, "activate", G_CALLBACK(on_line_activate), new std::function<void()>(line.chosen),
                              free_chosen, GConnectFlags(0));
      }
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The indicator takes its own reference and drops the old menu.
    api_.app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // The panel lays the lines out as their words read: the shell's own direction, not what the
    // menu library's translation for the desktop's language says.
    GObject* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (server) {
      g_object_set(server, "text-direction",
                   gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? DBUSMENU_TEXT_DIRECTION_RTL
                                                                          : DBUSMENU_TEXT_DIRECTION_LTR,
                   nullptr);
      g_object_unref(server);
    }
  }

  void put_label() { api_.app_indicator_set_label(indicator_, label_ ? label_->c_str() : "", label_ ? "000" : ""); }

  // Disposed, an indicator takes its object off the bus and stops watching, so the next one can go
  // there. Its reference is kept: a callback still on its way may hold another, and the library's
  // dispose must not run twice. A few hundred bytes, once per lost host.
  static void let_go(AppIndicator* indicator) { g_object_run_dispose(G_OBJECT(indicator)); }

  bool reached_host() const {
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected;
  }

  void check_after(guint ms) {
    wait_ms_ = ms;
    check_ = g_timeout_add(
        ms,
        [](gpointer self) {
          static_cast<DesktopStatusItem*>(self)->check();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void check() {
    check_ = 0;
    if (!host_ || reached_host()) return;
    if (auto* fresh = new_indicator(api_, id_, icon_, tooltip_)) {
      let_go(std::exchange(indicator_, fresh));
      if (!lines_.empty()) put_menu();
      put_label();
    }
    check_after(std::min(wait_ms_ * 2, longest_check_ms));
  }

  const Indicator& api_;
  AppIndicator* indicator_;
  const std::string id_;
  const std::filesystem::path icon_;
  const std::string tooltip_;
  std::vector<TrayLine> lines_;
  std::optional<std::string> label_;
  guint check_ = 0;
  guint wait_ms_ = first_check_ms;
  bool host_ = false;
};

}  // namespace

std::expected<void, std::string> status_items_available() {
  const auto& library = indicator_library();
  if (!library) return std::unexpected(library.error());
  return {};
}

std::expected<std::unique_ptr<StatusItem>, std::string> desktop_status_item(const std::string& id,
                                                                            const std::filesystem::path& icon,
                                                                            const std::string& tooltip) {
  const auto& library = indicator_library();
  if (!library) return std::unexpected(library.error());
  const Indicator& api = *library;
  auto* indicator = new_indicator(api, id, icon, tooltip);
  if (!indicator) return std::unexpected("the menu-bar item could not be made");
  return std::make_unique<DesktopStatusItem>(api, indicator, id, icon, tooltip);
}

void watch_tray_host(std::function<void(bool present)> changed) {
  using Changed = std::function<void(bool)>;
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) { (*static_cast<Changed*>(data))(true); },
      [](GDBusConnection*, const char*, gpointer data) { (*static_cast<Changed*>(data))(false); },
      new Changed(std::move(changed)), [](gpointer data) { delete static_cast<Changed*>(data); });
}

void set_launcher_badge(const std::string& desktop_entry, std::int64_t count) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  const std::string uri = "application://" + desktop_entry;
  const std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
  g_object_unref(bus);
}

}  // namespace platform
