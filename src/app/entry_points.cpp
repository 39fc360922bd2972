#include "app/entry_points.hpp"

#include "system/system.hpp"
#include "words/words.hpp"

namespace app {

LaunchDecision decide_launch(const std::filesystem::path&, std::string_view, const std::vector<std::string>&) {
  // The launch decision and the login agent are not built yet: every start shows the window.
  return {};
}

void serve_capture_role(const Handle&) {
  // Pictures and preview windows for the engine are not built yet.
}

void serve_system(const Handle& app) { system_requests::serve_system(app); }

void serve_finished_logins(const Handle&, std::function<void()>) {
  // Finished logins from deep links are not built yet.
}

void serve_web_pages(const Handle&) {
  // The engine's allowed web pages are not subscribed to yet; the page's own subscription feeds them.
}

void listen_for_deep_links(const Handle&) {
  // Login deep links (tovra://oauth/callback) are not built yet.
}

std::expected<void, std::string> build_menu_bar(const Handle&) {
  // The menu-bar item is not built yet.
  return {};
}

void serve_notifications(const Handle&) {
  // System notifications are not built yet.
}

void serve_words(const Handle& app) {
  words::serve_words(app, [](const words::Words&) {
    // The app menu and the menu-bar item that show these words are not built yet.
  });
}

void keep_current(const Handle&) {
  // Updates (the "updater" role and the hourly check) are not built yet.
}

void mark_started(const Handle&) {
  // The login agent's "started" marker comes with the launch decision.
}

void run_app_menu(const Handle&, std::string_view) {
  // The app menu's own commands are not built yet.
}

void save_showing(const Handle&, std::string_view) {
  // The "showing" marker comes with the launch decision.
}

void report_window_shown(const Handle&, bool) {
  // The window's visibility goes to the engine once updates are built.
}

void install_downloaded(const Handle&) {
  // Nothing is downloaded until updates are built.
}

void forget_showing(const Handle&) {
  // The "showing" marker comes with the launch decision.
}

}  // namespace app
