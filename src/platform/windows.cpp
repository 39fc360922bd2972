/*
 * Builds GTK windows around web views, and reads or changes their size, place and visibility. A
 * page can start loading before its window exists: start_page_early parks the view in
 * shell.early_views, and create_window takes it from there or else creates and loads one itself.
 * Windows are entered in shell.windows by label, and their destroy handlers take them out again.
 * Those handlers reach the shell through a plain pointer in data attached to the window, so the
 * shell must outlive its windows.
 */
#include "platform/windows.hpp"

#include "platform/appearance.hpp"

#include <cmath>

namespace platform {

namespace {

// Owned by its window as "tovra-events" data, so it lives as long as the signals that point at it.
// The label is also what window_labelled matches.
struct Events {
  std::string label;
  WindowEvents handlers;
  Shell* shell;
};

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* events = static_cast<Events*>(data);
  if (events->handlers.moved_or_resized) events->handlers.moved_or_resized(events->label);
  // FALSE lets GTK go on with its own handling of the new size.
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* events = static_cast<Events*>(data);
  // True keeps the window open; false, also the result when no handler is set, lets GTK destroy
  // it.
  return events->handlers.close_requested && events->handlers.close_requested(events->label);
}

// A window gone from the list, unless another has taken its label since.
void unlist(Shell& shell, const std::string& label, GtkWidget* window) {
  auto it = shell.windows.find(label);
  // If a second "main" was listed before the first is destroyed, the pointers differ and the newer
  // entry stays.
  if (it != shell.windows.end() && it->second == window) shell.windows.erase(it);
}

void on_window_destroy(GtkWidget* window, gpointer data) {
  auto* events = static_cast<Events*>(data);
  unlist(*events->shell, events->label, window);
}

void free_events(gpointer data) { delete static_cast<Events*>(data); }

// What a window entered through list_window carries: enough to unlist it, with no handlers.
struct Listed {
  std::string label;
  Shell* shell;
};

void on_listed_destroy(GtkWidget* window, gpointer data) {
  auto* listed = static_cast<Listed*>(data);
  unlist(*listed->shell, listed->label, window);
}

void free_listed(gpointer data) { delete static_cast<Listed*>(data); }

}  // namespace

// Searches GTK's own toplevels rather than shell.windows, so it needs no shell. Only windows with
// "tovra-events" data can match; one known through list_window alone is not found.
GtkWidget* window_labelled(std::string_view label) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = all; item && !found; item = item->next) {
    auto* events = static_cast<Events*>(g_object_get_data(G_OBJECT(item->data), "tovra-events"));
    if (events && events->label == label) found = GTK_WIDGET(item->data);
  }
  // Frees the list only; the windows in it are not ours to release.
  g_list_free(all);
  return found;
}

// Enters a window made elsewhere under a label, replacing any entry already there.
void list_window(Shell& shell, const std::string& label, GtkWidget* window) {
  auto* data = new Listed{label, &shell};
  g_object_set_data_full(G_OBJECT(window), "tovra-listed", data, free_listed);
  g_signal_connect(window, "destroy", G_CALLBACK(on_listed_destroy), data);
  shell.windows[label] = window;
}

// The window comes back not yet shown, though its web view is; show_window brings it up.
GtkWidget* create_window(Shell& shell, const config::WindowConfig& config, WindowEvents events) {
  GtkWidget* window = gtk_application_window_new(shell.application);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

  WebKitWebView* view = nullptr;
  const auto early = shell.early_views.find(config.label);
  const bool loading = early != shell.early_views.end();
  if (loading) {
    view = early->second;
    // Taken off the list so that no second window gets the same view; the reference held for it is
    // now ours to drop.
    shell.early_views.erase(early);
  } else {
    view = shell.views->create(config.label);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Must follow gtk_container_add, or the view's last reference could go. A view created just
  // above was floating, and the window took that reference itself.
  if (loading) g_object_unref(view);  // the window holds it now
  gtk_widget_show(GTK_WIDGET(view));
  const window_state::Rgba background{config.background.red, config.background.green, config.background.blue,
                                      config.background.alpha};
  (void)set_background(window, view, background);

  auto* data = new Events{config.label, std::move(events), &shell};
  g_object_set_data_full(G_OBJECT(window), "tovra-events", data, free_events);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), data);
  shell.windows[config.label] = window;

  // An early view is already on its way to its page; loading again would start it over.
  if (!loading) webkit_web_view_load_uri(view, shell.views->page_address(config.page).c_str());
  return window;
}

