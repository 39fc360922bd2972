#include "app/entry_points.hpp"

#include "app/main_window.hpp"
#include "json_bounds/json_bounds.hpp"
#include "launch/launch.hpp"
#include "launch/notes.hpp"
#include "login_links/login_links.hpp"
#include "platform/application.hpp"
#include "platform/confirm_dialog.hpp"
#include "platform/main_loop.hpp"
#include "platform/shell.hpp"
#include "rpc/engine_client.hpp"
#include "system/system.hpp"
#include "updates/updates.hpp"
#include "words/words.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace app {

namespace {

// What an installed update asked the end of the loop to do.
std::atomic<int> exit_status{-1};
std::mutex restart_mutex;
std::filesystem::path restart_program;

}  // namespace

LaunchDecision decide_launch(const std::filesystem::path& home, std::string_view identifier,
                             const std::vector<std::string>& args) {
  const auto begun = launch::begin(home, identifier, args);
  const Decision decision = begun.start == launch::Start::Quit      ? Decision::Quit
                            : begun.start == launch::Start::MenuBar ? Decision::MenuBar
                                                                     : Decision::Window;
  return {decision, begun.by_agent};
}

void serve_capture_role(const Handle&) {
  // Pictures and preview windows for the engine are not built yet.
}

void serve_system(const Handle& app) { system_requests::serve_system(app); }

void serve_finished_logins(const Handle& app, std::function<void()> show_window) {
  login_links::serve_finished_logins(app, std::move(show_window));
}

void serve_web_pages(const Handle&) {
  // The engine's allowed web pages are not subscribed to yet; the page's own subscription feeds them.
}

void listen_for_deep_links(const Handle&) {
  // The application hands every opening of the app's links to open_links once it is set up.
}

void open_links(const Handle& app, const std::vector<std::string>& urls) {
  login_links::open_links(app, urls, [app] { show_main_window(app); });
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

namespace {

// Window tests point the updater at a loopback host of their own; only with the test control on.
void take_test_update_settings(updates::Settings& settings) {
  const char* control = std::getenv("TOVRA_TEST_CONTROL");
  const char* given = std::getenv("TOVRA_TEST_UPDATES");
  if (!control || !*control || !given || !*given) return;
  auto read = json_bounds::read(given);
  if (!read || !read->is_object()) return;
  auto text = [&](const char* key) { return read->value(key, std::string()); };
  settings.endpoint = text("endpoint");
  settings.public_key = text("public_key");
  settings.ca_file = text("ca_file");
  settings.bundle = text("bundle");
}

}  // namespace

void keep_current(const Handle& app) {
  const auto& identity = app.state<platform::Shell>().context.identity;
  auto settings = updates::default_settings(identity.identifier, identity.version);
  take_test_update_settings(settings);
  const auto program = settings.bundle.empty() ? std::filesystem::path() : settings.bundle / settings.program;
  updates::Hooks hooks{
      .main_window_shown = [app] { return main_window_shown(app); },
      .exit =
          [app](int status) {
            exit_status = status;
            platform::quit_application(app.state<platform::Shell>());
          },
      .restart =
          [app, program] {
            {
              std::lock_guard lock(restart_mutex);
              restart_program = program;
            }
            platform::quit_application(app.state<platform::Shell>());
          },
  };
  updates::keep_current(app, std::move(settings), std::move(hooks));
}

void mark_started(const Handle& app) {
  if (auto* life = app.try_state<launch::Life>()) life->started();
}

std::optional<int> requested_exit_status() {
  const int status = exit_status;
  if (status < 0) return std::nullopt;
  return status;
}

void restart_if_requested() {
  std::filesystem::path program;
  {
    std::lock_guard lock(restart_mutex);
    program = restart_program;
  }
  if (program.empty()) return;
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "failed to restart the app: %s\n", std::strerror(errno));
}

void run_app_menu(const Handle&, std::string_view) {
  // The app menu's own commands are not built yet.
}

void save_showing(const Handle& app, std::string_view showing) {
  if (auto* life = app.try_state<launch::Life>()) launch::save_showing(life->home, showing == "menu-bar");
}

void report_window_shown(const Handle& app, bool shown) {
  if (app.try_state<rpc::EngineClient>()) updates::window_shown(app, shown);
}

void stop_waiting_work(const Handle& app, std::chrono::milliseconds answers_wait) {
  platform::close_main_queue();
  confirm_dialog::answer_every_open(
      system_requests::confirm::Heard(std::unexpected(system_requests::confirm::stopped_problem)));
  (void)app.blocking().shut_down(std::chrono::milliseconds(0));
  const auto deadline = std::chrono::steady_clock::now() + answers_wait;
  while (system_requests::answers_in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void install_downloaded(const Handle& app) { updates::install_downloaded(app); }

void forget_showing(const Handle& app) {
  auto* life = app.try_state<launch::Life>();
  if (life && !life->restarting) launch::forget(life->home, "showing");
}

}  // namespace app
