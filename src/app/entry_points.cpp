/*
 * Connects start-up, set-up and exit to the subsystems, mostly by passing them the handle and
 * callbacks that reach the app's managed state. Callbacks that need the handle hold a copy of it
 * and look state up when they run, so that state must be managed before they can fire. The update
 * hooks leave an exit status or a program path in the variables below and quit the loop; run()
 * reads them once the loop has ended, and a status wins over a restart.
 */
#include "app/entry_points.hpp"

#include "app/main_window.hpp"
#include "app/set_up.hpp"
#include "app_menu/app_menu.hpp"
#include "capture/capture.hpp"
#include "error_text/error_text.hpp"
#include "launch/launch.hpp"
#include "launch/notes.hpp"
#include "launch/only_copy.hpp"
#include "login_links/login_links.hpp"
#include "menu_bar/menu_bar.hpp"
#include "navigation/guard.hpp"
#include "notify/notify.hpp"
#include "platform/app_menu_bar.hpp"
#include "platform/application.hpp"
#include "platform/capture_windows.hpp"
#include "platform/confirm_dialog.hpp"
#include "platform/frame_scripts.hpp"
#include "platform/life_commands.hpp"
#include "platform/main_loop.hpp"
#include "platform/notifications.hpp"
#include "platform/shell.hpp"
#include "platform/status_item.hpp"
#include "platform/test_hooks.hpp"
#include "platform/windows.hpp"
#include "rpc/engine_client.hpp"
#include "system/role/system.hpp"
#include "system/stores/local_stores.hpp"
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
// Guards restart_program, which cannot be atomic as exit_status is. An empty path means that no
// restart was asked for.
std::mutex restart_mutex;
std::filesystem::path restart_program;

}  // namespace

LaunchDecision decide_launch(const std::filesystem::path& home, std::string_view identifier,
                             const std::vector<std::string>& args) {
  platform::life::SystemctlRunner systemctl;
  const auto begun = launch::begin(home, identifier, args, systemctl);
  // A start that is neither Quit nor MenuBar opens the window.
  const Decision decision = begun.start == launch::Start::Quit      ? Decision::Quit
                            : begun.start == launch::Start::MenuBar ? Decision::MenuBar
                                                                    : Decision::Window;
  // The lock is taken with the decision, so a copy that runs knows it is the only one before it
  // registers on the session bus, and may start the engine at once; one that finds it taken hands
  // over to its holder without registering.
  const auto lock = decision == Decision::Quit ? launch::HomeLock::unavailable : launch::hold_only_copy(home);
  return {decision, begun.by_agent, lock};
}

void serve_capture_role(const core::Handle& app) {
  capture::serve_capture(app, std::make_shared<platform::DesktopCaptureWindows>(app));
}

void serve_system(const core::Handle& app) { system_requests::serve_system(app); }

void serve_finished_logins(const core::Handle& app, std::function<void()> show_window) {
  login_links::serve_finished_logins(app, std::move(show_window));
}

void serve_web_pages(const core::Handle& app) { navigation::serve_web_pages(app); }

void add_stay_in_app(const core::Handle& app, platform::ViewHooks& hooks) {
  auto& shell = app.state<platform::Shell>();
  // Copied out of the shell, because the hooks below are kept and called after this function
  // returns.
  const std::string scheme = shell.context.scheme, root = shell.context.page_root();
  hooks.may_navigate = [app, scheme](const std::string& label, const std::string& uri) {
    auto verdict = navigation::decide(app.state<navigation::WebPages>(), label, uri, scheme);
    if (verdict.line) std::fprintf(stderr, "%s\n", verdict.line->c_str());
    return verdict.allow;
  };
  hooks.may_show_page = [scheme](const std::string& label, const std::string& uri) {
    auto verdict = navigation::decide_page(label, uri, scheme);
    if (verdict.line) std::fprintf(stderr, "%s\n", verdict.line->c_str());
    return verdict.allow;
  };
  hooks.way_back = [scheme, root](const std::string& label, const std::string& uri) {
    auto back = navigation::way_back_from(label, uri, scheme, root);
    if (back) std::fprintf(stderr, "%s\n", std::string(navigation::sent_back_line).c_str());
    return back;
  };
  hooks.ready = [app](const std::string& label, WebKitWebView* view) {
    if (navigation::is_sign_in_label(label)) return;  // sign-in pages get no scripts
    // The origins are passed as a function, so the list is worked out from WebPages when it is
    // asked for, not fixed when the view is made.
    platform::serve_allowed_pages(view,
                                  [app] { return navigation::allowed_origins(app.state<navigation::WebPages>()); });
  };
}

