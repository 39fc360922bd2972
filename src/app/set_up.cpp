#include "app/set_up.hpp"

#include "app/entry_points.hpp"
#include "app/main_window.hpp"
#include "bounds/bounds.hpp"
#include "engine/engine.hpp"
#include "menu_bar/menu_bar.hpp"
#include "page/subscriptions.hpp"
#include "platform/appearance.hpp"
#include "platform/application.hpp"
#include "platform/main_loop.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"
#include "rpc/engine_client.hpp"
#include "socket/socket.hpp"
#include "window_state/store.hpp"
#include "window_state/theme.hpp"

#include <cstdio>

namespace app {

namespace {

void complain(const char* what, const std::string& problem) { std::fprintf(stderr, "%s: %s\n", what, problem.c_str()); }

void prepare_main_window(const core::Handle& app, window_state::WindowStore& store) {
  auto& shell = app.state<platform::Shell>();
  GtkWidget* window = shell.window("main");
  WebKitWebView* view = platform::web_view_of(window);
  if (!window || !view) return;
  if (auto restored = restore_bounds(window, store, shell.context.window("main")); !restored)
    complain("failed to restore window bounds", restored.error());
  auto look = store.look();
  webkit_web_view_set_zoom_level(view, look ? look->text_size : 1);
  auto color =
      window_state::window_background(look ? std::optional(*look) : std::nullopt, platform::current_appearance());
  if (color)
    if (auto painted = platform::set_background(window, view, *color); !painted)
      complain("failed to match the window background", painted.error());
}

// Once the page shows an appearance (or the desktop's changes while the page follows it), the
// window under the page matches it, so a resize or reload shows no other colour at the edges.
void match_shown_appearance(const core::Handle& app, const std::string& shown) {
  auto& shell = app.state<platform::Shell>();
  GtkWidget* window = shell.window("main");
  WebKitWebView* view = platform::web_view_of(window);
  const config::WindowConfig* config = shell.context.window("main");
  auto* store = app.try_state<window_state::WindowStore>();
  if (!window || !view || !config || !store) return;
  auto look = store->look();
  const auto configured = config->background;
  const auto color =
      window_state::shown_background(look ? std::optional(*look) : std::nullopt, shown)
          .value_or(window_state::Rgba{configured.red, configured.green, configured.blue, configured.alpha});
  if (auto painted = platform::set_background(window, view, color); !painted)
    complain("failed to match the window background", painted.error());
}

}  // namespace

std::expected<void, std::string> set_up(const core::Handle& app, const std::filesystem::path& home, bool start_hidden) {
  set_up_window(app, home, start_hidden);
  return start_long_lived_work(app, home);
}

void set_up_window(const core::Handle& app, const std::filesystem::path& home, bool start_hidden) {
  app.manage(std::make_shared<rpc::EngineClient>(engine_socket::engine_socket_path(home), std::chrono::seconds(5),
                                                 std::chrono::seconds(30)));
  // Being read since the start, on a thread of its own; opened here when nothing began reading it.
  auto* loading = app.try_state<window_state::WindowStore>();
  auto& store = loading ? *loading : app.manage(window_state::WindowStore::open(home));
  // Before the window is shown: a window shows the menu it finds when it is realised.
  build_app_menu(app);
  watch_tray_host(app);
  // The desktop's appearance is known before the first frame, so the window opens in the colour
  // the page will show.
  platform::settle_appearance();
  // The window is prepared and shown once window.json has been read far enough for its look; until
  // then the main loop runs on (the page's web process needs it), and asks to show or hide the
  // window wait.
  auto prepare = [app, store = &store] {
    prepare_main_window(app, *store);
    platform::follow_appearance([app](const std::string& shown) { match_shown_appearance(app, shown); });
    release_window_asks(app);
  };
  const bool ready = store.looked();
  if (!ready) hold_window_asks(app);
  if (start_hidden)
    hide_main_window(app);
  else
    app::show_main_window(app);
  if (ready)
    prepare();
  else
    store.when_looked([app, prepare] { app.on_main(prepare); });
}

std::expected<void, std::string> start_long_lived_work(const core::Handle& app, const std::filesystem::path& home) {
  // Started here unless the start-up already did, as soon as this copy knew it was the only one.
  if (app.state<engine::Engine>().begin_supervision()) runtime::spawn(app.executor(), engine::supervise(app, home));
  serve_capture_role(app);
  serve_system(app);
  serve_finished_logins(app, [app] { app::show_main_window(app); });
  serve_web_pages(app);
  listen_for_deep_links(app);
  if (auto menu_bar = build_menu_bar(app); !menu_bar) return menu_bar;
  serve_notifications(app);
  serve_words(app);
  keep_current(app);
  mark_started(app);
  return {};
}

void on_page_load(const core::Handle& app, const std::string& label) {
  if (auto stopped = app.state<page::Subscriptions>().stop_all_of(label); !stopped)
    complain("failed to stop engine subscriptions", stopped.error());
}

void on_window_destroyed(const core::Handle& app, const std::string& label) { on_page_load(app, label); }

void on_window_moved(const core::Handle& app, const std::string& label) {
  if (label != "main") return;
  GtkWidget* window = app.state<platform::Shell>().window(label);
  if (auto recorded = record_bounds(app, window); !recorded)
    complain("failed to record window bounds", recorded.error());
}

namespace {

void quit(const core::Handle& app) { platform::quit_application(app.state<platform::Shell>()); }

// Hidden, the window comes back only through the menu-bar item; with no tray host to show it,
// closing ends the app through its exit steps instead of leaving it running unseen.
void close_main_window(const core::Handle& app) {
  if (app.state<platform::Shell>().tray_host)
    hide_main_window(app);
  else
    quit(app);
}

}  // namespace

bool on_close_requested(const core::Handle& app, const std::string& label) {
  if (label != "main") return false;
  close_main_window(app);
  return true;
}

void on_menu_event(const core::Handle& app, const std::string& id) {
  if (id == "close-window")
    close_main_window(app);
  else if (id == "quit")
    quit(app);
  else
    run_app_menu(app, id);
}

void on_tray_host(const core::Handle& app, bool present) {
  auto& shell = app.state<platform::Shell>();
  shell.tray_host_heard = true;
  if (shell.tray_host.exchange(present) != present) build_app_menu(app);
  menu_bar::tray_host(app, present);
  if (present) return;
  // At login a panel may come up just after the app: only a host still missing a moment later
  // leaves a hidden window without a way back.
  platform::after_delay(tray_host_grace, [app] {
    auto& shell = app.state<platform::Shell>();
    GtkWidget* window = shell.window("main");
    if (!shell.tray_host && window && !gtk_widget_get_visible(window)) app::show_main_window(app);
  });
}

void on_exit(const core::Handle& app) {
  stop_waiting_work(app);
  if (auto* store = app.try_state<window_state::WindowStore>())
    if (auto saved = store->flush(); !saved) complain("failed to save window state", saved.error());
  if (auto* engine = app.try_state<engine::Engine>()) engine->stop();
  install_downloaded(app);
  forget_showing(app);
}

std::expected<void, std::string> restore_bounds(GtkWidget* window, window_state::WindowStore& store,
                                                const config::WindowConfig* config) {
  auto stored = store.bounds();
  if (!stored) return {};
  if (!*stored) {
    fit_first_window(window, config);
    return {};
  }
  const window_state::Bounds b = **stored;
  auto areas = platform::monitors(window);
  if (!areas) return std::unexpected(areas.error());
  platform::set_size(window, b.width, b.height);
  if (!b.positioned || !platform::positions_work(window)) return {};
  std::vector<bounds::Monitor> screens;
  for (const auto& area : *areas) screens.push_back({area.x, area.y, area.width, area.height});
  if (bounds::monitor_for(b, screens)) platform::set_position(window, b.x, b.y);
  return {};
}

void fit_first_window(GtkWidget* window, const config::WindowConfig* config) {
  auto area = platform::first_work_area(window);
  if (!config || !area) return;
  const bounds::Size configured{double(config->width), double(config->height)};
  const auto size =
      bounds::first_size(configured, {double(config->min_width), double(config->min_height)},
                         {0, platform::title_bar_height(window)}, {area->x, area->y, area->width, area->height});
  if (size != configured) platform::set_size(window, size.width, size.height);
}

std::expected<void, std::string> record_bounds(const core::Handle& app, GtkWidget* window) {
  auto current = platform::normal_bounds(window);
  if (!current) return std::unexpected(current.error());
  if (!*current) return {};
  // Where the display server tells no position (Wayland), the size alone is kept; a place stored
  // on a display that told one stays as it was.
  window_state::Bounds b = **current;
  if (!platform::positions_work(window)) {
    b.x = b.y = 0;
    b.positioned = false;
    if (auto* store = app.try_state<window_state::WindowStore>())
      if (auto old = store->bounds(); old && *old && (*old)->positioned)
        b.x = (*old)->x, b.y = (*old)->y, b.positioned = true;
  }
  return bounds::record(app, b);
}

}  // namespace app
