#include "platform/web_views.hpp"

#include "page/arrivals.hpp"
#include "page/bridge.hpp"
#include "page/commands.hpp"
#include "page/outbox.hpp"
#include "platform/appearance.hpp"
#include "platform/bridge_messages.hpp"
#include "platform/focus_cycle.hpp"
#include "platform/start_marks.hpp"

#include <malloc.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace platform {

using nlohmann::json;
using nlohmann::ordered_json;

struct WebViews::View {
  WebViews* owner;
  std::string label;
  WebKitWebView* web_view;
  WebKitUserContentManager* content;
  std::string token;
  std::uint64_t load = 0;
  WebKitUserScript* bridge = nullptr;  // this load's bridge script
  page::Arrivals arrivals;             // its page's commands, in the order they came
};

struct ViewAccess {
  static void started(WebViews::View& view) { view.owner->started_loading(view); }
  static void committed(WebViews::View& view) { view.owner->committed(view); }
  static bool may_navigate(WebViews::View& view, const std::string& uri) { return view.owner->may_navigate(view, uri); }
  static bool may_show_page(WebViews::View& view, const std::string& uri) {
    return view.owner->may_show_page(view, uri);
  }
  static void received(WebViews::View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
    view.owner->received(view, message, reply);
  }
  static void gone(WebViews::View& view) {
    g_signal_handlers_disconnect_by_data(view.content, &view);
    view.owner->forget(view);
  }
};

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) ViewAccess::started(*static_cast<WebViews::View*>(data));
  // At the start of a load the view still reports the old address; the new one is known here.
  if (event == WEBKIT_LOAD_COMMITTED) ViewAccess::committed(*static_cast<WebViews::View*>(data));
}

// The navigation action carries no frame identity here, so a navigation allowed for frames is
// checked again once its answer shows whether it is the view's own page: refused then, it is never
// read, and no script of it runs.
gboolean on_response(WebKitResponsePolicyDecision* decision, WebViews::View& view) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (ViewAccess::may_show_page(view, uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_view_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return on_response(WEBKIT_RESPONSE_POLICY_DECISION(decision), *static_cast<WebViews::View*>(data));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (ViewAccess::may_navigate(*static_cast<WebViews::View*>(data), uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  ViewAccess::received(*static_cast<WebViews::View*>(data), value, reply);
  return TRUE;
}

void on_view_destroy(GtkWidget*, gpointer data) { ViewAccess::gone(*static_cast<WebViews::View*>(data)); }

void free_view(gpointer data) {
  auto* view = static_cast<WebViews::View*>(data);
  if (view->bridge) webkit_user_script_unref(view->bridge);
  delete view;
}

std::atomic<double> first_answer_ms{0};
std::atomic<double> first_command_at{0};

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

page::Outcome refused(std::string text) { return {false, ordered_json(std::move(text))}; }

}  // namespace

WebViews::WebViews(core::Handle app, const config::AppContext& context, WebKitWebContext* web_context, ViewHooks hooks,
                   page::BatchBounds batches)
    : app_(std::move(app)),
      context_(context),
      web_context_(web_context),
      hooks_(std::move(hooks)),
      outbox_(
          app_,
          [this](const page::Caller& caller, std::string batch, std::function<void()> taken) {
            hand_batch(caller, std::move(batch), std::move(taken));
          },
          batches) {}

std::string WebViews::page_address(std::string_view page) const { return context_.page_root() + std::string(page); }

WebKitWebView* WebViews::create(const std::string& label) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
  auto* view = new View{this, label, web_view, content, {}, 0, nullptr, page::Arrivals(app_)};
  g_object_unref(content);  // the web view holds it
  if (page::gets_bridge(label)) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, page::bridge_handler,
                                                                           page::bridge_world);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + page::bridge_handler).c_str(),
                     G_CALLBACK(on_message), view);
  }
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), view);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_view_decide_policy), view);
  g_signal_connect(web_view, "destroy", G_CALLBACK(on_view_destroy), view);
  keep_tab_in_page(web_view);
  g_object_set_data_full(G_OBJECT(web_view), "tovra-view", view, free_view);
  views_[label] = view;
  {
    std::lock_guard lock(loads_mutex_);
    loads_[label] = 0;
  }
  if (hooks_.ready) hooks_.ready(label, web_view);
  return web_view;
}

