/*
 * Builds the application's menus from a list of lines and shows them twice: as the menu bar and,
 * for the first submenu, behind a button in the window's header bar. Each line with an id becomes
 * an action of the application, and choosing it calls `chosen` with that id. `set_app_menu` and
 * `add_primary_menu` may run in either order, since each leaves its menu or button in the Shell
 * for the other to find. The GObjects made here are reference counted by hand: a container takes
 * its own reference and the local one is dropped.
 */
#include "platform/app_menu_bar.hpp"

#include <cctype>
#include <memory>

namespace platform {

namespace {

using Kind = app_menu::MenuItem::Kind;

void on_chosen(GSimpleAction* action, GVariant*, gpointer data) {
  auto* chosen = static_cast<std::function<void(const std::string&)>*>(data);
  // The action's name is the line's id, so one handler serves every line.
  if (*chosen) (*chosen)(g_action_get_name(G_ACTION(action)));
}

void add_action(Shell& shell, const std::string& id,
                const std::shared_ptr<std::function<void(const std::string&)>>& chosen) {
  GActionMap* map = G_ACTION_MAP(shell.application);
  // An id registered before keeps its action and the callback it was first given, also when the
  // menu is set again. Lines that share an id therefore share one action.
  if (!g_action_name_is_valid(id.c_str()) || g_action_map_lookup_action(map, id.c_str())) return;
  GSimpleAction* action = g_simple_action_new(id.c_str(), nullptr);
  // Each action owns a heap copy of the callback, deleted by the closure's destroy notice, so it
  // stays valid after `set_app_menu` has returned.
  g_signal_connect_data(
      action, "activate", G_CALLBACK(on_chosen), new std::function<void(const std::string&)>(*chosen),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
      GConnectFlags(0));
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

// Returns a reference that the caller must drop. Lines gather in `section` until a separator or
// the end closes it, and nested submenus are built by recursion.
GMenu* submenu_of(Shell& shell, const std::vector<app_menu::MenuItem>& lines,
                  const std::shared_ptr<std::function<void(const std::string&)>>& chosen) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  auto close_section = [&] {
    // Empty sections are left out, so separators at the start, at the end or next to each other
    // draw nothing: A, separator, separator, B gives two sections.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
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
            // The attribute belongs to the menu item, while the call on the application binds the
            // keys to the action, so they work with the menu closed. The list of keys must end
            // with a null.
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
  // Closing the last section has opened a new, empty one, which is dropped here.
  g_object_unref(section);
  return menu;
}

// The menu opens leftwards from its button at the window's right edge.
void show_primary_menu_model(GtkWidget* button, GMenuModel* model) {
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), model);
  // The popup is made from the model, so the alignment has to be set again after each change of
  // model. There is none when the button has no model or uses a popover.
  if (GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button)))
    gtk_widget_set_halign(GTK_WIDGET(menu), GTK_ALIGN_END);
}

void toggle_primary_menu(GSimpleAction*, GVariant*, gpointer data) {
  auto* button = GTK_TOGGLE_BUTTON(data);
  // A hidden button is left alone, so the key opens no menu without a visible place to hang from.
  if (gtk_widget_is_visible(GTK_WIDGET(button)))
    gtk_toggle_button_set_active(button, !gtk_toggle_button_get_active(button));
}

}  // namespace

// The title is read once, here, so the header bar does not follow later changes of the window's
// title.
void add_primary_menu(Shell& shell, GtkWidget* window, const std::string& name) {
  if (!window) return;
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(GTK_WINDOW(window)));

  GtkWidget* button = gtk_menu_button_new();
  // A menu rather than a popover: GTK 3 draws accelerators (Close Window's) only in menus.
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), FALSE);
  // The choice of menu over popover has to come first, since setting the model builds whichever
  // kind is chosen. Without a model yet, `set_app_menu` supplies it later.
  if (shell.primary_menu) show_primary_menu_model(button, G_MENU_MODEL(shell.primary_menu));
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button, name.c_str());
  atk_object_set_name(gtk_widget_get_accessible(button), name.c_str());
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
  shell.primary_button = button;
  // Sets `shell.primary_button` to null when the button is destroyed with its window, so
  // `set_app_menu` does not touch a dead widget. The Shell must stay at its address as long as the
  // button lives.
  g_object_add_weak_pointer(G_OBJECT(button), reinterpret_cast<gpointer*>(&shell.primary_button));
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(GTK_WINDOW(window), bar);

  GSimpleAction* action = g_simple_action_new("primary-menu", nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(toggle_primary_menu), button);
  g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
  g_object_unref(action);
  if (shell.application) {
    const char* keys[] = {"F10", nullptr};
    // The action sits in the window's own map, hence the "win." prefix; the menu lines use "app."
    // because theirs sit in the application's.
    gtk_application_set_accels_for_action(shell.application, "win.primary-menu", keys);
  }
}

// Modifiers are read off the front up to each plus sign, and what remains must be a single ASCII
// letter or digit. "CmdOrCtrl+Shift+N" becomes "<Primary><Shift>n". An unknown modifier or a
// longer key such as "F5" gives an empty text, which `submenu_of` takes as no accelerator.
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
  // The cast matters: `isalnum` is undefined for a negative char, which a byte of UTF-8 text can
  // be.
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
  // A popover keeps the panes of submenus its model once had, so the primary menu gets a new
  // model (and popover) each time rather than a changed one.
  GMenu* primary = g_menu_new();
  // The bar's model stays the same object, as the application holds it, so it is emptied and
  // refilled in place. Without this the submenus would pile up with each call.
  g_menu_remove_all(bar);
  bool first = true;
  for (const auto& top : menu) {
    // Top-level lines that are not submenus are skipped and do not count as the first one.
    if (top.kind != Kind::Submenu) continue;
    GMenu* inner = submenu_of(shell, top.items, shared);
    g_menu_append_submenu(bar, top.text.c_str(), G_MENU_MODEL(inner));
    // The primary menu holds the application submenu's lines themselves.
    for (int i = 0, n = first ? g_menu_model_get_n_items(G_MENU_MODEL(inner)) : 0; i < n; ++i) {
      // The items of `inner` are its sections, and the copy keeps their links, so the primary menu
      // has the same separators as the submenu.
      GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(inner), i);
      g_menu_append_item(primary, item);
      g_object_unref(item);
    }
    first = false;
    g_object_unref(inner);
  }
  // Drops only the Shell's reference; a button still showing the old model holds its own until the
  // new one is set below. The Shell keeps the reference to `primary`, also for a button added
  // later.
  if (shell.primary_menu) g_object_unref(shell.primary_menu);
  shell.primary_menu = primary;
  if (shell.primary_button) show_primary_menu_model(shell.primary_button, G_MENU_MODEL(primary));
}

}  // namespace platform
