#include "app/run.hpp"

#include "app/command_line.hpp"
#include "app/entry_points.hpp"
#include "app/home.hpp"
#include "app/main_window.hpp"
#include "app/reset_access.hpp"
#include "app/second_copy.hpp"
#include "app/set_up.hpp"
#include "bounds/bounds.hpp"
#include "config/context.hpp"
#include "core/main_window.hpp"
#include "engine/engine.hpp"
#include "error_text/error_text.hpp"
#include "launch/launch.hpp"
#include "login_links/login_links.hpp"
#include "navigation/web_pages.hpp"
#include "page/commands.hpp"
#include "page/subscriptions.hpp"
#include "platform/app_menu_bar.hpp"
#include "platform/appearance.hpp"
#include "platform/application.hpp"
#include "platform/main_loop.hpp"
#include "platform/page_context.hpp"
#include "platform/scheme.hpp"
#include "platform/shell.hpp"
#include "platform/start_marks.hpp"
#include "platform/test_hooks.hpp"
#include "platform/web_views.hpp"
#include "platform/windows.hpp"
#include "system/stores/change_feed.hpp"
#include "system/stores/local_stores.hpp"
#include "updates/updates.hpp"
#include "window_state/store.hpp"
#include "words/words.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

namespace app {

namespace {

constexpr int start_failed = 101;

struct ContextBuild {
  std::optional<config::AppContext> context;
  std::string problem;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = config::build_context();
  } catch (const std::exception& e) {
    build->problem = error_text::of(e);
  } catch (...) {
    build->problem = "unknown failure";
  }
  return nullptr;
}

// The compiled-in context is built on a thread of its own with a large stack, as the app's own
// generated code expects.
std::optional<config::AppContext> build_context_on_large_stack() {
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  const int made = pthread_create(&thread, &attributes, build_context_thread, &build);
  pthread_attr_destroy(&attributes);
  if (made != 0) {
    std::fprintf(stderr, "failed to start the start-up thread\n");
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!build.context) std::fprintf(stderr, "failed to build the app context: %s\n", build.problem.c_str());
  return std::move(build.context);
}

void create_main_window(const core::Handle& app) {
  auto& shell = app.state<platform::Shell>();
  const config::WindowConfig* config = shell.context.window("main");
  if (!config) return;
  platform::WindowEvents events{
      [app](const std::string& label) { on_window_moved(app, label); },
      [app](const std::string& label) { return on_close_requested(app, label); },
  };
  GtkWidget* window = platform::create_window(shell, *config, std::move(events));
  // The app menu in the title bar, where GNOME's own apps keep their primary menu.
  platform::add_primary_menu(shell, window, shell.context.identity.product_name);
}

// Each page subscription and engine call holds a descriptor; the soft limit (often 1,024) would run
// out long before the hard one.
void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    std::fprintf(stderr, "failed to raise the open-file limit: %s\n", error_text::of_errno(errno).c_str());
}

// The display a start tried to open, as the person set it.
std::string display_named() {
  std::string named;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value && *value) named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + value;
  }
  return named.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : named;
}

// What the app's windows are titled, for a dialog shown before any of them.
std::string app_title(const config::AppContext& context) {
  const config::WindowConfig* main_window = context.window("main");
  return main_window ? main_window->title : context.identity.product_name;
}

void file_too_large(int) {}