WebKitWebView* WebViews::find(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second->web_view;
}

std::vector<std::string> WebViews::labels() const {
  std::vector<std::string> out;
  out.reserve(views_.size());
  for (const auto& [label, view] : views_) out.push_back(label);
  return out;
}

void WebViews::forget(View& view) {
  auto it = views_.find(view.label);
  if (it == views_.end() || it->second != &view) return;
  views_.erase(it);
  {
    std::lock_guard lock(loads_mutex_);
    loads_.erase(view.label);
  }
  if (hooks_.destroyed) hooks_.destroyed(view.label);
}

void WebViews::started_loading(View& view) {
  if (view.label == "main") mark_start(StartMark::load_started);
  {
    std::lock_guard lock(loads_mutex_);
    view.load = ++loads_[view.label];
  }
  if (page::gets_bridge(view.label)) {
    // A fresh token for each load, so nothing from an earlier page is taken for the new one.
    view.token = page::new_token();
    const std::string allowed = context_.scheme + "://*/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const std::string source = page::bridge_script(view.label, view.token);
    WebKitUserScript* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                page::bridge_world, allow_list, nullptr);
    // Only the last load's bridge goes: the scripts for pages in frames stay for the view's life.
    if (view.bridge) {
      webkit_user_content_manager_remove_script(view.content, view.bridge);
      webkit_user_script_unref(view.bridge);
    }
    webkit_user_content_manager_add_script(view.content, script);
    view.bridge = script;
  }
  if (hooks_.load_started) hooks_.load_started(view.label);
}

bool WebViews::may_navigate(View& view, const std::string& uri) {
  return !hooks_.may_navigate || hooks_.may_navigate(view.label, uri);
}

bool WebViews::may_show_page(View& view, const std::string& uri) {
  return !hooks_.may_show_page || hooks_.may_show_page(view.label, uri);
}

void WebViews::committed(View& view) {
  if (!hooks_.way_back) return;
  const char* uri = webkit_web_view_get_uri(view.web_view);
  auto back = hooks_.way_back(view.label, uri ? uri : "");
  if (back) webkit_web_view_load_uri(view.web_view, back->c_str());
}

bool WebViews::showing(const page::Caller& caller) const {
  std::lock_guard lock(loads_mutex_);
  auto it = loads_.find(caller.label);
  return it != loads_.end() && it->second == caller.load;
}

namespace {

// Past this many bytes, a text handed to a page gives back its heap once it is gone.
constexpr std::size_t large_text_bytes = std::size_t{1} << 20;

// A delivery's key: a letter and a number. Written into a buffer, as g++ 12 at -O3 takes
// `"c" + std::to_string(n)` for an overlapping copy and warns.
std::string numbered(char letter, std::uint64_t number) {
  char text[24] = {letter};
  char* end = std::to_chars(text + 1, text + sizeof text, number).ptr;
  return std::string(text, static_cast<std::size_t>(end - text));
}

// Calls its work when the last holder lets go: when the page has run the delivery, or when the
// delivery is dropped unrun.
struct WhenDone {
  std::function<void()> work;
  ~WhenDone() {
    if (work) work();
  }
};

// A string value of the text's bytes [at, end), copied once; the text is UTF-8 and cut between
// characters.
GVariant* string_value(const std::string& text, std::size_t at, std::size_t end) {
  auto* copy = static_cast<char*>(g_malloc(end - at + 1));
  std::memcpy(copy, text.data() + at, end - at);
  copy[end - at] = '\0';
  return g_variant_new_take_string(copy);
}

void delivered(GObject* view, GAsyncResult* result, gpointer data) {
  delete static_cast<std::shared_ptr<void>*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
}

}  // namespace

