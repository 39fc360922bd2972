/*
 * Opens, finds, raises and closes sign-in windows by label, and reads the cookies their pages have
 * set. Each method posts its work to the main thread, where the Shell and its GTK windows may be
 * used, and reports through a callback instead of a return value. Nothing is kept here between
 * calls: the label is looked up in the Shell each time, so a window closed in the meantime is
 * simply not found.
 */
#include "platform/sign_in_windows.hpp"

#include "bounds/bounds.hpp"
#include "platform/shell.hpp"
#include "platform/windows.hpp"

#include <libsoup/soup.h>

#include <memory>

namespace platform {

namespace {

// A sign-in page's size where the screen has room for it.
constexpr bounds::Size sign_in_size{520, 760};

// Returning FALSE leaves the decision to WebKit's default; TRUE says it was settled here.
// Navigations whose address is missing or fails may_show are ignored, so the view stays on its
// present page.
gboolean on_sign_in_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && sign_in::may_show(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null when the label has no window or the window's direct child is not a web view, so callers
// need one check.
WebKitWebView* view_of(Shell& shell, const std::string& label) {
  GtkWidget* window = shell.window(label);
  GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

}  // namespace

void DesktopSignInWindows::open(const std::string& label, const std::string& title, const std::string& url,
                                std::function<void(bool)> done) {
  // The arguments are captured by value, so the work does not depend on the caller's strings still
  // being there.
  app_.on_main([app = app_, label, title, url, done = std::move(done)] {
    Shell& shell = app.state<Shell>();
    // A label already in use is refused and its window left as it is.
    if (!shell.application || shell.window(label)) return done(false);
    // A context of its own: an ephemeral view on the app's context would share its cookies.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, std::string(sign_in::user_agent).c_str());
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);  // the web view holds it, and it goes with the window
    // Connected before the load below, so the first address passes the same check as later ones.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_sign_in_decide_policy), nullptr);

    GtkWidget* window = gtk_application_window_new(shell.application);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    // As the main window's first size: smaller where it would not fit the work area with its bars.
    bounds::Size size = sign_in_size;
    // Without a known work area the preferred 520 × 760 stands.
    if (const auto area = first_work_area(window))
      size = bounds::first_size(sign_in_size, {}, {0, title_bar_height(window)},
                                {area->x, area->y, area->width, area->height});
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(size.width), static_cast<int>(size.height));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // The container takes over the view's floating reference, so destroying the window releases
    // the view.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    list_window(shell, label, window);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    done(true);
  });
}

void DesktopSignInWindows::exists(const std::string& label, std::function<void(bool)> done) {
  app_.on_main([app = app_, label, done = std::move(done)] { done(app.state<Shell>().window(label) != nullptr); });
}

void DesktopSignInWindows::focus(const std::string& label) {
  app_.on_main([app = app_, label] {
    // An unknown label does nothing, and the caller is not told.
    if (GtkWidget* window = app.state<Shell>().window(label)) gtk_window_present(GTK_WINDOW(window));
  });
}

void DesktopSignInWindows::close(const std::string& label, std::function<void(bool)> done) {
  app_.on_main([app = app_, label, done = std::move(done)] {
    // A window already gone counts as closed, so done gets true either way.
    if (GtkWidget* window = app.state<Shell>().window(label)) gtk_widget_destroy(window);
    done(true);
  });
}

void DesktopSignInWindows::cookies(const std::string& label,
                                   std::function<void(std::optional<std::vector<sign_in::Cookie>>)> done) {
  using Done = std::function<void(std::optional<std::vector<sign_in::Cookie>>)>;
  // Mutable, so that done can be moved out into the heap copy that outlives this lambda until the
  // cookies arrive.
  app_.on_main([app = app_, label, done = std::move(done)]() mutable {
    WebKitWebView* view = view_of(app.state<Shell>(), label);
    if (!view) return done(std::nullopt);
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the heap copy made for this call, so it is freed on the error path as well.
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GError* error = nullptr;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          // A failed read gives no list at all, which callers can tell from an empty one.
          if (error) {
            g_error_free(error);
            return (*done)(std::nullopt);
          }
          std::vector<sign_in::Cookie> cookies;
          for (GList* item = list; item; item = item->next) {
            auto* cookie = static_cast<SoupCookie*>(item->data);
            const char* domain = soup_cookie_get_domain(cookie);
            // A missing name or value becomes an empty string, while a missing domain stays
            // absent.
            cookies.push_back({soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "",
                               soup_cookie_get_value(cookie) ? soup_cookie_get_value(cookie) : "",
                               domain ? std::optional<std::string>(domain) : std::nullopt,
                               static_cast<bool>(soup_cookie_get_secure(cookie))});
          }
          // The list and its cookies belong to this callback; their strings were copied above, so
          // they can go before done runs.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*done)(std::move(cookies));
        },
        new Done(std::move(done)));
  });
}

}  // namespace platform
