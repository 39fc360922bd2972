// The yardstick for the shell's start: a bare WebKitGTK program with one window whose web view
// loads one page from a custom scheme; the page posts one script message. When it arrives, prints
// one line "main load message": when main() began, when the page started loading and when the
// message arrived (milliseconds since the epoch), and keeps running until it is stopped.
// With --minute-clock the page also shows the time in hours and minutes, turned as each minute
// begins, as the demo's clock face does: the idle benchmark's like-for-like yardstick.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

const char* page = plain_page;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gssize size = static_cast<gssize>(std::strlen(page));
  GInputStream* stream = g_memory_input_stream_new_from_data(page, size, nullptr);
  webkit_uri_scheme_request_finish(request, stream, size, "text/html");
  g_object_unref(stream);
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

void heard(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::printf("%.3f %.3f %.3f\n", main_ms, load_ms, now_ms());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  main_ms = now_ms();
  if (argc > 1 && std::strcmp(argv[1], "--minute-clock") == 0) page = clock_page;
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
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
