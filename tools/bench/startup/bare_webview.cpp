// The yardstick for the shell's start: a bare WebKitGTK program with one window whose web view
// loads one page from a custom scheme.
//
// With no option the page posts one script message. When it arrives, prints one line
// "main load message": when main() began, when the page started loading and when the message
// arrived (milliseconds since the epoch), and keeps running until it is stopped.
// With --minute-clock the page also shows the time in hours and minutes, turned as each minute
// begins, as the demo's clock face does: the idle benchmark's like-for-like yardstick.
// With --page-script BYTES the page is served as the app's is: a document that links a module
// script of BYTES bytes (functions the page defines and never calls, as a bundle holds) that
// writes the page's text; the web context has the app's settings (an ephemeral data manager, the
// memory-pressure check every 120 s, the document-viewer cache model). It prints
// "shown <ms>" when its script has drawn the text (the frame after it), and "key <ms>" in the frame
// after the first key press its handler took (milliseconds since the epoch).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const char plain_page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head><body>"
    "<script>window.webkit.messageHandlers.bare.postMessage(1);</script></body></html>";

// The time is written into the paragraph's text node, as React writes an element's lone text child:
// WebKitGTK answers a text node's change with its display link (about 20 frames), a new node not.
const char clock_page[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head><body><p id='clock'>--:--</p>"
    "<script>function turn() { const now = new Date();"
    " document.getElementById('clock').firstChild.nodeValue ="
    " now.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});"
    " setTimeout(turn, 60000 - (now.getTime() % 60000) + 20); }"
    "turn(); window.webkit.messageHandlers.bare.postMessage(1);</script></body></html>";

const char scripted_page[] =
    "<!doctype html><html lang='en'><head><meta charset='utf-8'><title>bare</title>"
    "<script type='module' src='/page.js'></script></head><body><main id='text'></main></body></html>";

// What the page script does once its functions are defined: the text, the marks it posts.
const char script_tail[] =
    "\nconst main = document.getElementById('text');\n"
    "const heading = document.createElement('h1'); heading.textContent = 'Today';\n"
    "const line = document.createElement('p');\n"
    "line.textContent = 'A bare page: one script of the same size as the app\\'s, and this text.';\n"
    "main.append(heading, line);\n"
    "const post = (kind) => requestAnimationFrame(() => setTimeout(() =>\n"
    "  window.webkit.messageHandlers.bare.postMessage(kind + ' ' + (performance.timeOrigin + performance.now()))));\n"
    "post('shown');\n"
    "addEventListener('keydown', () => post('key'), { once: true, capture: true });\n";

const char* page = plain_page;
std::string script;

// Functions as a bundle holds them: defined, parsed, mostly never called.
std::string script_of(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + sizeof script_tail);
  for (std::size_t n = 0; out.size() + sizeof script_tail < bytes; ++n)
    out += "function f" + std::to_string(n) + "(a, b) { const c = a * " + std::to_string(n % 97) +
           " + (b ? b.length : 0); return c > 10 ? [c, String(c)] : { c, a, b }; }\n";
  out += script_tail;
  return out;
}

void finish(WebKitURISchemeRequest* request, const char* data, gssize size, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, type);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strcmp(path, "/page.js") == 0)
    finish(request, script.data(), static_cast<gssize>(script.size()), "text/javascript");
  else
    finish(request, page, static_cast<gssize>(std::strlen(page)), "text/html");
}

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double main_ms = 0;
double load_ms = 0;

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && load_ms == 0) load_ms = now_ms();
}

void heard(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (page == scripted_page) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    g_free(text);
  } else {
    std::printf("%.3f %.3f %.3f\n", main_ms, load_ms, now_ms());
  }
  std::fflush(stdout);
}

WebKitWebContext* new_context() {
  if (page != scripted_page) return webkit_web_context_new_ephemeral();
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 120);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  main_ms = now_ms();
  if (argc > 1 && std::strcmp(argv[1], "--minute-clock") == 0) page = clock_page;
  if (argc > 2 && std::strcmp(argv[1], "--page-script") == 0) {
    page = scripted_page;
    script = script_of(static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)));
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = new_context();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  if (page == scripted_page) {
    // As the app's scheme is: module scripts load from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(heard), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
