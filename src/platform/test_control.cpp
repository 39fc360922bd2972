/*
 * Answers requests that arrive as lines of JSON on a Unix socket, each with one line of JSON, so
 * that tests can look into the running program and drive it. A connection works in turns:
 * read_next waits for a line, line_read parses it, handle acts on it, and the next read starts
 * after the reply is sent. Requests run on the main loop, where GTK and WebKit calls belong;
 * scripts and holds finish in later callbacks, which then send the reply and start the next read
 * themselves. One shared Control gathers what signal handlers and the ticker see from the time the
 * socket is served, and requests read it back.
 */
#include "platform/test_control.hpp"

#include "error_text/error_text.hpp"
#include "page/commands.hpp"
#include "page/subscriptions.hpp"
#include "platform/appearance.hpp"
#include "platform/application.hpp"
#include "platform/confirm_dialog.hpp"
#include "platform/key_press.hpp"
#include "platform/scheme.hpp"
#include "platform/shell.hpp"
#include "platform/start_marks.hpp"
#include "platform/windows.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace platform {

using nlohmann::json;

namespace {

// Shared by the connections, the signal handlers and the ticker. They all run on the main loop, so
// nothing here is locked.
struct Control {
  core::Handle app;
  std::vector<std::string> main_visibility;  // "created hidden", "shown", "hidden", ...
  // Null until the first draw; on_first_draw takes that null as its sign that nothing is recorded
  // yet.
  json first_frame = nullptr;                // the main window's colours when it first drew
  json first_frame_at_ms = nullptr;          // and when, in ms of the wall clock
  // Ticks every 5 ms from the first "stalls" ask (or from the start, with TOVRA_TEST_STALLS set):
  // the longest wait past a tick since the last ask, and the most processor time the main thread
  // spent between two ticks, which tells its own work from a busy machine's delays.
  guint ticker = 0;
  // Both are in microseconds but from different clocks: last_tick from the monotonic clock,
  // last_busy from the main thread's processor time. They must be set before a ticker's first
  // tick, or that tick would measure from zero.
  gint64 last_tick = 0, last_busy = 0;
  gint64 longest_gap = 0, longest_busy = 0;
  // How often GTK's dark preference changed: each change reloads its theme in every window.
  int theme_changes = 0;
};

// Gives "#rrggbb" and drops the alpha, so a transparent colour looks the same as an opaque one. A
// channel of 0.5 becomes 127.5, rounds to 128 and prints as 80.
std::string hex_of(const GdkRGBA& color) {
  char text[16];
  auto channel = [](double value) { return static_cast<unsigned>(std::lround(value * 255)); };
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(color.red), channel(color.green), channel(color.blue));
  return text;
}

// What the window paints under the page, what its web view paints before the page does, and the
// dark preference the page's prefers-color-scheme follows.
json colours_of(GtkWidget* window) {
  // GTK allocates this colour for the caller, so it is freed below, after its text has been made.
  GdkRGBA* background = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(window),
                        gtk_style_context_get_state(gtk_widget_get_style_context(window)), "background-color",
                        &background, nullptr);
  // Starts as all zeros, so a window without a web view reports "#000000" as its view colour.
  GdkRGBA view{};
  if (WebKitWebView* web_view = web_view_of(window)) webkit_web_view_get_background_color(web_view, &view);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  json out = {{"window", background ? hex_of(*background) : ""}, {"view", hex_of(view)}, {"prefers_dark", bool(dark)}};
  if (background) gdk_rgba_free(background);
  return out;
}

