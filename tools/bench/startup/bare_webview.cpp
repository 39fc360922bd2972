// The yardstick for the shell's start: a bare WebKitGTK program with one window whose web view
// loads one page from a custom scheme.
//
// Usage: bench-startup-bare --page-script BYTES. The page is served as the app's is: a document that
// links a module script of BYTES bytes (functions the page defines and never calls, as a bundle
// holds) that writes the page's text; the web context is the app's own (platform/page_context.hpp).
// It prints "shown <ms>" when its script has drawn the text (the frame after it), and "key <ms>" in
// the frame after the first key press its handler took (milliseconds since the epoch).

#include "platform/page_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
    finish(request, scripted_page, static_cast<gssize>(std::strlen(scripted_page)), "text/html");
}

// Each mark the page posts, a line as it came.
void heard(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  g_free(text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--page-script") != 0) {
    std::fprintf(stderr, "usage: bench-startup-bare --page-script BYTES\n");
    return 2;
  }
  script = script_of(static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)));
  platform::choose_page_renderer();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = platform::new_page_context();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  // As the app's scheme is: module scripts load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(heard), nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
