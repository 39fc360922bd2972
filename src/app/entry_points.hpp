#pragma once
// Where start-up hands over to subsystems that are built apart from it. Each is called at its
// fixed place in start-up, set-up or exit.

#include "core/handle.hpp"
#include "launch/only_copy.hpp"
#include "platform/web_views.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Decision { Window, MenuBar, Quit };

struct LaunchDecision {
  Decision decision = Decision::Window;
  bool by_agent = false;  // the login agent started this copy
  // The app home's lock: held when no other copy runs on this app home. Not taken on Quit.
  launch::HomeLock lock = launch::HomeLock::unavailable;
};

LaunchDecision decide_launch(const std::filesystem::path& home, std::string_view identifier,
                             const std::vector<std::string>& args);

// Set-up, in the order they are started.
void serve_capture_role(const core::Handle& app);
void serve_system(const core::Handle& app);
void serve_finished_logins(const core::Handle& app, std::function<void()> show_window);
void serve_web_pages(const core::Handle& app);
// The stay-in-app guard and the scripts for pages in frames, on every web view.
void add_stay_in_app(const core::Handle& app, platform::ViewHooks& hooks);
void listen_for_deep_links(const core::Handle& app);
// The app menu, in the current language, as the application's menubar.
void build_app_menu(const core::Handle& app);
// Follows the tray host on the session bus (on_tray_host).
void watch_tray_host(const core::Handle& app);
std::expected<void, std::string> build_menu_bar(const core::Handle& app);
void serve_notifications(const core::Handle& app);
void serve_words(const core::Handle& app);
void keep_current(const core::Handle& app);
void mark_started(const core::Handle& app);

// The app menu: its items other than "close-window".
void run_app_menu(const core::Handle& app, std::string_view id);

// Side effects of showing and hiding the main window. False when `showing` could not be written.
bool save_showing(const core::Handle& app, std::string_view showing);
void report_window_shown(const core::Handle& app, bool shown);

// Links of the app's scheme from an opening (the command line or a second launch).
void open_links(const core::Handle& app, const std::vector<std::string>& urls);

// After the loop ended: the exit status an installed update asked for, or a restart into the new
// version (which does not return when it works).
std::optional<int> requested_exit_status();
void restart_if_requested();

// The first exit step: no more work for the main thread, open questions answered "stopped", blocking
// work asked to stop, every job of the store workers answered "stopped", and a moment (at most
// `answers_wait`) for every answer not yet sent to reach the engine.
void stop_waiting_work(const core::Handle& app, std::chrono::milliseconds answers_wait = std::chrono::seconds(1));

// Exit steps after the engine stopped.
void install_downloaded(const core::Handle& app);
void forget_showing(const core::Handle& app);

}  // namespace app