// Processor time of the calling thread, in microseconds: 2 s and 345,678,901 ns give 2,345,678. It
// has to be called on the main thread to measure that thread, which holds for tick, handle and
// serve_test_control.
gint64 thread_time_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return gint64{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

// Keeps the two maxima apart: a long gap with little processor time means the thread was waiting
// or not scheduled, while a long gap with as much processor time means its own work held up the
// loop.
gboolean tick(gpointer data) {
  auto* control = static_cast<Control*>(data);
  const gint64 now = g_get_monotonic_time(), busy = thread_time_us();
  control->longest_gap = std::max(control->longest_gap, now - control->last_tick);
  control->longest_busy = std::max(control->longest_busy, busy - control->last_busy);
  control->last_tick = now;
  control->last_busy = busy;
  return G_SOURCE_CONTINUE;
}

// Owns a reference to the socket and to the input stream; the output stream belongs to the socket
// and is borrowed. It lives from on_incoming until a read yields no line, so a deferred reply can
// still use it: no read is pending meanwhile that could close it.
struct Connection {
  std::shared_ptr<Control> control;
  GSocketConnection* socket;
  GDataInputStream* input;
  GOutputStream* output;
};

void read_next(Connection* connection);

// Writes synchronously, so the main thread waits until the whole line is handed over; a failed
// write is ignored, and a client that has gone shows up at the next read.
void send(Connection* connection, const json& reply) {
  // Without indentation JSON escapes line breaks inside strings, so the newline added here is the
  // only one and marks the end of the reply. Invalid UTF-8 is replaced, where the default handler
  // would throw.
  const std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  g_output_stream_write_all(connection->output, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// The pointer is dead afterwards, so the caller must return without starting another read. The
// output stream is not unreferenced, as it goes with the socket.
void close_connection(Connection* connection) {
  g_io_stream_close(G_IO_STREAM(connection->socket), nullptr, nullptr);
  g_object_unref(connection->input);
  g_object_unref(connection->socket);
  delete connection;
}

json fail(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

// The question dialog as a person meets it: its title, what it stands over, its buttons from
// start to end, the suggested one and the default one; null when none is shown.
json question_shown(const Shell& shell) {
  GtkWidget* dialog = confirm_dialog::current_dialog();
  if (!dialog) return nullptr;
  // Also used for the default widget, which may be null; that, and a widget that is no button,
  // gives an empty label.
  const auto label = [](GtkWidget* widget) -> std::string {
    const char* text = widget && GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
    return text ? text : "";
  };
  json buttons = json::array();
  std::string suggested;
  // The buttons' own box, as a person sees them laid out; GTK 3 offers no other way to it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* buttons_box = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  GList* children = gtk_container_get_children(GTK_CONTAINER(buttons_box));
  // The list follows the container's order of children, so each button's x is sent along to show
  // where it really stands.
  for (GList* item = children; item; item = item->next) {
    auto* button = GTK_WIDGET(item->data);
    GtkAllocation place;
    gtk_widget_get_allocation(button, &place);
    buttons.push_back({{"label", label(button)}, {"x", place.x}});
    if (gtk_style_context_has_class(gtk_widget_get_style_context(button), GTK_STYLE_CLASS_SUGGESTED_ACTION))
      suggested = label(button);
  }
  // Frees the list alone; the buttons still belong to their box.
  g_list_free(children);
  // With no parent, or one that is not among the shell's windows, "over" stays empty.
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  std::string over;
  for (const auto& [name, window] : shell.windows)
    if (parent && GTK_WIDGET(parent) == window) over = name;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  // g_object_get returns copies of string properties, so both are moved into std::string and then
  // freed; null becomes empty.
  gchar* asking = nullptr;
  gchar* detail = nullptr;
  g_object_get(dialog, "text", &asking, "secondary-text", &detail, nullptr);
  const std::string asked = asking ? asking : "";
  const std::string detailed = detail ? detail : "";
  g_free(asking);
  g_free(detail);
  return {{"title", title ? title : ""},
          {"asking", asked},
          {"detail", detailed},
          {"over", over},
          {"modal", static_cast<bool>(gtk_window_get_modal(GTK_WINDOW(dialog)))},
          {"buttons", buttons},
          {"suggested", suggested},
          {"default", label(gtk_window_get_default_widget(GTK_WINDOW(dialog)))},
          {"background", colours_of(dialog)["window"]}};
}

struct Pending {
  Connection* connection;
};

// What a hold needs once handle has returned. The idle source owns it and deletes it when the
// source is removed; the connection is borrowed.
struct Held {
  Connection* connection;
  std::string until;
};

gboolean hold_main_thread(gpointer data);

// Ends an "eval" request: handle returned false for it, so both the reply and the next read are
// due here, on failure as well as success.
void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    send(connection, fail(error ? error->message : "the script failed"));
    g_clear_error(&error);
  } else {
    json out = nullptr;
    // Undefined has no JSON form, so a script that returns nothing answers with a null value.
    if (!jsc_value_is_undefined(value)) {
      gchar* text = jsc_value_to_json(value, 0);
      if (text) out = json::parse(text, nullptr, false);
      g_free(text);
    }
    g_object_unref(value);
    send(connection, json{{"ok", true}, {"value", out}});
  }
  read_next(connection);
}

// Replaces the whole reply, either with the error or with the main resource's status, address and
// headers. Header names are put in lower case, so "Content-Type" is found under "content-type"; of
// a repeated header the last value stays.
void headers_of(WebKitWebView* view, json& reply) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (!response) {
    reply = fail("the page has no response yet");
    return;
  }
  json headers = json::object();
  if (SoupMessageHeaders* list = webkit_uri_response_get_http_headers(response))
    soup_message_headers_foreach(
        list,
        [](const char* name, const char* value, gpointer data) {
          (*static_cast<json*>(data))[g_ascii_strdown(name, -1)] = value;
        },
        &headers);
  reply = json{{"ok", true},
               {"status", webkit_uri_response_get_status_code(response)},
               {"uri", webkit_uri_response_get_uri(response) ? webkit_uri_response_get_uri(response) : ""},
               {"headers", headers}};
}

// Takes GTK's accelerator text: "<Control>r" parses to the key r with the Control modifier. Text
// that does not parse leaves both at zero, and press_key's answer decides the reply.
bool press(GtkWidget* window, const std::string& accelerator) {
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
  return press_key(window, keyval, modifiers);
}

// The type of the main window's focus widget ("WebKitWebView" while the page has the keys).
std::string focus_of(GtkWidget* window) {
  GtkWidget* focus = window ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
  return focus ? G_OBJECT_TYPE_NAME(focus) : "";
}

// Handles one request; false when the reply comes later (and the next read is started then).
bool handle(Connection* connection, const json& request, json& reply) {
  auto& control = *connection->control;
  auto& shell = control.app.state<Shell>();
  // A missing "op" becomes empty and ends at the unknown-op reply; a missing "label" means the
  // main window.
  const std::string op = request.value("op", "");
  const std::string label = request.value("label", "main");
  GtkWidget* window = shell.window(label);
  // Window and view may both be null here, so each op checks the one it needs before using it.
  WebKitWebView* view = shell.views ? shell.views->find(label) : nullptr;

  if (op == "state") {
    json windows = json::object();
    for (const auto& [name, widget] : shell.windows) {
      // A window without a web view is still listed, with an empty address and a zoom of 0.
      WebKitWebView* v = web_view_of(widget);
      const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
      windows[name] = {{"visible", static_cast<bool>(gtk_widget_get_visible(widget))},
                       {"uri", uri ? uri : ""},
                       {"zoom", v ? webkit_web_view_get_zoom_level(v) : 0.0}};
    }
    auto count = control.app.state<page::Subscriptions>().count();
    reply = {{"ok", true},
             {"windows", windows},
             {"main_visibility", control.main_visibility},
             {"regular_policy", shell.regular_policy.load()},
             {"appearance", current_appearance()},
             {"focus", focus_of(shell.window("main"))},
             {"colours", window ? colours_of(window) : json(nullptr)},
             {"first_frame", control.first_frame},
             {"first_frame_at_ms", control.first_frame_at_ms},
             {"subscriptions", count ? json(*count) : json(nullptr)},
             {"page_calls", control.app.state<page::Calls>().held()},
             {"pid", ::getpid()},
             {"question", confirm_dialog::current_dialog() != nullptr},
             {"question_shown", question_shown(shell)},
             {"first_command_ms", first_command_ms()},
             {"first_engine_answer_ms", first_engine_answer_ms()},
             {"asked_paths", asked_paths()},
             {"theme_changes", control.theme_changes}};
    // Adds one "<name>_ms" entry for each start mark. The loop stops at StartMark::count, so
    // start_mark_names needs a name for every value before it, in the same order.
    for (int mark = 0; mark < static_cast<int>(StartMark::count); ++mark)
      reply[std::string(start_mark_names[mark]) + "_ms"] = start_mark_ms(static_cast<StartMark>(mark));
    return true;
  }
  if (op == "hold") {
    const std::string until = request.value("until", "");
    // The comma form used throughout sets the reply first and then returns true, which tells
    // line_read to send it.
    if (until.empty()) return reply = fail("hold needs the file that ends it"), true;
    // The hold runs as a source of its own after handle and line_read have returned. Its high
    // priority puts it ahead of default-priority sources that are ready at the same time.
    g_idle_add_full(G_PRIORITY_HIGH, hold_main_thread, new Held{connection, until},
                    [](gpointer data) { delete static_cast<Held*>(data); });
    return false;
  }
  if (op == "stalls") {
    // Since the last ask, in milliseconds: the main loop's longest lateness past a 5 ms tick, and
    // the most processor time the main thread used between two ticks. The first ask starts them.
    if (!control.ticker) control.ticker = g_timeout_add(5, tick, &control);
    // The gap includes the 5 ms of the tick itself: a longest gap of 42,000 µs gives 42 - 5 = 37
    // ms. On the first ask the gap is 0, and the lower bound turns -5 into 0. Busy time is sent as
    // measured.
    reply = {{"ok", true},
             {"longest_ms", std::max<double>(0, static_cast<double>(control.longest_gap) / 1000.0 - 5.0)},
             {"longest_busy_ms", static_cast<double>(control.longest_busy) / 1000.0}};
    // A new span starts now, so the maxima and the starting points are reset together; otherwise
    // the next tick would count time from before this ask.
    control.longest_gap = control.longest_busy = 0;
    control.last_tick = g_get_monotonic_time();
    control.last_busy = thread_time_us();
    return true;
  }
  if (op == "eval") {
    if (!view) return reply = fail("no web view " + label), true;
    const std::string body = request.value("body", "");
    const std::string world = request.value("world", "");
    // The body is run as the body of an async function, so it must use "return" to give a value
    // and may use "await". A null world name means the page's own script world; a named one shares
    // the page's DOM but not its script variables.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr,
                                                   world.empty() ? nullptr : world.c_str(), nullptr, nullptr, evaluated,
                                                   connection);
    return false;
  }
  // The reply says that loading was asked for, not that it has finished; a test has to watch the
  // page itself for that.
  if (op == "load" || op == "reload") {
    if (!view) return reply = fail("no web view " + label), true;
    if (op == "reload")
      webkit_web_view_reload(view);
    else
      webkit_web_view_load_uri(view, shell.views->page_address(request.value("path", "index.html")).c_str());
    return reply = {{"ok", true}}, true;
  }
  if (op == "headers") {
    if (!view) return reply = fail("no web view " + label), true;
    headers_of(view, reply);
    return true;
  }
  if (op == "question_enter") {
    GtkWidget* dialog = confirm_dialog::current_dialog();
    if (!dialog) return reply = fail("no question is shown"), true;
    // Does what Enter does in the dialog: it activates the default button.
    gtk_window_activate_default(GTK_WINDOW(dialog));
    return reply = {{"ok", true}}, true;
  }
  if (op == "close") {
    if (!window) return reply = fail("no window " + label), true;
    // Asks for the close as the window's close button would, so a delete-event handler may hide
    // the window or keep it open. "destroy_window" passes by that handler.
    gtk_window_close(GTK_WINDOW(window));
    return reply = {{"ok", true}}, true;
  }
  if (op == "key") {
    if (!window) return reply = fail("no window " + label), true;
    return reply = press(window, request.value("accel", "")) ? json{{"ok", true}} : fail("the key cannot be pressed"),
           true;
  }
  if (op == "open_window") {
    const config::WindowConfig* main = shell.context.window("main");
    // Without a label this op would mean "main", which is refused while that window exists, as is
    // any label already in use.
    if (!main || shell.window(label)) return reply = fail("cannot open " + label), true;
    // A copy, so the test window takes all its other settings from the main window while the main
    // one's configuration stays unchanged.
    config::WindowConfig config = *main;
    config.label = label;
    config.page = request.value("path", "index.html");
    GtkWidget* opened = create_window(shell, config, {});
    gtk_widget_show(opened);
    return reply = {{"ok", true}}, true;
  }
  if (op == "destroy_window") {
    if (!window) return reply = fail("no window " + label), true;
    gtk_widget_destroy(window);
    return reply = {{"ok", true}}, true;
  }
  if (op == "bounds") {
    if (!window) return reply = fail("no window " + label), true;
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    reply = {{"ok", true}, {"x", x}, {"y", y}, {"width", width}, {"height", height}};
    // Where the page's own pixels begin on the screen, as the X server has the window now.
    gint left = 0, top = 0, inside_x = 0, inside_y = 0;
    // The view's place is sent only when it can be worked out: an unrealized window has no GDK
    // window to ask for an origin. A reply may therefore lack view_x and view_y.
    if (view && gtk_widget_get_realized(window) &&
        gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &inside_x, &inside_y)) {
      // With the window's origin at (100, 80) and the view at (0, 37) inside it, the page begins
      // at (100, 117).
      gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
      reply["view_x"] = left + inside_x;
      reply["view_y"] = top + inside_y;
    }
    return true;
  }
  if (op == "move" || op == "resize") {
    if (!window) return reply = fail("no window " + label), true;
    // These are requests to the window manager, which may apply them later or differently;
    // "bounds" tells what came of them. Missing values mean position 0, 0 or size 800 by 600.
    if (op == "move")
      gtk_window_move(GTK_WINDOW(window), request.value("x", 0), request.value("y", 0));
    else
      gtk_window_resize(GTK_WINDOW(window), request.value("width", 800), request.value("height", 600));
    return reply = {{"ok", true}}, true;
  }
  if (op == "quit") {
    quit_application(shell);
    return reply = {{"ok", true}}, true;
  }
  reply = fail("unknown op " + op);
  return true;
}