// A write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG, as on a full disk, instead of
// ending the shell. Caught rather than ignored, so the programs the shell starts get the signal's
// default again at their exec.
void fail_writes_past_the_size_limit() {
  struct sigaction action {};
  action.sa_handler = file_too_large;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace

int run(int argc, char** argv) {
  platform::mark_start(platform::StartMark::main);
  fail_writes_past_the_size_limit();
  // Large answers (file chunks, pictures) are built on worker threads. Left to itself, glibc raises
  // its mapping threshold once the first such buffer is freed and keeps later ones in per-thread
  // heaps that seldom shrink; mapped, each goes back to the system as soon as it is freed.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const std::vector<std::string> args(argv, argv + argc);
  // --help, --version and a command line that cannot be read answer before anything of the app
  // (the session bus, the app home, the login unit) starts.
  auto version = [] {
    auto context = build_context_on_large_stack();
    return context ? context->identity.version : std::string("(unknown)");
  };
  const auto command = read_command_line(args);
  if (auto answered = answer_command_line(command, version, stdout, stderr)) return *answered;
  // Forgetting a choice needs neither the session bus nor a window.
  if (command->reset_access) return run_reset_access(*command->reset_access);
  // Links the app would refuse unread are left out before anything makes files of them.
  const std::vector<std::string> links = login_links::within_bounds(command->links);
  // A start that cannot show a window ends here, having written nothing: no app home, no login unit.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "failed to open the display: %s\n", display_named().c_str());
    return 1;
  }
  platform::mark_start(platform::StartMark::display_open);
  // The shell speaks English until the engine tells its words, whatever the desktop's language.
  platform::lay_out_for_words(words::direction_of(words::Words::english()));
  platform::connect_session_bus_early();
  ::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
  platform::choose_page_renderer();
  if (sodium_init() < 0) {
    std::fprintf(stderr, "failed to start libsodium\n");
    return start_failed;
  }

  auto context = build_context_on_large_stack();
  if (!context) return start_failed;

  auto home = make_app_home();
  if (!home) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    return start_failed;
  }

  const std::string identifier = context->identity.identifier;
  LaunchDecision start = decide_launch(*home, identifier, args);
  platform::mark_start(platform::StartMark::home_decided);
  // Hands this start over to the copy registered on the session bus, when one is: its exit status
  // once handed over or told not answering; nothing when no copy is (or it went meanwhile).
  const auto hand_to_registered = [&](const std::vector<std::string>& handed_links) -> std::optional<int> {
    auto copy = platform::registered_copy(identifier);
    if (!copy) return std::nullopt;
    auto handed = platform::hand_over(identifier, *copy, handed_links);
    if (handed) return 0;
    if (handed.error().unanswered) return tell_copy_not_answering(*copy, app_title(*context));
    return std::nullopt;
  };
  if (start.decision == Decision::Quit) {
    // Handed over to the login agent's copy: links of this start go on to it.
    if (!start.by_agent && !links.empty()) return hand_to_registered(links).value_or(0);
    return 0;
  }
  // Another copy holds the app home (two starts at once, or the app runs): this one hands over to
  // it and never registers or starts an engine, unless that copy ended first.
  if (start.lock == launch::HomeLock::taken) {
    const SecondStart second = start_beside_holder(*home, identifier, links);
    if (second.outcome == SecondStart::Outcome::handed_over) return 0;
    if (second.outcome == SecondStart::Outcome::unanswered)
      return tell_copy_not_answering(second.copy, app_title(*context));
    if (second.outcome == SecondStart::Outcome::failed) {
      std::fprintf(stderr, "failed to reach the copy of the app that runs on %s: %s\n", home->c_str(),
                   second.problem.c_str());
      return 1;
    }
    start.lock = launch::HomeLock::held;
  }
  // The only copy on this home, but the app runs from another home on this session: hand over to
  // it at once, before anything of this copy starts. A copy that does not answer holds the app's name,
  // so this one could not register either: the person hears so rather than waiting on it unseen.
  if (start.lock == launch::HomeLock::held)
    if (auto handed = hand_to_registered(links)) return *handed;
  const bool only_copy = start.lock == launch::HomeLock::held;
  // This copy runs: window.json, which may be large, is read meanwhile on a thread of its own.
  auto window_store = window_state::WindowStore::load(*home);
  // Before the first web view, which takes the desktop's appearance from GTK's settings.
  platform::begin_reading_appearance();

  runtime::Runtime runtime;
  core::Handle app(runtime, platform::main_poster());
  auto shell = std::make_shared<platform::Shell>(std::move(*context));
  app.manage(shell);
  // How the modules below the app bring the main window forward.
  app.manage(std::make_shared<core::MainWindow>(core::MainWindow{&app::show_main_window}));
  // The navigation plugin's state, then the managed state objects in their order.
  app.manage(std::make_shared<navigation::WebPages>());
  app.manage(std::make_shared<engine::Engine>());
  app.manage(std::make_shared<words::Spoken>(words::Words::english()));
  app.manage(std::make_shared<page::Subscriptions>(
      platform::test_hooks().events_on_their_way.value_or(page::events_on_their_way)));
  app.manage(std::make_shared<page::Calls>());
  app.manage(std::make_shared<page::WindowStateLane>(app.blocking()));
  app.manage(std::make_shared<bounds::BoundsSaves>());
  app.manage(std::make_shared<updates::DownloadedUpdate>());
  app.manage(std::make_shared<launch::Life>(*home, start.by_agent));
  app.manage(std::move(window_store));
  auto& engine = app.state<engine::Engine>();

  // Set once the app is ready: told when the main window's page has been handed an engine reply.
  std::function<void()> main_page_answered;
  // The web context and the app's web views; made once, at the latest when the app is ready.
  auto open_web_views = [app, shell, &main_page_answered] {
    if (shell->views) return;
    shell->web_context = platform::new_page_context();
    platform::register_app_scheme(shell->web_context, shell->context);
    platform::ViewHooks hooks{[app](const std::string& label) { on_page_load(app, label); },
                              [app](const std::string& label) { on_window_destroyed(app, label); }};
    add_stay_in_app(app, hooks);
    hooks.engine_answered = [&main_page_answered](const std::string& label) {
      if (label != "main") return;
      if (auto told = std::exchange(main_page_answered, nullptr)) told();
    };
    shell->views =
        std::make_shared<platform::WebViews>(app, shell->context, shell->web_context, std::move(hooks),
                                             platform::test_hooks().batch_bounds.value_or(page::batch_bounds));
    app.manage(std::static_pointer_cast<page::Views>(shell->views));
  };
  int status = 0;
  // The second half of the set-up step (the long-lived tasks), run once: from the event loop when
  // it has handled what waits, or sooner when links opened at start need it.
  bool tasks_started = false;
  auto start_work = [&, app, home = *home] {
    if (tasks_started) return;
    tasks_started = true;
    auto ready = start_long_lived_work(app, home);
    platform::mark_start(platform::StartMark::set_up_done);
    if (!ready) {
      std::fprintf(stderr, "failed to set up the app: %s\n", ready.error().c_str());
      status = 1;
      platform::quit_application(*shell);
    }
  };
  unsigned rest_of_set_up = 0;  // the source that runs start_work (or waits to ask for it), while it waits
  bool rest_asked = false;
  auto start_work_when_idle = [&] {
    if (rest_asked) return;
    rest_asked = true;
    main_page_answered = nullptr;
    if (rest_of_set_up != 0) g_source_remove(rest_of_set_up);
    rest_of_set_up = platform::after_pending_events([&] {
      rest_of_set_up = 0;
      start_work();
    });
  };
  platform::AppCallbacks callbacks;
  callbacks.first_ready = [&, app, home = *home, hidden = start.decision == Decision::MenuBar] {
    platform::mark_start(platform::StartMark::ready);
    open_web_views();
    g_application_hold(G_APPLICATION(shell->application));  // hidden windows keep the app running
    create_main_window(app);
    if (const auto& window_made = platform::test_hooks().window_made) window_made(app);
    set_up_window(app, home, hidden);
    platform::mark_start(platform::StartMark::window_shown);
    // The page's commands need only the first half. The rest (15-20 ms of the main thread) waits
    // until the main window's page has been handed its first engine reply: until then the page's
    // web process needs the main thread for each step of its start, and the page's first answer
    // would wait behind it. A hidden start shows only the menu-bar item, which is in the rest, so
    // it does not wait; nor does an app without a main window page. A page that never asks the
    // engine lets it wait at most a second.
    if (hidden || !shell->context.window("main")) {
      start_work_when_idle();
      return;
    }
    main_page_answered = start_work_when_idle;
    rest_of_set_up = platform::after_delay(std::chrono::seconds(1), [&] {
      rest_of_set_up = 0;
      start_work_when_idle();
    });
  };
  callbacks.activated_again = [app] { app::show_main_window(app); };
  callbacks.exiting = [app] { on_exit(app); };
  callbacks.menu_item = [app](const std::string& id) { on_menu_event(app, id); };
  callbacks.opened = [&, app](const std::vector<std::string>& urls) {
    start_work();  // finished logins are watched before a login link goes on, as before
    open_links(app, urls);
  };

  // The main window's page starts loading as soon as this copy knows it is the app's one copy, so
  // that its web process starts while the application registers, starts up and runs the set-up
  // step. Nothing of the page is handled before the event loop runs, and the set-up step's first
  // half runs before the loop's first event, so the page finds the engine client and window store.
  // The window itself is made when the app is ready. The copy holding the app home's lock knows
  // before it registers; any other knows once registered.
  auto start_main_page = [&] {
    if (!gtk_init_check(nullptr, nullptr)) return;
    open_web_views();
    if (const config::WindowConfig* main_window = shell->context.window("main"))
      platform::start_page_early(*shell, *main_window);
    platform::mark_start(platform::StartMark::page_asked);
  };
  if (only_copy) {
    // The only copy also starts its engine now, so that it listens by the time the page first
    // asks (a copy without the lock waits for the set-up step, which it reaches only as the
    // registered copy); after the display is open, whose round trips take twice as long while the
    // engine's process starts.
    if (engine.begin_supervision()) runtime::spawn(app.executor(), engine::supervise(app, *home));
    start_main_page();
  }
  if (auto built = platform::build_application(*shell, std::move(callbacks)); !built) {
    std::fprintf(stderr, "failed to build the app: %s\n", built.error().c_str());
    engine.stop();
    return start_failed;
  }
  if (!only_copy && !g_application_get_is_remote(G_APPLICATION(shell->application))) start_main_page();
  const int loop_status = platform::run_application(*shell, links);
  main_page_answered = nullptr;
  if (rest_of_set_up != 0) g_source_remove(rest_of_set_up);  // the loop ended before it ran
  // An engine started early by a copy that then handed over to another one (or whose loop ended
  // without the exit steps) stops here; after the exit steps this does nothing.
  engine.stop();
  // The store workers live on to the process's end; what they tell of a change must not reach
  // the runtime once it is gone.
  system_requests::stores::forget_subscribers();
  runtime.stop();
  const int exit_status = requested_exit_status().value_or(status != 0 ? status : loop_status);
  // Blocking work was asked to stop in the exit steps, and the store workers' jobs were answered;
  // a job or a store worker still waiting on the data server must not hold the process (nor a
  // restart) up.
  const bool stores_ended = system_requests::stores::stop_workers(std::chrono::seconds(1));
  if (!runtime.blocking().shut_down(std::chrono::seconds(1)) || !stores_ended) {
    std::fprintf(stderr, "blocking work did not stop in time; ending anyway\n");
    std::fflush(nullptr);
    std::_Exit(exit_status);
  }
  if (requested_exit_status()) return exit_status;
  restart_if_requested();
  return exit_status;
}

}  // namespace app
