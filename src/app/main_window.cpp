#include "app/main_window.hpp"

#include "app/entry_points.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace app {

namespace {

// Managed state: what was asked of the main window and not yet done, and what the `showing`
// marker holds.
struct WindowAsks {
  std::mutex mutex;
  std::optional<bool> wanted;  // shown (true) or hidden, asked since the last post ran
  // The desktop's last activation token among the shows asked since then: only the newest one
  // can still bring the window forward, so a storm of clicks hands the window one.
  std::string activation;
  // Main thread only: the marker's value as this run last wrote it.
  std::optional<bool> marked;
};

WindowAsks& asks_of(const core::Handle& app) {
  if (auto* asks = app.try_state<WindowAsks>()) return *asks;
  return app.manage(std::make_shared<WindowAsks>());
}

// Main thread. The marker is written only when its value changes: repeating the same show writes
// nothing.
void mark(const core::Handle& app, WindowAsks& asks, bool shown) {
  if (asks.marked == shown) return;
  if (save_showing(app, shown ? "window" : "menu-bar")) asks.marked = shown;
}

void show_now(const core::Handle& app, WindowAsks& asks, const std::string& activation) {
  auto* shell = app.try_state<platform::Shell>();
  GtkWidget* window = shell ? shell->window("main") : nullptr;
  if (!window) return;
  shell->regular_policy = true;
  if (auto shown = platform::show_window(window, activation); !shown)
    std::fprintf(stderr, "failed to show window: %s\n", shown.error().c_str());
  shell->main_visible = gtk_widget_get_visible(window);
  mark(app, asks, true);
  report_window_shown(app, true);
}

void hide_now(const core::Handle& app, WindowAsks& asks) {
  auto* shell = app.try_state<platform::Shell>();
  GtkWidget* window = shell ? shell->window("main") : nullptr;
  if (!window) return;
  if (auto hidden = platform::hide_window(window); !hidden)
    std::fprintf(stderr, "failed to hide window: %s\n", hidden.error().c_str());
  else
    shell->regular_policy = false;
  shell->main_visible = gtk_widget_get_visible(window);
  mark(app, asks, false);
  report_window_shown(app, false);
}

// Asks made before the posted work runs are one: the last of them is done, once, with the last
// activation token asked for a show among them.
void ask(const core::Handle& app, bool shown, const std::string& activation) {
  auto& asks = asks_of(app);
  {
    std::lock_guard lock(asks.mutex);
    const bool posted = asks.wanted.has_value();
    asks.wanted = shown;
    if (!shown)
      asks.activation.clear();
    else if (!activation.empty())
      asks.activation = activation;
    if (posted) return;
  }
  app.on_main([app, &asks] {
    std::optional<bool> wanted;
    std::string activation;
    {
      std::lock_guard lock(asks.mutex);
      wanted.swap(asks.wanted);
      activation.swap(asks.activation);
    }
    if (!wanted) return;
    if (*wanted)
      show_now(app, asks, activation);
    else
      hide_now(app, asks);
  });
}

}  // namespace

void show_main_window(const core::Handle& app, const std::string& activation) { ask(app, true, activation); }

void hide_main_window(const core::Handle& app) { ask(app, false, {}); }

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
