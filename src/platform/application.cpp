#include "platform/application.hpp"
#include "error_text/error_text.hpp"
#include "login_links/login_links.hpp"
#include "platform/start_marks.hpp"
#include "shipped/shipped.hpp"
#include "unicode/text.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The application's object path on the session bus, as GApplication makes it from the identifier.
std::string object_path(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Another program opens links by calling Open on the application over the session bus, and the
// application makes a GFile of every link on the main thread before the app sees any of them (a
// 20 MB link held the main thread for over a second). So openings are looked at as they arrive, on
// GDBus's own thread, by their sizes alone: links the app would refuse unread are taken out first.
struct OpenGuard {
  std::string path;
};

// The list of links with only the ones to read, or nothing when all are read.
GVariant* links_to_read(GVariant* links) {
  login_links::LeftOut left_out;
  std::vector<GVariant*> kept;
  const gsize count = g_variant_n_children(links);
  for (gsize i = 0; i < count; ++i) {
    GVariant* link = g_variant_get_child_value(links, i);  // points into the message: not copied
    if (login_links::keep_link(g_variant_get_size(link) - 1, kept.size(), left_out))
      kept.push_back(link);
    else
      g_variant_unref(link);
  }
  login_links::report_left_out(left_out);
  GVariant* read = nullptr;
  if (kept.size() != count) read = g_variant_new_array(G_VARIANT_TYPE_STRING, kept.data(), kept.size());
  for (GVariant* link : kept) g_variant_unref(link);
  return read;
}

GDBusMessage* guard_openings(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!member || !path || !body || std::strcmp(member, "Open") != 0 || static_cast<OpenGuard*>(data)->path != path)
    return message;
  // org.freedesktop.Application: (links, platform data); org.gtk.Application: (links, hint, platform data).
  if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(asa{sv})")) &&
      !g_variant_is_of_type(body, G_VARIANT_TYPE("(assa{sv})")))
    return message;
  GVariant* links = g_variant_get_child_value(body, 0);
  GVariant* read = links_to_read(links);
  g_variant_unref(links);
  if (!read) return message;
  const gsize count = g_variant_n_children(body);
  std::vector<GVariant*> members{g_variant_ref_sink(read)};
  for (gsize i = 1; i < count; ++i) members.push_back(g_variant_get_child_value(body, i));
  GVariant* guarded = g_variant_new_tuple(members.data(), members.size());
  for (GVariant* member_value : members) g_variant_unref(member_value);
  GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
  if (!copy) {
    g_variant_unref(g_variant_ref_sink(guarded));
    g_object_unref(message);
    return nullptr;  // refused whole rather than read
  }
  g_dbus_message_set_body(copy, guarded);
  g_object_unref(message);
  return copy;
}

void guard_openings_on(GDBusConnection* bus, const std::string& id) {
  // Lives as long as the process, as the bus connection does.
  g_dbus_connection_add_filter(bus, guard_openings, new OpenGuard{object_path(id)}, nullptr);
}

void on_shutdown(GApplication*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->callbacks.exiting) running->callbacks.exiting();
}

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  if (running->callbacks.menu_item) running->callbacks.menu_item(g_action_get_name(G_ACTION(action)));
}

// The app menu is exported on the bus and kept in the main window's header bar: no window draws
// the application's menubar as a row of its own (a sign-in window would show a lone "Tovra" menu).
void on_window_added(GtkApplication*, GtkWindow* window, gpointer) {
  if (GTK_IS_APPLICATION_WINDOW(window)) gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
}

void on_startup(GApplication* application, gpointer) {
  const char* close_keys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.close-window", close_keys);
}

