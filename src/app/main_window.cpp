#include "app/main_window.hpp"

#include "app/entry_points.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"

#include <cstdio>

namespace app {

void show_main_window(const Handle& app) {
  app.on_main([app] {
    auto* shell = app.try_state<platform::Shell>();
    GtkWidget* window = shell ? shell->window("main") : nullptr;
    if (!window) return;
    shell->regular_policy = true;
    if (auto shown = platform::show_window(window); !shown)
      std::fprintf(stderr, "failed to show window: %s\n", shown.error().c_str());
    shell->main_visible = gtk_widget_get_visible(window);
    save_showing(app, "window");
    report_window_shown(app, true);
  });
}

void hide_main_window(const Handle& app) {
  app.on_main([app] {
    auto* shell = app.try_state<platform::Shell>();
    GtkWidget* window = shell ? shell->window("main") : nullptr;
    if (!window) return;
    if (auto hidden = platform::hide_window(window); !hidden)
      std::fprintf(stderr, "failed to hide window: %s\n", hidden.error().c_str());
    else
      shell->regular_policy = false;
    shell->main_visible = gtk_widget_get_visible(window);
    save_showing(app, "menu-bar");
    report_window_shown(app, false);
  });
}

bool main_window_shown(const Handle& app) {
  auto* shell = app.try_state<platform::Shell>();
  return !shell || shell->main_visible.load();
}

}  // namespace app
