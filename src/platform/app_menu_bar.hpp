#pragma once
// The app menu: the primary menu of the main window's header bar, where GNOME's own apps keep
// theirs, and the application's GMenu menubar, exported on the session bus (org.gtk.Menus) for
// desktops that show app menus themselves; no window draws a menu bar row (platform/application).
// Main thread.

#include "app_menu/app_menu.hpp"
#include "platform/shell.hpp"

#include <functional>
#include <string>

namespace platform {

// Lines become actions "app.{id}"; choosing one calls `chosen` with the id. Ids that already have
// an action keep it.
void set_app_menu(Shell& shell, const app_menu::Menu& menu, std::function<void(const std::string&)> chosen);

// Gives the window a header bar (its title, the close button) with the primary menu button, named
// `name`, which shows the app menu's lines; F10 opens it. Before the window is realised.
void add_primary_menu(Shell& shell, GtkWidget* window, const std::string& name);

// "CmdOrCtrl+Q" as GTK writes it ("<Primary>q"); empty when it cannot be read.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace platform