bool WebViews::call_bridge(const page::Caller& caller, const char* body, GVariant* arguments,
                           std::shared_ptr<void> done) {
  g_variant_ref_sink(arguments);
  auto it = views_.find(caller.label);
  const bool current = it != views_.end() && it->second->load == caller.load;  // else reloaded or closed
  if (current)
    webkit_web_view_call_async_javascript_function(it->second->web_view, body, -1, arguments, page::bridge_world,
                                                   nullptr, nullptr, delivered,
                                                   new std::shared_ptr<void>(std::move(done)));
  g_variant_unref(arguments);
  return current;
}

std::expected<void, std::string> WebViews::deliver(const page::Caller& caller, const json& channel, std::string message,
                                                   std::function<void()> taken) {
  if (!showing(caller)) return std::unexpected(std::string("the page that subscribed is gone"));
  outbox_.put(caller, channel.dump(), message, std::move(taken));
  return {};
}

void WebViews::hand_text(Handing handing) {
  const std::pair key{handing.caller.label, handing.caller.load};
  auto& queue = handing_[key];
  queue.waiting.push_back(std::move(handing));
  if (!queue.busy) pump(key);
}

void WebViews::pump(const std::pair<std::string, std::uint64_t>& key) {
  auto it = handing_.find(key);
  if (it == handing_.end()) return;
  auto& queue = it->second;
  // What a call made here hands over meanwhile waits in the queue for this loop.
  queue.busy = true;
  while (!queue.waiting.empty()) {
    Handing& handing = queue.waiting.front();
    const std::string& text = *handing.text;
    if (text.size() - handing.at > page::text_piece_bytes) {
      // One piece now, the rest on later turns; what comes meanwhile for this page waits its turn.
      const std::size_t end = page::piece_end(text, handing.at, page::text_piece_bytes);
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      g_variant_dict_insert(&arguments, "key", "s", handing.key.c_str());
      g_variant_dict_insert_value(&arguments, "piece", string_value(text, handing.at, end));
      if (!call_bridge(handing.caller, "__tovraPiece(key, piece);", g_variant_dict_end(&arguments), nullptr)) break;
      handing.at = end;
      app_.on_main([this, key] { pump(key); });
      return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    if (handing.at == 0)
      g_variant_dict_insert(&arguments, "text", "s", text.c_str());
    else
      g_variant_dict_insert_value(&arguments, "text", string_value(text, handing.at, text.size()));
    g_variant_dict_insert(&arguments, "pieces", "s", handing.at == 0 ? "" : handing.key.c_str());
    if (handing.call) g_variant_dict_insert(&arguments, "call", "d", *handing.call);
    // Engine data goes in as an argument, never as script text; the bridge passes the text on as it is.
    const char* body = handing.call ? "__tovraAnswer(call, text, pieces);" : "__tovraChannel(text, pieces);";
    const bool handed = call_bridge(handing.caller, body, g_variant_dict_end(&arguments), std::move(handing.done));
    auto told = handed ? std::move(handing.handed) : nullptr;
    const bool large = text.size() >= large_text_bytes;
    queue.waiting.pop_front();
    // What a large text and its pieces took from the heap goes back to the system.
    if (large) ::malloc_trim(0);
    if (!handed) break;
    if (told) told();
  }
  // Done, or the page is gone and what waits for it is dropped.
  handing_.erase(it);
}

void WebViews::hand_batch(const page::Caller& caller, std::string batch, std::function<void()> taken) {
  Handing handing{caller, numbered('c', ++batches_handed_), std::make_shared<const std::string>(std::move(batch))};
  handing.done = std::make_shared<WhenDone>(std::move(taken));
  hand_text(std::move(handing));
}

double first_engine_answer_ms() { return first_answer_ms.load(); }
double first_command_ms() { return first_command_at.load(); }

page::Reply WebViews::answer_to(const page::Caller& caller, double call, bool engine_command) {
  return [this, caller, call, engine_command](page::Outcome outcome) {
    const bool first_answer = engine_command && outcome.ok;
    // Written here, on whichever thread answers; the main thread only hands the text over.
    std::string text;
    if (outcome.text) {
      const std::string_view head = outcome.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
      text.reserve(head.size() + outcome.text->size() + 1);
      text.append(head).append(*outcome.text).push_back('}');
      outcome.text.reset();
    } else {
      ordered_json body = ordered_json::object();
      body["ok"] = outcome.ok;
      body[outcome.ok ? "value" : "error"] = std::move(outcome.value);
      text = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }
    Handing handing{caller, numbered('a', static_cast<std::uint64_t>(call)),
                    std::make_shared<const std::string>(std::move(text))};
    handing.call = call;
    handing.handed = [this, caller, engine_command, first_answer] {
      if (first_answer && first_answer_ms.load() == 0) first_answer_ms = now_ms();
      if (engine_command && hooks_.engine_answered) hooks_.engine_answered(caller.label);
    };
    app_.on_main([this, handing = std::move(handing)]() mutable { hand_text(std::move(handing)); });
  };
}

namespace {

std::string refusal_json(const std::string& text) {
  ordered_json body = ordered_json::object();
  body["ok"] = false;
  body["error"] = text;
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// Runs inside the script message's signal: only the message's short members are read here; a
// refusal known at once is the message's own reply, every other answer goes to the bridge later.
void WebViews::received(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
  if (first_command_at.load() == 0) first_command_at = now_ms();
  BridgeMessage message = read_bridge_message(value);
  const std::string name = message.command.value_or("");
  auto refuse_now = [&](const std::string& text) { reply_now(value, reply, refusal_json(text)); };
  const char* uri = webkit_web_view_get_uri(view.web_view);
  page::Sender sender{view.label,
                      uri && std::string_view(uri).starts_with(context_.scheme + "://" + context_.host + "/"),
                      message.token && !view.token.empty() && *message.token == view.token};
  if (auto refusal = page::refusal(context_, sender, name)) return refuse_now(*refusal);
  if (message.at_least_bytes > page::max_arguments_bytes) return refuse_now(page::too_large(name));
  if (!message.call || !message.next) return refuse_now("The command could not be read.");

  const page::Caller caller{view.label, view.load};
  const bool engine_command = name.starts_with("engine_") && name != "engine_unsubscribe";
  page::Reply answer = answer_to(caller, *message.call, engine_command);
  auto run = [this, caller, name, answer](std::expected<json, std::string> args) {
    if (!args) return answer(refused(args.error()));
    if (!showing(caller)) return;  // its page is gone: nobody waits for the answer
    run_command(caller, name, std::move(*args), answer);
  };
  if (auto refusal = view.arrivals.arrive({name, message.at_least_bytes, std::move(message.next), std::move(run)}))
    refuse_now(*refusal);
}

void WebViews::run_command(const page::Caller& caller, const std::string& name, json args, const page::Reply& answer) {
  if (name == "set_window_theme" || name == "set_webview_zoom") {
    auto label = args.find("label");
    if (label == args.end() || !label->is_string()) return answer(refused(name + ": label must be a text."));
    auto value = args.find("value");
    if (name == "set_window_theme") {
      if (!find(label->get<std::string>()))
        return answer(refused("set_window_theme: there is no window " + label->get<std::string>() + "."));
      if (value == args.end() || value->is_null()) {
        set_theme(std::nullopt);
      } else if (value->is_string() && (*value == "light" || *value == "dark")) {
        set_theme(value->get<std::string>());
      } else {
        return answer(refused("set_window_theme: value must be \"light\", \"dark\" or null."));
      }
      return answer({true, nullptr});
    }
    if (value == args.end() || !value->is_number() || !(value->get<double>() > 0) ||
        !std::isfinite(value->get<double>()))
      return answer(refused("set_webview_zoom: value must be a positive number."));
    WebKitWebView* target = find(label->get<std::string>());
    if (!target) return answer(refused("set_webview_zoom: there is no web view " + label->get<std::string>() + "."));
    webkit_web_view_set_zoom_level(target, value->get<double>());
    return answer({true, nullptr});
  }
  if (!page::command_handler(app_, caller, name, std::move(args), answer))
    answer(refused("There is no command " + name + "."));
}

}  // namespace platform
