#include "platform/app_menu_bar.hpp"

#include <cctype>
#include <memory>

namespace platform {

namespace {

using Kind = app_menu::MenuItem::Kind;

void on_chosen(GSimpleAction* action, GVariant*, gpointer data) {
  auto* chosen = static_cast<std::function<void(const std::string&)>*>(data);
  if (*chosen) (*chosen)(g_action_get_name(G_ACTION(action)));
}

void add_action(Shell& shell, const std::string& id, const std::shared_ptr<std::function<void(const std::string&)>>& chosen) {
  GActionMap* map = G_ACTION_MAP(shell.application);
  if (!g_action_name_is_valid(id.c_str()) || g_action_map_lookup_action(map, id.c_str())) return;
  GSimpleAction* action = g_simple_action_new(id.c_str(), nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_chosen), new std::function<void(const std::string&)>(*chosen),
                        [](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
                        GConnectFlags(0));
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

GMenu* submenu_of(Shell& shell, const std::vector<app_menu::MenuItem>& lines,
                  const std::shared_ptr<std::function<void(const std::string&)>>& chosen) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& line : lines) {
    switch (line.kind) {
      case Kind::Separator:
        close_section();
        break;
      case Kind::Submenu: {
        GMenu* inner = submenu_of(shell, line.items, chosen);
        g_menu_append_submenu(section, line.text.c_str(), G_MENU_MODEL(inner));
        g_object_unref(inner);
        break;
      }
      case Kind::Normal:
      case Kind::Predefined: {
        add_action(shell, line.id, chosen);
        const std::string detailed = "app." + line.id;
        GMenuItem* item = g_menu_item_new(line.text.c_str(), detailed.c_str());
        if (line.accelerator)
          if (auto accel = gtk_accelerator(*line.accelerator); !accel.empty()) {
            g_menu_item_set_attribute(item, "accel", "s", accel.c_str());
            const char* keys[] = {accel.c_str(), nullptr};
            gtk_application_set_accels_for_action(shell.application, detailed.c_str(), keys);
          }
        g_menu_append_item(section, item);
        g_object_unref(item);
        break;
      }
    }
  }
  close_section();
  g_object_unref(section);
  return menu;
}

}  // namespace

std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  while (true) {
    const auto plus = accelerator.find('+');
    if (plus == std::string_view::npos) break;
    const auto modifier = accelerator.substr(0, plus);
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Ctrl" || modifier == "Control")
      out += "<Primary>";
    else if (modifier == "Shift")
      out += "<Shift>";
    else if (modifier == "Alt")
      out += "<Alt>";
    else
      return {};
    accelerator.remove_prefix(plus + 1);
  }
  if (accelerator.size() != 1 || !std::isalnum(static_cast<unsigned char>(accelerator.front()))) return {};
  out += static_cast<char>(std::tolower(static_cast<unsigned char>(accelerator.front())));
  return out;
}

void set_app_menu(Shell& shell, const app_menu::Menu& menu, std::function<void(const std::string&)> chosen) {
  if (!shell.application) return;
  auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(chosen));
  if (!shell.app_menu_bar) {
    shell.app_menu_bar = g_menu_new();  // kept for the application's life
    gtk_application_set_menubar(shell.application, G_MENU_MODEL(shell.app_menu_bar));
  }
  GMenu* bar = shell.app_menu_bar;
  g_menu_remove_all(bar);
  for (const auto& top : menu) {
    if (top.kind != Kind::Submenu) continue;
    GMenu* inner = submenu_of(shell, top.items, shared);
    g_menu_append_submenu(bar, top.text.c_str(), G_MENU_MODEL(inner));
    g_object_unref(inner);
  }
}

}  // namespace platform