void listen_for_deep_links(const core::Handle&) {
  // The application hands every opening of the app's links to open_links once it is set up.
}

// The window is shown through a callback, without an activation token. run() starts the long-lived
// work before it calls this, so finished logins are already watched when a login link goes on.
void open_links(const core::Handle& app, const std::vector<std::string>& urls) {
  login_links::open_links(app, urls, [app] { show_main_window(app); });
}

// Builds the whole menu anew for the given words and the shell's present tray_host value. It runs
// at set-up and again when the words change; on failure it returns before set_app_menu, so the
// menu set earlier stays.
static void speak_in_app_menu(const core::Handle& app, const words::Words& words) {
  auto& shell = app.state<platform::Shell>();
  auto menu = app_menu::app_menu(app_menu::default_menu(shell.context.identity.product_name), words, !shell.tray_host);
  if (!menu) {
    std::fprintf(stderr, "failed to change the app menu: %s\n", menu.error().c_str());
    return;
  }
  platform::set_app_menu(shell, *menu, [app](const std::string& id) { on_menu_event(app, id); });
}

void build_app_menu(const core::Handle& app) { speak_in_app_menu(app, app.state<words::Spoken>().current()); }

void watch_tray_host(const core::Handle& app) {
  platform::watch_tray_host([app](bool present) { on_tray_host(app, present); });
}

std::expected<void, std::string> build_menu_bar(const core::Handle& app) {
  // The desktop knows the item by the app's identifier; "main" stays the name of its menu model.
  auto& shell = app.state<platform::Shell>();
  const std::string id = shell.context.identity.identifier;
  // A tray host counts as present only once it has been heard of, so before the first word from
  // the session bus the last argument is false.
  return menu_bar::build(
      app, [id] { return platform::desktop_status_item(id, menu_bar::icon_file(), menu_bar::tooltip); },
      platform::status_items_available(), shell.tray_host_heard && shell.tray_host);
}

void serve_notifications(const core::Handle& app) {
  auto& shell = app.state<platform::Shell>();
  const auto& identity = shell.context.identity;
  const std::string entry = identity.identifier + ".desktop";
  // The connection belongs to the GApplication and no reference is added here. It is null without
  // an application, or when the application is not on D-Bus.
  GDBusConnection* bus =
      shell.application ? g_application_get_dbus_connection(G_APPLICATION(shell.application)) : nullptr;
  // Life is optional here: without it the notifications folder is passed as an empty path.
  auto* life = app.try_state<launch::Life>();
  notify::serve_notifications(
      app,
      [bus, name = identity.product_name, id = identity.identifier](platform::NotifierEvents events) {
        return platform::desktop_notifier(bus, name, id, std::move(events));
      },
      [entry](std::int64_t badge) { platform::set_launcher_badge(entry, badge); }, menu_bar::show,
      life ? life->home / "notifications" : std::filesystem::path());
}

void serve_words(const core::Handle& app) {
  words::serve_words(app, [app](const words::Words& words) {
    // The layout direction is set before the menus are rebuilt in the new words. run() does the
    // same for English at start, before any words arrive from the engine.
    platform::lay_out_for_words(words::direction_of(words));
    speak_in_app_menu(app, words);
    menu_bar::speak_again(app);
  });
}

