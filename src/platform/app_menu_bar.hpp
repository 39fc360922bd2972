#pragma once
// The app menu as the application's GMenu menubar: shown in the main window's own menu bar, and
// exported on the session bus (org.gtk.Menus) for desktops that show it themselves. Main thread.

#include "app_menu/app_menu.hpp"
#include "platform/shell.hpp"

#include <functional>
#include <string>

namespace platform {

// Lines become actions "app.{id}"; choosing one calls `chosen` with the id. Ids that already have
// an action keep it.
void set_app_menu(Shell& shell, const app_menu::Menu& menu, std::function<void(const std::string&)> chosen);

// "CmdOrCtrl+Q" as GTK writes it ("<Primary>q"); empty when it cannot be read.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace platform
