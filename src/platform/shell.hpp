#pragma once
// The desktop shell around the page, as the rest of the app sees it: the app context, the GTK
// application, the web context and the windows. A managed state object; its GTK pointers are
// used on the main thread only.

#include "config/context.hpp"
#include "platform/web_views.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace platform {

struct Shell {
  explicit Shell(config::AppContext context) : context(std::move(context)) {}

  config::AppContext context;
  GtkApplication* application = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::shared_ptr<WebViews> views;
  std::map<std::string, GtkWidget*, std::less<>> windows;  // by label
  // Web views whose pages began loading before their windows existed, held until a window takes
  // them (by label).
  std::map<std::string, WebKitWebView*, std::less<>> early_views;
  // The application's one menubar model: a window takes the model it finds when it is realised,
  // so a new language changes the items of this one rather than setting another.
  GMenu* app_menu_bar = nullptr;
  // The same lines as the main window's primary menu, and the header bar's button that shows them
  // (nothing once the window is gone).
  GMenu* primary_menu = nullptr;
  GtkWidget* primary_button = nullptr;

  // Readable from any thread.
  std::atomic<bool> main_visible{false};
  // Whether the main window was last shown (true) or hidden to the menu-bar item (false). Only
  // recorded: hiding the window also keeps it out of the task bar (its skip-taskbar hint).
  std::atomic<bool> regular_policy{false};
  // A tray host shows the menu-bar item, the way back to a hidden window and its Quit. Counted as
  // there until the session bus tells otherwise.
  std::atomic<bool> tray_host{true};
  // Whether the session bus has answered about the tray host yet (main thread).
  bool tray_host_heard = false;

  GtkWidget* window(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
};

}  // namespace platform