// The windows' own icon (_NET_WM_ICON) is the desktop entry's, from the icon theme, which is also
// told where this copy's icon lies (an install's prefix, or the source tree, whose icons are not in
// a theme's folders: GTK finds them by name but gives a window none, so the pictures are set).
// The pictures are the drawn PNGs, scaled for the sizes between: a lookup by name through the
// theme would draw the scalable SVG and load the SVG library (some 7 MB resident) at every start.
void use_app_icon(const std::string& id) {
  if (!gdk_screen_get_default()) return;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gtk_icon_theme_append_search_path(theme, shipped::theme_icons().c_str());
  GList* pictures = nullptr;
  for (int drawn : {32, 128}) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(shipped::app_picture(id, drawn).c_str(), nullptr);
    if (!picture) continue;
    if (GdkPixbuf* half = gdk_pixbuf_scale_simple(picture, drawn / 2, drawn / 2, GDK_INTERP_BILINEAR))
      pictures = g_list_append(pictures, half);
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
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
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
  g_signal_connect(shell.application, "window-added", G_CALLBACK(on_window_added), nullptr);

  // "quit" also lets the desktop's own quit (its launcher menu, `gapplication action`) reach the exit steps.
  for (const char* name : {"close-window", "quit"}) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_action), running);
    g_action_map_add_action(G_ACTION_MAP(shell.application), G_ACTION(action));
    g_object_unref(action);
  }
  g_signal_connect(shell.application, "startup", G_CALLBACK(on_startup), nullptr);

  GError* error = nullptr;
  // The filter is in place before the application is on the bus, so no opening comes in unlooked at.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) guard_openings_on(bus, id);  // the reference is kept, as the application keeps the bus
  if (!g_application_register(G_APPLICATION(shell.application), nullptr, &error)) {
    std::string text = error_text::take(error, "the application could not be registered");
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
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(application, static_cast<int>(args.size()), argv.data());
  // Once the loop has ended nothing would hear another signal: a second one ends the process at
  // once, wherever the exit's last steps are.
  for (guint id : handled) g_source_remove(id);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
  return status;
}

std::optional<std::string> registered_copy(const std::string& identifier) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;  // no owner (or no bus): no copy is registered
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::optional<std::string> copy = owner ? std::optional<std::string>(owner) : std::nullopt;
  g_variant_unref(reply);
  return copy;
}

namespace {

// What a second launch of a GApplication tells the first: where it was started, and the token
// that lets the first copy's window take the focus.
GVariant* launch_platform_data() {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  if (char* cwd = g_get_current_dir()) {
    g_variant_builder_add(&data, "{sv}", "cwd", g_variant_new_bytestring(cwd));
    g_free(cwd);
  }
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  // GVariant's strings must be UTF-8; an environment variable ends at its first NUL anyway.
  const bool startup_valid = startup && unicode::valid_utf8(startup);
  if (startup_valid) g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!token || !unicode::valid_utf8(token)) token = startup_valid ? startup : nullptr;
  if (token) g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token));
  return g_variant_builder_end(&data);
}

}  // namespace

std::expected<void, HandOverFailure> hand_over(const std::string& identifier, const std::string& copy,
                                               const std::vector<std::string>& links) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::unexpected(HandOverFailure{"there is no session bus"});
  GVariant* args = nullptr;
  if (links.empty()) {
    args = g_variant_new("(@a{sv})", launch_platform_data());
  } else {
    // The links as a second launch's command line gives them (each through a GFile, as GApplication does).
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& link : links) {
      GFile* file = g_file_new_for_commandline_arg(link.c_str());
      char* uri = g_file_get_uri(file);
      g_variant_builder_add(&uris, "s", uri ? uri : link.c_str());
      g_free(uri);
      g_object_unref(file);
    }
    args = g_variant_new("(as&s@a{sv})", &uris, "", launch_platform_data());
  }
  GError* error = nullptr;
  // Sent to the copy itself, not to the name: a copy that has gone cannot pass it on to its successor
  // unread. Its answer comes once its main loop has taken the opening.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, copy.c_str(), object_path(identifier).c_str(), "org.gtk.Application", links.empty() ? "Activate" : "Open",
      args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(copy_answer_wait.count()), nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  HandOverFailure failure{error_text::of(error, "the running copy did not answer")};
  // Gone before it answered: the name had no owner any more, or its owner left the bus unanswered.
  failure.gone = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD));
  failure.unanswered = error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT));
  g_clear_error(&error);
  return std::unexpected(std::move(failure));
}

std::optional<long> process_of(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<long>(pid);
}

void show_copy_not_answering(const std::string& title, const shell_texts::NotAnswering& texts) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             texts.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.close.c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void quit_application(Shell& shell) {
  if (shell.application) g_application_quit(G_APPLICATION(shell.application));
}

}  // namespace platform