// Holds the main thread (not its loop: nothing else runs meanwhile) until the file exists, at
// most two minutes: what arrives meanwhile waits, as behind one long piece of work. The reply goes
// out once it holds.
gboolean hold_main_thread(gpointer data) {
  auto* held = static_cast<Held*>(data);
  // Sent before the wait begins: afterwards this thread could not answer until the hold is over,
  // and the test needs to know when to send its work.
  send(held->connection, json{{"ok", true}});
  // In microseconds, 120 s being 120,000,000. The loop looks for the file every 5 ms and gives up
  // at this time, so a test that dies cannot hold the program for good.
  const gint64 end = g_get_monotonic_time() + gint64{120} * G_USEC_PER_SEC;
  while (!g_file_test(held->until.c_str(), G_FILE_TEST_EXISTS) && g_get_monotonic_time() < end) g_usleep(5000);
  // Reading resumes only now, so a request sent on this connection during the hold is handled
  // after it.
  read_next(held->connection);
  return G_SOURCE_REMOVE;
}

void line_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  // No line means the client closed its end or the read failed; either way the connection ends
  // here.
  if (!line) {
    close_connection(connection);
    return;
  }
  // With exceptions off, malformed text gives a discarded value, which is no object. It gets the
  // same error reply as a bare number or an array, and the connection stays open.
  json request = json::parse(line, nullptr, false);
  g_free(line);
  json reply;
  if (!request.is_object()) {
    send(connection, fail("not a JSON object"));
  } else if (!handle(connection, request, reply)) {
    return;  // the reply comes later
  } else {
    send(connection, reply);
  }
  read_next(connection);
}

