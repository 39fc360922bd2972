// The yardstick of the idle and typing benchmarks: a bare WebKitGTK program with the app's web
// settings (its web context, cache model and renderer) and nothing else of the app: one window,
// one web view, one page from a custom scheme.
//
//   bench-bare-page [--window W H] [--minute-clock | --text-box LEFT TOP W H STYLE | --folder DIR [--answer FILE]]
//
// Without a page option the page is static. --minute-clock shows the time in hours and minutes,
// turned as each minute begins, as the demo's clock face does. --text-box shows one focused
// <textarea> of W × H CSS pixels at LEFT, TOP, with STYLE (CSS declarations such as its font and
// padding); for each keydown it writes "key DOWN FRAME": the wall-clock time (milliseconds since
// the epoch) of the keydown and of the task after the frame drawn after it, as the typing
// benchmark notes them in the app. --folder serves the files of DIR (its index.html the page; no
// folder below it), as a benchmark wrote them there. With --answer, the page's "send TEXT" is a
// message to an agent that answers each with the turn in FILE (its members but the id, as JSON),
// done as the app's engine and shell do it: the whole conversation is written again as the
// engine's event and handed to the page's __bareChannel(text, pieces) as the shell hands a batch
// of events to its page (an argument of webkit_web_view_call_async_javascript_function). Once the page has loaded it
// writes "ready X Y", the web view's place on the screen; any other text the page posts to the "bare" handler goes to
// standard output as a line. It runs until it is stopped.

#include "platform/page_context.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char static_page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head><body>"
    "<script>window.webkit.messageHandlers.bare.postMessage('ready');</script></body></html>";

// The time is written into the paragraph's text node, as React writes an element's lone text child:
// WebKitGTK answers a text node's change with its display link (about 20 frames), a new node not.
const char clock_page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head><body><p id='clock'>--:--</p>"
    "<script>function turn() { const now = new Date();"
    " document.getElementById('clock').firstChild.nodeValue ="
    " now.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});"
    " setTimeout(turn, 60000 - (now.getTime() % 60000) + 20); }"
    "turn(); window.webkit.messageHandlers.bare.postMessage('ready');</script></body></html>";

// The key's frame is noted as in the app: in the task after the first animation frame that follows
// the keydown.
const char text_box_page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title><style>"
    "html, body { margin: 0; } textarea { position: absolute; box-sizing: border-box; resize: none; %s }"
    "</style></head><body><textarea style='left: %dpx; top: %dpx; width: %dpx; height: %dpx'></textarea><script>"
    "const box = document.querySelector('textarea'); box.focus();"
    "document.addEventListener('keydown', (event) => {"
    " const down = performance.timeOrigin + performance.now();"
    " requestAnimationFrame(() => { const after = new MessageChannel();"
    "  after.port1.onmessage = () => window.webkit.messageHandlers.bare.postMessage("
    "   'key ' + down.toFixed(3) + ' ' + (performance.timeOrigin + performance.now()).toFixed(3));"
    "  after.port2.postMessage(null); });"
    "}, { capture: true });"
    "window.webkit.messageHandlers.bare.postMessage('ready');</script></body></html>";

std::string page = static_page;
std::filesystem::path folder;  // with --folder: the files served
std::string answer;            // with --answer: the agent's turn, its members but the id
std::string turns;             // the conversation so far: its turns as JSON, comma-separated
int turn_count = 0;
GtkWidget* shown = nullptr;

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

void delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "the page did not take the event: %s\n", error->message);
    g_error_free(error);
  }
}

// The person's message and the agent's answer added, the whole conversation handed to the page.
void converse(const std::string& text) {
  if (!turns.empty()) turns += ',';
  turns += "{\"id\":" + std::to_string(++turn_count) + ",\"from\":\"person\",\"text\":" + json_text(text) + "}";
  turns += ",{\"id\":" + std::to_string(++turn_count) + "," + answer + "}";
  const std::string batch =
      "[[1,{\"event\":\"message\",\"params\":{\"turns\":[" + turns +
      "],\"working\":false,\"waiting\":[],\"earlier\":[],\"agentConnected\":true,\"problem\":null}}]]";
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", batch.c_str());
  g_variant_dict_insert(&arguments, "pieces", "s", "");
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(shown), "__bareChannel(text, pieces);", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, delivered,
                                                 nullptr);
}

const char* type_of(const std::string& name) {
  for (const auto& [end, type] : {std::pair{".html", "text/html"}, std::pair{".css", "text/css"},
                                  std::pair{".js", "text/javascript"}, std::pair{".woff2", "font/woff2"}})
    if (name.ends_with(end)) return type;
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (folder.empty()) {
    GBytes* bytes = g_bytes_new(page.data(), page.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gssize>(page.size()), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  // A file of the folder itself: its name only, no path.
  const std::string name = std::filesystem::path(webkit_uri_scheme_request_get_path(request)).filename().string();
  gchar* contents = nullptr;
  gsize size = 0;
  if (name.empty() || name[0] == '.' || !g_file_get_contents((folder / name).c_str(), &contents, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gssize>(size), type_of(name));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void heard(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  if (std::strcmp(text, "ready") == 0) {
    GtkWidget* window = gtk_widget_get_toplevel(shown);
    gint x = 0, y = 0, inside_x = 0, inside_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    gtk_widget_translate_coordinates(shown, window, 0, 0, &inside_x, &inside_y);
    std::printf("ready %d %d\n", x + inside_x, y + inside_y);
  } else if (!answer.empty() && std::strncmp(text, "send ", 5) == 0) {
    converse(text + 5);
  } else {
    std::printf("%s\n", text);
  }
  std::fflush(stdout);
  g_free(text);
}

bool number(const char* text, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 100'000) return false;
  out = static_cast<int>(value);
  return true;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: bench-bare-page [--window W H] [--minute-clock | --text-box LEFT TOP W H STYLE | --folder DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1100, height = 720;
  for (int at = 1; at < argc; ++at) {
    const std::string option = argv[at];
    if (option == "--window" && at + 2 < argc) {
      if (!number(argv[at + 1], width) || !number(argv[at + 2], height)) return usage();
      at += 2;
    } else if (option == "--folder" && at + 1 < argc) {
      folder = argv[++at];
      if (!std::filesystem::is_regular_file(folder / "index.html")) return usage();
    } else if (option == "--answer" && at + 1 < argc) {
      gchar* contents = nullptr;
      if (!g_file_get_contents(argv[++at], &contents, nullptr, nullptr)) return usage();
      answer = contents;
      g_free(contents);
      while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    } else if (option == "--minute-clock") {
      page = clock_page;
    } else if (option == "--text-box" && at + 5 < argc) {
      int box[4];
      for (int k = 0; k < 4; ++k)
        if (!number(argv[at + 1 + k], box[k])) return usage();
      const std::string style = argv[at + 5];
      if (style.find('<') != std::string::npos) return usage();
      page.resize(sizeof text_box_page + style.size() + 64);
      page.resize(static_cast<std::size_t>(
          std::snprintf(page.data(), page.size(), text_box_page, style.c_str(), box[0], box[1], box[2], box[3])));
      at += 5;
    } else {
      return usage();
    }
  }
  platform::choose_page_renderer();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = platform::new_page_context();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(heard), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  shown = GTK_WIDGET(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
