#include "platform/application.hpp"
#include "platform/start_marks.hpp"
#include "shipped/shipped.hpp"

#include <glib-unix.h>

#include <csignal>

namespace platform {

namespace {

struct Running {
  AppCallbacks callbacks;
  bool ready = false;
};

void on_activate(GApplication*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (!running->ready) {
    running->ready = true;
    if (running->callbacks.first_ready) running->callbacks.first_ready();
  } else if (running->callbacks.activated_again) {
    running->callbacks.activated_again();
  }
}

// An opening of app links starts the app like an activation when it is the first event.
void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (!running->ready) {
    running->ready = true;
    if (running->callbacks.first_ready) running->callbacks.first_ready();
  }
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  if (running->callbacks.opened) running->callbacks.opened(urls);
}

void on_shutdown(GApplication*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->callbacks.exiting) running->callbacks.exiting();
}

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->callbacks.menu_item) running->callbacks.menu_item(g_action_get_name(G_ACTION(action)));
}

void on_startup(GApplication* application, gpointer) {
  const char* close_keys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.close-window", close_keys);
}

// The windows' own icon (_NET_WM_ICON) is the desktop entry's, from the icon theme, which is also
// told where this copy's icon lies (an install's prefix, or the source tree, whose icons are not in
// a theme's folders: GTK finds them by name but gives a window none, so the pictures are set).
void use_app_icon(const std::string& id) {
  if (!gdk_screen_get_default()) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gtk_icon_theme_append_search_path(theme, shipped::theme_icons().c_str());
  GList* pictures = nullptr;
  for (int size : {16, 32, 64, 128}) {
    if (GdkPixbuf* picture = gtk_icon_theme_load_icon(theme, id.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr))
      pictures = g_list_append(pictures, picture);
  }
  if (pictures) gtk_window_set_default_icon_list(pictures);
  g_list_free_full(pictures, g_object_unref);
}

gboolean on_signal(gpointer data) {
  g_application_quit(G_APPLICATION(data));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void connect_session_bus_early() {
  // The bus connection is a process-wide singleton: the one made here is the one the
  // application registers on; the reference taken is kept for the life of the process.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* result, gpointer) { (void)g_bus_get_finish(result, nullptr); }, nullptr);
}

std::expected<void, std::string> build_application(Shell& shell, AppCallbacks callbacks) {
  const std::string& id = shell.context.identity.identifier;
  if (!g_application_id_is_valid(id.c_str())) return std::unexpected("the app identifier " + id + " is not valid");
  use_app_icon(id);
  shell.application = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  auto* running = new Running{std::move(callbacks)};  // lives as long as the process
  g_signal_connect(shell.application, "activate", G_CALLBACK(on_activate), running);
  g_signal_connect(shell.application, "shutdown", G_CALLBACK(on_shutdown), running);
  g_signal_connect(shell.application, "open", G_CALLBACK(on_open), running);

  // "quit" also lets the desktop's own quit (its launcher menu, `gapplication action`) reach the exit steps.
  for (const char* name : {"close-window", "quit"}) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_action), running);
    g_action_map_add_action(G_ACTION_MAP(shell.application), G_ACTION(action));
    g_object_unref(action);
  }
  g_signal_connect(shell.application, "startup", G_CALLBACK(on_startup), nullptr);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell.application), nullptr, &error)) {
    std::string text = error ? error->message : "the application could not be registered";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  mark_start(StartMark::registered);
  return {};
}

int run_application(Shell& shell, const std::vector<std::string>& links) {
  GApplication* application = G_APPLICATION(shell.application);
  std::vector<guint> handled;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) handled.push_back(g_unix_signal_add(signal, on_signal, application));
  // A second copy hands over to the first (which shows its window) and ends here.
  // Only the links go on: the application would take the shell's own options for files.
  std::vector<std::string> args{"tovra-desktop"};
  args.insert(args.end(), links.begin(), links.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(application, static_cast<int>(args.size()), argv.data());
  // Once the loop has ended nothing would hear another signal: a second one ends the process at
  // once, wherever the exit's last steps are.
  for (guint id : handled) g_source_remove(id);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
  return status;
}

void forward_links(const std::string& identifier, const std::vector<std::string>& links) {
  if (links.empty() || !g_application_id_is_valid(identifier.c_str())) return;
  GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  if (g_application_register(application, nullptr, nullptr) && g_application_get_is_remote(application)) {
    std::vector<GFile*> files;
    for (const auto& link : links) files.push_back(g_file_new_for_uri(link.c_str()));
    g_application_open(application, files.data(), static_cast<gint>(files.size()), "");
    for (GFile* file : files) g_object_unref(file);
    // The opening is a message on the bus: send it before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_object_unref(application);
}

void quit_application(Shell& shell) {
  if (shell.application) g_application_quit(G_APPLICATION(shell.application));
}

}  // namespace platform
