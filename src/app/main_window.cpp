#include "app/main_window.hpp"

#include "app/entry_points.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"

#include <cstdio>
#include <future>
#include <memory>

namespace app {

void show_main_window(const core::Handle& app) {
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

void hide_main_window(const core::Handle& app) {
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

bool main_window_shown(const core::Handle& app, std::chrono::milliseconds wait) {
  auto ask = [app] {
    auto* shell = app.try_state<platform::Shell>();
    GtkWidget* window = shell ? shell->window("main") : nullptr;
    return !window || gtk_widget_get_visible(window);
  };
  if (g_main_context_is_owner(g_main_context_default())) return ask();
  // The window lives on the main thread; a loop that does not answer in time cannot be asked.
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  app.on_main([answer, ask] { answer->set_value(ask()); });
  if (answered.wait_for(wait) != std::future_status::ready) return true;
  return answered.get();
}

}  // namespace app
