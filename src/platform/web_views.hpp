#pragma once
// The app's web views by label: each with its own content manager, so a script message knows the
// window it came from, and (sign-in windows aside) the page bridge with a fresh token per load.

#include "config/context.hpp"
#include "core/handle.hpp"
#include "page/commands.hpp"
#include "page/outbox.hpp"
#include "page/views.hpp"

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ViewHooks {
  std::function<void(const std::string& label)> load_started;  // a page starts loading
  std::function<void(const std::string& label)> destroyed;     // the web view is gone
  // Asked before each navigation, main page or frame, and each redirect: false refuses it.
  std::function<bool(const std::string& label, const std::string& uri)> may_navigate;
  // Asked when the web view's own page (not a frame's) answered, before any of it is read: false
  // refuses it and the view keeps its page.
  std::function<bool(const std::string& label, const std::string& uri)> may_show_page;
  // Told when a new page commits: the app page to send the window back to, if any.
  std::function<std::optional<std::string>(const std::string& label, const std::string& uri)> way_back;
  // Told once for each new web view, before its first load.
  std::function<void(const std::string& label, WebKitWebView* view)> ready;
  // Told on the main thread each time a page has been handed the reply to an engine command.
  std::function<void(const std::string& label)> engine_answered;
};

// When the first successful answer to an engine command reached a page (milliseconds since the
// epoch, 0 before), for the start-up benchmark.
double first_engine_answer_ms();
// When a page first sent a command (milliseconds since the epoch, 0 before).
double first_command_ms();

class WebViews final : public page::Views {
 public:
  WebViews(core::Handle app, const config::AppContext& context, WebKitWebContext* web_context, ViewHooks hooks,
           page::BatchBounds batches = page::batch_bounds);

  // Main thread. A web view for the window `label`; the caller puts it in a window and loads it.
  WebKitWebView* create(const std::string& label);
  WebKitWebView* find(std::string_view label) const;
  std::vector<std::string> labels() const;
  // The address of the app's own page, e.g. "tovra-app://app/index.html".
  std::string page_address(std::string_view page) const;

  bool showing(const page::Caller& caller) const override;
  std::expected<void, std::string> deliver(const page::Caller& caller, const nlohmann::json& channel,
                                           std::string message, std::function<void()> taken = {}) override;

  struct View;  // per web view data, owned by the web view

 private:
  friend struct ViewAccess;
  void forget(View& view);
  void started_loading(View& view);
  void committed(View& view);
  bool may_navigate(View& view, const std::string& uri);
  bool may_show_page(View& view, const std::string& uri);
  void received(View& view, JSCValue* message, WebKitScriptMessageReply* reply);
  void run_command(const page::Caller& caller, const std::string& name, nlohmann::json args, const page::Reply& answer);
  // Hands one command's answer to the bridge of the page that sent it, as the bridge's call `call`.
  page::Reply answer_to(const page::Caller& caller, double call, bool engine_command);
  // Main thread: calls `body` in the bridge's world of the caller's page, if it still shows that
  // page; `done` is let go when the page ran it or it was dropped. Takes `arguments` (floating).
  bool call_bridge(const page::Caller& caller, const char* body, GVariant* arguments, std::shared_ptr<void> done);
  // A text on its way to the bridge of a page: an answer to the bridge's call `call`, or else a
  // batch of channel messages.
  struct Handing {
    page::Caller caller;
    std::string key;  // under which its pieces wait in the bridge
    std::shared_ptr<const std::string> text;
    std::size_t at = 0;  // what is before was handed over in pieces
    std::optional<double> call;
    std::shared_ptr<void> done;    // let go once the page ran the last call, or it was dropped
    std::function<void()> handed;  // told once the last call is made
  };
  // Main thread: hands the text over, a long one first in pieces, one per turn of the main loop;
  // a page's texts reach it in the order they were handed.
  void hand_text(Handing handing);
  void pump(const std::pair<std::string, std::uint64_t>& page);
  struct Queue {
    std::deque<Handing> waiting;
    bool busy = false;  // being handed over now, or a long text is on its way in pieces
  };
  std::map<std::pair<std::string, std::uint64_t>, Queue> handing_;  // by page (label, load); main thread only
  // Main thread: hands one batch of channel messages to the bridge of the caller's page.
  void hand_batch(const page::Caller& caller, std::string batch, std::function<void()> taken);

  core::Handle app_;
  const config::AppContext& context_;
  WebKitWebContext* web_context_;
  ViewHooks hooks_;
  std::map<std::string, View*, std::less<>> views_;  // main thread only
  mutable std::mutex loads_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> loads_;  // label -> current load, any thread
  page::Outbox outbox_;                                      // channel messages on their way
  std::uint64_t batches_handed_ = 0;                         // main thread only
};

}  // namespace platform