// An input stream allows one pending operation at a time, so this is called once per request,
// after its reply.
void read_next(Connection* connection) {
  g_data_input_stream_read_line_async(connection->input, G_PRIORITY_DEFAULT, nullptr, line_read, connection);
}

// The service drops its reference to the socket after the signal, so the connection takes its own.
// Returning TRUE stops further handlers from seeing the same connection.
gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* control = static_cast<std::shared_ptr<Control>*>(data);
  auto* connection = new Connection{*control, G_SOCKET_CONNECTION(g_object_ref(socket)), nullptr, nullptr};
  connection->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
  connection->output = g_io_stream_get_output_stream(G_IO_STREAM(socket));
  read_next(connection);
  return TRUE;
}

// Runs at every draw but records just the first. It is connected ahead of the window's own
// drawing, and FALSE lets that drawing go on.
gboolean on_first_draw(GtkWidget* window, cairo_t*, gpointer data) {
  auto* control = static_cast<std::shared_ptr<Control>*>(data);
  if ((*control)->first_frame.is_null()) {
    (*control)->first_frame = colours_of(window);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    (*control)->first_frame_at_ms = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
  }
  return FALSE;
}

void count_theme_change(GObject*, GParamSpec*, gpointer data) {
  ++(*static_cast<std::shared_ptr<Control>*>(data))->theme_changes;
}

