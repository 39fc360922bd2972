#include "platform/frame_scripts.hpp"

#include "json_bounds/json_bounds.hpp"

#include "web_page_scripts/rules.hpp"

#include <nlohmann/json.hpp>

namespace platform {

namespace {

namespace scripts = web_page_scripts;

struct Handlers {
  WebKitWebView* view;  // cleared when the web view goes
  AllowedOrigins allowed;
  scripts::Actions actions;
};

// This WebKitGTK hands the message as a JavaScript result that wraps the value.
nlohmann::json read_message(WebKitJavascriptResult* result) {
  gchar* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
  // Sent by an outside page: read within the usual bounds; anything unreadable is no message.
  auto message = text ? json_bounds::read(text) : std::expected<nlohmann::json, std::string>();
  g_free(text);
  return message ? std::move(*message) : nlohmann::json();
}

void on_full_speed(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer data) {
  auto* handlers = static_cast<Handlers*>(data);
  scripts::on_full_speed(read_message(value), handlers->allowed(), handlers->actions);
}

void on_pass_key(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer data) {
  auto* handlers = static_cast<Handlers*>(data);
  scripts::on_pass_key(read_message(value), handlers->allowed(), handlers->actions);
}

void free_handlers(gpointer data, GClosure*) {
  auto* handlers = static_cast<Handlers*>(data);
  if (handlers->view)
    g_object_remove_weak_pointer(G_OBJECT(handlers->view), reinterpret_cast<gpointer*>(&handlers->view));
  delete handlers;
}

void add_script(WebKitUserContentManager* content, std::string_view source, const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The key goes to the app's main frame as an argument of the dispatch script.
void pass_key(WebKitWebView* view, const scripts::PressedKey& key) {
  if (!view) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "key", "s", scripts::pressed_json(key).c_str());
  const std::string body(scripts::key_dispatch_script());
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_dict_end(&arguments), scripts::world,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void serve_allowed_pages(WebKitWebView* view, AllowedOrigins allowed) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // One shared getter for both handlers; each handler holds its own closure data.
  auto shared = std::make_shared<AllowedOrigins>(std::move(allowed));
  const auto make = [&](void (*callback)(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer),
                        const char* name) {
    auto* handlers = new Handlers{view, [shared] { return (*shared)(); }, {}};
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&handlers->view));
    // No API here runs a script in a chosen frame, so the full-speed nudge has nothing to do.
    handlers->actions.run_at_full_speed = [] {};
    handlers->actions.pass_key = [handlers](const scripts::PressedKey& key) { pass_key(handlers->view, key); };
    webkit_user_content_manager_register_script_message_handler_in_world(content, name, scripts::world);
    g_signal_connect_data(content, (std::string("script-message-received::") + name).c_str(), G_CALLBACK(callback),
                          handlers, free_handlers, GConnectFlags(0));
  };
  make(on_full_speed, scripts::full_speed_handler);
  make(on_pass_key, scripts::pass_key_handler);
  add_script(content, scripts::full_speed_script(), scripts::world);
  add_script(content, scripts::key_script(), scripts::world);
  add_script(content, scripts::page_watch_script(), nullptr);
}

}  // namespace platform
