#include "login_links/login_links.hpp"

#include "rpc/engine_client.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace login_links {

using nlohmann::json;

std::optional<std::string> login_callback(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> out;
  const char* scheme = g_uri_get_scheme(uri);  // lowered by the parser
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  if (scheme && std::string_view(scheme) == "tovra" && host && std::string_view(host) == "oauth" && path &&
      std::string_view(path) == "/callback") {
    char* written = g_uri_to_string(uri);
    out = written;
    g_free(written);
  }
  g_uri_unref(uri);
  return out;
}

bool is_login_callback(std::string_view url) { return login_callback(url).has_value(); }

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    char* scheme = g_uri_parse_scheme(args[i].c_str());
    if (scheme && g_ascii_strcasecmp(scheme, "tovra") == 0) links.push_back(args[i]);
    g_free(scheme);
  }
  return links;
}

asio::awaitable<void> deliver_login_callback(core::Handle app, std::string url) {
  json params = json::object();
  params["url"] = std::move(url);
  auto told = co_await app.state<rpc::EngineClient>().call("connectors.finishLogin", std::move(params));
  if (!told) std::fputs("failed to hand a login back to the engine\n", stderr);
}

void open_links(const core::Handle& app, const std::vector<std::string>& urls, const Step& show_main_window) {
  if (show_main_window) show_main_window();
  for (const auto& url : urls) {
    if (auto link = login_callback(url)) runtime::spawn(app.executor(), deliver_login_callback(app, std::move(*link)));
  }
}

std::set<std::string> with_status(const json& list, std::string_view status) {
  std::set<std::string> names;
  if (!list.is_object()) return names;
  auto connectors = list.find("connectors");
  if (connectors == list.end() || !connectors->is_array()) return names;
  for (const auto& entry : *connectors) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    auto state = entry.find("status");
    if (name == entry.end() || state == entry.end() || !name->is_string() || !state->is_string()) continue;
    if (state->get_ref<const std::string&>() == status) names.insert(name->get<std::string>());
  }
  return names;
}

bool a_login_finished(const std::set<std::string>& signing_in, const json& list) {
  for (const char* done : {"connecting", "connected", "idle"}) {
    for (const auto& name : with_status(list, done)) {
      if (signing_in.contains(name)) return true;
    }
  }
  return false;
}

namespace {

asio::awaitable<void> watch_connectors(core::Handle app, Step on_finished, std::chrono::steady_clock::duration pause) {
  for (;;) {
    // Whatever throws ends this subscription only; it is opened again after the pause.
    try {
      std::set<std::string> signing_in;
      auto subscription = co_await app.state<rpc::EngineClient>().subscribe("connectors.subscribe");
      if (subscription) {
        while (auto event = co_await subscription->next_event()) {
          if (a_login_finished(signing_in, *event) && on_finished) on_finished();
          signing_in = with_status(*event, "authorizing");
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to watch for finished logins: %s\n", e.what());
    }
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

}  // namespace

void serve_finished_logins(const core::Handle& app, Step on_finished, std::chrono::steady_clock::duration pause) {
  runtime::spawn(app.executor(), watch_connectors(app, std::move(on_finished), pause));
}

}  // namespace login_links