// A second call for a label does nothing while its view still waits for a window.
void start_page_early(Shell& shell, const config::WindowConfig& config) {
  if (shell.early_views.contains(config.label)) return;
  WebKitWebView* view = shell.views->create(config.label);
  // Without this reference the view would stay floating, with no owner; create_window drops it
  // once the window has its own.
  g_object_ref_sink(view);  // no window holds it yet
  shell.early_views[config.label] = view;
  webkit_web_view_load_uri(view, shell.views->page_address(config.page).c_str());
}

void lay_out_for_words(unicode::Direction words) {
  // Neutral words say nothing about direction, so the present one stays.
  if (words == unicode::Direction::neutral) return;
  const GtkTextDirection direction = words == unicode::Direction::right_to_left ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
  // Every widget without a direction of its own follows, shown ones too.
  if (gtk_widget_get_default_direction() != direction) gtk_widget_set_default_direction(direction);
}

// Finds the view only as the window's direct child, which is where create_window puts it.
WebKitWebView* web_view_of(GtkWidget* window) {
  if (!window) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

std::expected<void, std::string> show_window(GtkWidget* window, const std::string& activation) {
  if (!window) return std::unexpected(std::string("there is no window"));
  // Comes before presenting, so that the request for focus goes out under this token.
  if (!activation.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), activation.c_str());
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), FALSE);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

// The window and its page stay alive; show_window undoes both steps.
std::expected<void, std::string> hide_window(GtkWidget* window) {
  if (!window) return std::unexpected(std::string("there is no window"));
  gtk_widget_hide(window);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  return {};
}

// An error means no window or one not realized; an empty value means its present size is not its
// normal one.
std::expected<std::optional<window_state::Bounds>, std::string> normal_bounds(GtkWidget* window) {
  if (!window) return std::unexpected(std::string("there is no window"));
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return std::unexpected(std::string("the window is not realized"));
  const GdkWindowState state = gdk_window_get_state(surface);
  if (state & (GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED))
    return std::optional<window_state::Bounds>();
  // GTK 3 reports logical units already.
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  return window_state::Bounds{double(x), double(y), double(width), double(height)};
}

// Gives whole monitor areas, panels included, unlike first_work_area. A display without monitors
// gives an empty list, not an error.
std::expected<std::vector<MonitorArea>, std::string> monitors(GtkWidget* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
  if (!display) return std::unexpected(std::string("there is no display"));
  std::vector<MonitorArea> out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    out.push_back({double(area.x), double(area.y), double(area.width), double(area.height)});
  }
  return out;
}

std::optional<MonitorArea> first_work_area(GtkWidget* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display need not name a primary monitor, so the first one stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return MonitorArea{double(area.x), double(area.y), double(area.width), double(area.height)};
}

// Measures only a title bar set on the window itself; one drawn by the window manager counts as 0.
double title_bar_height(GtkWidget* window) {
  GtkWidget* bar = window ? gtk_window_get_titlebar(GTK_WINDOW(window)) : nullptr;
  if (!bar) return 0;
  gint minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(bar, &minimum, &natural);
  return natural;
}

void set_size(GtkWidget* window, double width, double height) {
  const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  // The default size serves a window not shown yet, the resize one already on screen. Halves round
  // away from zero: 800.5 becomes 801.
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_window_resize(GTK_WINDOW(window), w, h);
}

void set_position(GtkWidget* window, double x, double y) {
  gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

// Wayland does not let a client read or set its windows' place, so there the position from
// normal_bounds and a call to set_position mean nothing. Without a display the answer is false
// too.
bool positions_work(GtkWidget* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
  return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") != 0;
}

}  // namespace platform
