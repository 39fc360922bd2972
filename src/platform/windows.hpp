#pragma once
// Windows of the app: each a GTK window holding one app web view under the same label.

#include "config/context.hpp"
#include "platform/shell.hpp"
#include "unicode/text.hpp"
#include "window_state/shell_state.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WindowEvents {
  std::function<void(const std::string& label)> moved_or_resized;
  // The close button: true keeps the window.
  std::function<bool(const std::string& label)> close_requested;
};

// Creates the window hidden, with its web view loading its page; it is listed in the shell until
// it is destroyed.
// Makes the web view of a configured window and starts loading its page before the window exists,
// so that the web process starts while the app is still assembled; create_window takes the view.
void start_page_early(Shell& shell, const config::WindowConfig& config);

GtkWidget* create_window(Shell& shell, const config::WindowConfig& config, WindowEvents events);

// Lists a window the shell made in another way (a preview, a sign-in) under `label` until it is
// destroyed.
void list_window(Shell& shell, const std::string& label, GtkWidget* window);

// Shows and raises the window; `activation` is the desktop's token for the act that asked for it
// (empty: none), handed to the window first so that the desktop lets it take the focus.
std::expected<void, std::string> show_window(GtkWidget* window, const std::string& activation = {});
std::expected<void, std::string> hide_window(GtkWidget* window);

WebKitWebView* web_view_of(GtkWidget* window);

// Lays the shell's own widgets (header bars, menus, the menu-bar item's lines, windows made later)
// out in the direction of the words they show: GTK would take the desktop's language's, and mirror
// English words on a right-to-left desktop. Neutral words change nothing. Main thread.
void lay_out_for_words(unicode::Direction words);

// The app's window of that label, shown or not; nothing when there is none. Main thread only.
GtkWidget* window_labelled(std::string_view label);

// The window's bounds in logical units; nothing when it is full screen, maximized or minimized.
std::expected<std::optional<window_state::Bounds>, std::string> normal_bounds(GtkWidget* window);

struct MonitorArea {
  double x, y, width, height;
};
std::expected<std::vector<MonitorArea>, std::string> monitors(GtkWidget* window);

// The work area of the monitor a new window opens on (the primary one, else the first); nothing
// when there is no monitor.
std::optional<MonitorArea> first_work_area(GtkWidget* window);
// What the window adds above its content size: its title bar's height (client-side decorations).
double title_bar_height(GtkWidget* window);

void set_size(GtkWidget* window, double width, double height);
void set_position(GtkWidget* window, double x, double y);

// Wayland lets no app read or choose its window's position.
bool positions_work(GtkWidget* window);

}  // namespace platform
