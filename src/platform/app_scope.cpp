#include "platform/app_scope.hpp"

#include <cstdio>

namespace platform {

namespace {

constexpr const char* systemd = "org.freedesktop.systemd1";

std::string app_id_of(GAppInfo* info) {
  std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
  if (id.ends_with(".desktop")) id.resize(id.size() - 8);
  if (id.empty() && g_app_info_get_executable(info)) {
    gchar* base = g_path_get_basename(g_app_info_get_executable(info));
    id = base;
    g_free(base);
  }
  return id.empty() ? "program" : id;
}

void start_scope(const std::string& name, std::uint32_t pid) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no session bus: no user manager to ask either
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  g_variant_builder_add(&properties, "(sv)", "Description", g_variant_new_string("Opened by The Tovra App"));
  g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, &pid, 1, sizeof pid));
  // Gone once it ends, failed or not: nothing is left for the person to reset.
  g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
  GVariantBuilder auxiliary;
  g_variant_builder_init(&auxiliary, G_VARIANT_TYPE("a(sa(sv))"));
  // No reply is awaited: the program runs whatever the manager answers, and the launching thread
  // (which may be the main one) never waits on the bus. Without a manager the bus drops the call.
  g_dbus_connection_call(bus, systemd, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                         "StartTransientUnit",
                         g_variant_new("(ssa(sv)a(sa(sv)))", name.c_str(), "fail", &properties, &auxiliary), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

void on_launched(GAppLaunchContext*, GAppInfo* info, GVariant* platform_data, gpointer) {
  gint32 pid = 0;
  if (!platform_data || !g_variant_lookup(platform_data, "pid", "i", &pid) || pid <= 0) return;
  start_scope(scope_name(app_id_of(info), pid), static_cast<std::uint32_t>(pid));
}

}  // namespace

GAppLaunchContext* scoped_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  g_signal_connect(context, "launched", G_CALLBACK(on_launched), nullptr);
  return context;
}

std::string scope_name(std::string_view app_id, std::int64_t pid) {
  std::string escaped;
  for (std::size_t i = 0; i < app_id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(app_id[i]);
    const bool plain = g_ascii_isalnum(c) || c == ':' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      escaped += hex;
    }
  }
  return "app-tovra-" + escaped + "-" + std::to_string(pid) + ".scope";
}

}  // namespace platform
