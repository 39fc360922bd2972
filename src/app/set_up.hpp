#pragma once
// Start-up and the app's hooks: the set-up step once the loop is ready, the page-load and window
// hooks, the menu hook and the exit steps.

#include "config/context.hpp"
#include "core/handle.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace window_state {
class WindowStore;
}

namespace app {

// Once the main window exists (hidden): the engine client, the window store, the main window's
// bounds, zoom and background, its visibility, then the long-lived tasks in their order.
std::expected<void, std::string> set_up(const core::Handle& app, const std::filesystem::path& home, bool start_hidden);

// The set-up step in its two halves, in the same order: what the page's commands need (the engine
// client, the window store, the main window prepared and shown or hidden), and then the long-lived
// tasks and the start mark. The failure of the menu-bar item comes from the second half.
void set_up_window(const core::Handle& app, const std::filesystem::path& home, bool start_hidden);
std::expected<void, std::string> start_long_lived_work(const core::Handle& app, const std::filesystem::path& home);

void on_page_load(const core::Handle& app, const std::string& label);
void on_window_destroyed(const core::Handle& app, const std::string& label);
void on_window_moved(const core::Handle& app, const std::string& label);
// True: the close is prevented (the main window hides, or the app quits when no tray host
// offers a way back to it).
bool on_close_requested(const core::Handle& app, const std::string& label);
void on_menu_event(const core::Handle& app, const std::string& id);
// A tray host came or went: the menu-bar item is made or let go of. Without a host, the app menu
// gets a Quit line, and a main window still hidden after `tray_host_grace` is shown. Main thread.
void on_tray_host(const core::Handle& app, bool present);
inline constexpr std::chrono::seconds tray_host_grace{3};
void on_exit(const core::Handle& app);

// The stored size, and the stored place where a monitor shows enough of it; with nothing stored,
// the first window fits the work area (`fit_first_window`).
std::expected<void, std::string> restore_bounds(GtkWidget* window, window_state::WindowStore& store,
                                                const config::WindowConfig* config);
void fit_first_window(GtkWidget* window, const config::WindowConfig* config);
std::expected<void, std::string> record_bounds(const core::Handle& app, GtkWidget* window);

}  // namespace app