void keep_current(const core::Handle& app) {
  const auto& context = app.state<platform::Shell>().context;
  auto settings = updates::default_settings(context.identity.identifier, context.identity.version, context.updater);
  if (const auto& adjust = platform::test_hooks().update_source) {
    // The bundle starts out empty here, so the copy back below can tell whether the hook set one;
    // if it did not, the default bundle stays.
    platform::UpdateSource source{settings.endpoint, settings.public_key, settings.ca_file, {}};
    adjust(source);
    settings.endpoint = source.endpoint;
    settings.public_key = source.public_key;
    settings.ca_file = source.ca_file;
    if (!source.bundle.empty()) settings.bundle = source.bundle;
  }
  // Worked out before settings is moved into keep_current below. A bundle /opt/x with the program
  // bin/y gives /opt/x/bin/y; an empty bundle gives an empty path, with which the restart hook
  // only quits.
  const auto program = settings.bundle.empty() ? std::filesystem::path() : settings.bundle / settings.program;
  updates::Hooks hooks{
      .main_window_shown = [app] { return main_window_shown(app); },
      .exit =
          [app](int status) {
            // Stored before quitting, so that it is in place when run() looks after the loop.
            exit_status = status;
            platform::quit_application(app.state<platform::Shell>());
          },
      .restart =
          [app, program] {
            {
              // The lock is held for the assignment alone and released before the application is
              // told to quit.
              std::lock_guard lock(restart_mutex);
              restart_program = program;
            }
            platform::quit_application(app.state<platform::Shell>());
          },
  };
  updates::keep_current(app, std::move(settings), std::move(hooks));
}

void mark_started(const core::Handle& app) {
  if (auto* life = app.try_state<launch::Life>()) life->started();
}

// Zero is a real request: 0 gives 0, while the initial -1 gives nullopt and leaves run() to use
// its own status.
std::optional<int> requested_exit_status() {
  const int status = exit_status;
  if (status < 0) return std::nullopt;
  return status;
}

// Called last in run(), after the engine, the runtime and the store workers have ended, because a
// successful execv replaces the process and nothing after it runs. With no program set it returns,
// and the process ends normally.
void restart_if_requested() {
  std::filesystem::path program;
  {
    std::lock_guard lock(restart_mutex);
    program = restart_program;
  }
  if (program.empty()) return;
  std::string path = program.string();
  // Only the program's path is passed on, so the links and options of this start are not repeated.
  // The array points into `path`, which must live until execv.
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "failed to restart the app: %s\n", error_text::of_errno(errno).c_str());
}

void run_app_menu(const core::Handle& app, std::string_view id) { app_menu::run(app, id, notify::tell_it_failed); }

// Only "menu-bar" is saved as hidden; other values count as the window. False also when there is
// no Life, and main_window.cpp then leaves its remembered value alone, so the next show or hide
// tries to write again.
bool save_showing(const core::Handle& app, std::string_view showing) {
  auto* life = app.try_state<launch::Life>();
  return life && launch::save_showing(life->home, showing == "menu-bar");
}

// A show or hide before the engine client is managed is not reported to updates.
void report_window_shown(const core::Handle& app, bool shown) {
  if (app.try_state<rpc::EngineClient>()) updates::window_shown(app, shown);
}

void stop_waiting_work(const core::Handle& app, std::chrono::milliseconds answers_wait) {
  // The steps below only ask for an end, with waits of zero; run() gives the store workers and the
  // blocking work up to a second each after the loop.
  platform::close_main_queue();
  confirm_dialog::answer_every_open(
      system_requests::confirm::Heard(std::unexpected(system_requests::confirm::stopped_problem)));
  (void)app.blocking().shut_down(std::chrono::milliseconds(0));
  // Every job sent to a store is answered now (a store opening, or a call the data server holds
  // up, would take longer than the exit may), and the data server's calls let their threads go.
  (void)system_requests::stores::stop_workers(std::chrono::milliseconds(0));
  // A steady clock keeps a change of the system time from stretching or cutting the wait. The
  // count is polled every 10 ms, so the default of one second allows about 100 looks; with no
  // answers in flight there is no sleep at all.
  const auto deadline = std::chrono::steady_clock::now() + answers_wait;
  while (system_requests::answers_in_flight() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void install_downloaded(const core::Handle& app) { updates::install_downloaded(app); }

void forget_showing(const core::Handle& app) {
  auto* life = app.try_state<launch::Life>();
  // When Life says the app is restarting, the marker is left in place for the copy that starts
  // next.
  if (life && !life->restarting) launch::forget(life->home, "showing");
}

}  // namespace app
