// The desktop's launcher: GIO for files, apps and links, the file manager's D-Bus interface for
// showing an item in its folder. What GIO starts runs in a scope of its own (platform/app_scope),
// so it outlives the app.

#include "error_text/error_text.hpp"
#include "platform/app_scope.hpp"
#include "system/opening.hpp"

#include <gio/gio.h>

#include <memory>

namespace system_requests::opening {

namespace {

// A launch context for one launch.
struct Context {
  GAppLaunchContext* context = platform::scoped_launch_context();
  ~Context() { g_object_unref(context); }
  operator GAppLaunchContext*() const { return context; }
};

LaunchFailure not_started(GError* error) {
  return LaunchFailure{LaunchFailure::Kind::not_started, error ? error_text::take(error) : ""};
}

// An installed app by the name a person knows it by (its name or display name, ignoring case),
// or by its desktop id with or without ".desktop".
GAppInfo* app_named(const std::string& name) {
  GList* all = g_app_info_get_all();
  GAppInfo* found = nullptr;
  for (GList* item = all; item && !found; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    for (const char* candidate :
         {g_app_info_get_name(info), g_app_info_get_display_name(info), g_app_info_get_id(info)}) {
      if (!candidate) continue;
      std::string text(candidate);
      if (text.ends_with(".desktop") && text != name) text.resize(text.size() - 8);
      if (g_ascii_strcasecmp(text.c_str(), name.c_str()) == 0) {
        found = G_APP_INFO(g_object_ref(info));
        break;
      }
    }
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

class DesktopLauncher final : public Launcher {
 public:
  Launched show_item(const std::filesystem::path& path) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected(not_started(error));
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
      g_object_unref(bus);
      return std::unexpected(LaunchFailure{});
    }
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_free(uri);
    g_object_unref(bus);
    if (!reply) return std::unexpected(not_started(error));
    g_variant_unref(reply);
    return {};
  }

  Launched open_app(const std::string& app) override {
    GAppInfo* info = app_named(app);
    if (!info) return std::unexpected(LaunchFailure{LaunchFailure::Kind::no_such_app, {}});
    GError* error = nullptr;
    const bool launched = g_app_info_launch(info, nullptr, Context{}, &error);
    g_object_unref(info);
    if (!launched) return std::unexpected(not_started(error));
    return {};
  }

  Launched open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), Context{}, &error)) return {};
    // GIO says only "Operation not supported" when no app here takes the link's scheme.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      g_error_free(error);
      return std::unexpected(LaunchFailure{LaunchFailure::Kind::not_started, std::string(no_app_for_link)});
    }
    return std::unexpected(not_started(error));
  }

  Launched open_file(const std::filesystem::path& path, const std::optional<std::string>& app) override {
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return std::unexpected(LaunchFailure{});
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    bool launched = false;
    if (!app) {
      gchar* uri = g_file_get_uri(file);
      launched = g_app_info_launch_default_for_uri(uri, Context{}, &error);
      g_free(uri);
    } else if (GAppInfo* info = app_named(*app)) {
      GList files{file, nullptr, nullptr};
      launched = g_app_info_launch(info, &files, Context{}, &error);
      g_object_unref(info);
    } else {
      g_object_unref(file);
      return std::unexpected(LaunchFailure{LaunchFailure::Kind::no_such_app, {}});
    }
    g_object_unref(file);
    if (!launched) {
      if (error) g_error_free(error);
      return std::unexpected(LaunchFailure{});
    }
    return {};
  }
};

}  // namespace

Launcher& desktop() {
  static DesktopLauncher launcher;
  return launcher;
}

}  // namespace system_requests::opening