// One handler serves both signals and reads the window's flag to tell them apart. It is connected
// to run after the default handlers, when the flag has already changed; a main window that is gone
// counts as hidden.
void on_visibility(GtkWidget*, gpointer data) {
  auto* control = static_cast<std::shared_ptr<Control>*>(data);
  GtkWidget* window = (*control)->app.state<Shell>().window("main");
  (*control)->main_visibility.push_back(window && gtk_widget_get_visible(window) ? "shown" : "hidden");
}

}  // namespace

// Call it on the main thread once the main window is made: without that window its visibility
// history and first frame stay empty, though the socket is still served.
void serve_test_control(const core::Handle& app, const std::string& path) {
  // This holder stays for the life of the process, because the signal handlers and the ticker keep
  // plain pointers to it or to the Control inside.
  auto* control = new std::shared_ptr<Control>(std::make_shared<Control>(Control{app, {}}));
  if (GtkWidget* main = app.state<Shell>().window("main")) {
    (*control)->main_visibility.push_back(gtk_widget_get_visible(main) ? "created visible" : "created hidden");
    g_signal_connect_after(main, "show", G_CALLBACK(on_visibility), control);
    g_signal_connect_after(main, "hide", G_CALLBACK(on_visibility), control);
    g_signal_connect(main, "draw", G_CALLBACK(on_first_draw), control);
  }
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(count_theme_change), control);
  ::unlink(path.c_str());
  // The old socket file had to go first, since binding a Unix socket to a path that already exists
  // fails.
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "failed to serve the test control socket: %s\n", error_text::take(error, "").c_str());
  }
  // The listener keeps what it needs of the address, so this reference can go.
  g_object_unref(address);
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), control);
  g_socket_service_start(service);
  // Any non-empty value switches this on, even "0". Ticking from here also catches stalls during
  // the start, which the first "stalls" ask then reports.
  if (const char* from_start = std::getenv("TOVRA_TEST_STALLS"); from_start && *from_start) {
    auto& ticking = **control;
    ticking.last_tick = g_get_monotonic_time();
    ticking.last_busy = thread_time_us();
    ticking.ticker = g_timeout_add(5, tick, &ticking);
  }
}

}  // namespace platform
