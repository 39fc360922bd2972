/*
 * Decides whether a web view may load an address, and keeps the set of allowed origins up to date.
 * `decide` reads that set on each call, while `decide_page` and `way_back_from` need none, since a
 * whole window is held to the app's own pages. A background coroutine fills the set from the
 * engine's subscription and empties it between subscriptions. Refusals outside sign-in windows
 * carry a line that names only the scheme.
 */
#include "navigation/guard.hpp"

#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"
#include "sign_in/rules.hpp"
#include "web_address/web_address.hpp"

#include <glib.h>

namespace navigation {

namespace {

// Only the scheme is ever written, and only a short plain one: the address itself may carry
// tokens or personal data.
std::string scheme_for_line(std::string_view url) {
  if (auto address = web_address::parse(url)) return address->scheme;
  const auto colon = url.find(':');
  // Without a colon the length is 0 and the result is "malformed"; a longer scheme is cut to 32
  // characters.
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : std::min<std::size_t>(colon, 32)));
  for (char c : scheme)
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return "malformed";
  return scheme.empty() ? "malformed" : scheme;
}

}  // namespace

Verdict decide(const WebPages& pages, std::string_view label, std::string_view url, std::string_view app_scheme) {
  if (is_sign_in_label(label)) return {sign_in::may_show(url), std::nullopt};
  bool allow = false;
  // A poisoned set leaves `allow` false without asking frame_may_load, so even the app's own page
  // is refused then.
  if (auto allowed = pages.current()) allow = frame_may_load(url, *allowed, app_scheme);
  if (allow) return {true, std::nullopt};
  return {false, kept_in_app_line(scheme_for_line(url))};
}

Verdict decide_page(std::string_view label, std::string_view url, std::string_view app_scheme) {
  if (is_sign_in_label(label) || stays_in_app(url, app_scheme)) return {true, std::nullopt};
  return {false, kept_in_app_line(scheme_for_line(url))};
}

std::optional<std::string> way_back_from(std::string_view label, std::string_view url, std::string_view app_scheme,
                                         std::string_view root) {
  if (is_sign_in_label(label) || stays_in_app(url, app_scheme)) return std::nullopt;
  return way_back(label, root);
}

std::set<std::string> allowed_origins(const WebPages& pages) {
  auto allowed = pages.current();
  return allowed ? std::move(allowed->origins) : std::set<std::string>{};
}

namespace {

asio::awaitable<void> follow_web_pages(core::Handle app, std::chrono::steady_clock::duration pause) {
  for (;;) {
    auto subscription = co_await app.state<rpc::EngineClient>().subscribe("webPages.subscribe");
    if (subscription) {
      learn_allowed(app, "webPages.subscribe", subscription->answer.result);
      while (auto event = co_await subscription->next_event()) learn_allowed(app, "webPages.subscribe", *event);
    }
    // Nothing the engine allowed outlives its subscription; the next first answer replaces this.
    if (auto* pages = app.try_state<WebPages>()) pages->clear();
    // The pause also follows a failed subscribe, so a missing engine is not asked in a tight loop;
    // a false from the sleep ends the following for good.
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

}  // namespace

void serve_web_pages(const core::Handle& app, std::chrono::steady_clock::duration pause) {
  runtime::spawn(app.executor(), follow_web_pages(app, pause));
}

}  // namespace navigation
