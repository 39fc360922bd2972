/*
 * Sorts out login links and hands them to the engine, and separately watches for logins that have
 * ended. links_in and within_bounds thin a list by scheme, size and number; open_links does its
 * own checks on each link, so it does not rely on either having run. What passes login_callback
 * goes to deliver_login_callback in a spawned task, with one atomic count shared by all openings
 * limiting how many run together. The watcher is a loop of its own that compares each connector
 * list with the one before it.
 */
#include "login_links/login_links.hpp"

#include "error_text/error_text.hpp"
#include "rpc/engine_client.hpp"
#include "web_address/web_address.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <exception>

namespace login_links {

using nlohmann::json;

std::optional<std::string> login_callback(std::string_view url) {
  if (url.size() > max_link_bytes) return std::nullopt;
  auto address = web_address::parse(url);  // the scheme comes back lowered
  if (!address || address->scheme != "tovra" || address->host != "oauth" || address->opaque_path ||
      address->path_text() != "/callback")
    return std::nullopt;
  // A login comes back to the app itself: nobody to sign in as, no other port.
  if (!address->username.empty() || !address->password.empty() || address->port) return std::nullopt;
  return address->href();
}

bool is_login_callback(std::string_view url) { return login_callback(url).has_value(); }

std::vector<std::string> links_in(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    char* scheme = g_uri_parse_scheme(args[i].c_str());
    if (scheme && g_ascii_strcasecmp(scheme, "tovra") == 0) links.push_back(args[i]);
    // g_uri_parse_scheme allocates its result and gives null for an argument without a scheme,
    // such as a plain file path; g_free accepts null, so one call covers both.
    g_free(scheme);
  }
  return links;
}

// Size is tested first, so a link that is both too long and past the limit counts as too long
// only. `kept` grows with accepted links alone: of 20 links with 3 too long, 16 are kept and 1 is
// too many.
bool keep_link(std::size_t bytes, std::size_t kept, LeftOut& left_out) {
  if (bytes > max_link_bytes) {
    ++left_out.too_long;
    return false;
  }
  if (kept >= max_links_per_opening) {
    ++left_out.too_many;
    return false;
  }
  return true;
}

void report_left_out(const LeftOut& left_out) {
  // Counts only: a link carries its login's code.
  if (left_out.too_long)
    std::fprintf(stderr, "failed to hand a login back to the engine: %zu links longer than %zu KiB\n",
                 left_out.too_long, max_link_bytes >> 10);
  if (left_out.too_many)
    std::fprintf(stderr, "failed to hand a login back to the engine: %zu links beyond %zu in one opening\n",
                 left_out.too_many, max_links_per_opening);
}

std::vector<std::string> within_bounds(std::vector<std::string> links) {
  std::vector<std::string> kept;
  LeftOut left_out;
  for (auto& link : links)
    if (keep_link(link.size(), kept.size(), left_out)) kept.push_back(std::move(link));
  report_left_out(left_out);
  return kept;
}

namespace {

// Login links being handed to the engine now, by every opening together.
std::atomic<std::size_t> links_in_flight{0};

// `counted` lets go of its link's place with the task, run or dropped unrun.
asio::awaitable<void> deliver_counted(core::Handle app, std::string url,
                                      [[maybe_unused]] std::shared_ptr<void> counted) {
  // Awaiting here keeps this coroutine's frame, and `counted` in it, until the engine has
  // answered, so the place is held for the whole call.
  co_await deliver_login_callback(std::move(app), std::move(url));
}

}  // namespace

// Both parameters are taken by value because the coroutine can outlive the caller's variables.
asio::awaitable<void> deliver_login_callback(core::Handle app, std::string url) {
  json params = json::object();
  params["url"] = std::move(url);
  auto told = co_await app.state<rpc::EngineClient>().call("connectors.finishLogin", std::move(params));
  if (!told) std::fputs("failed to hand a login back to the engine\n", stderr);
}

void open_links(const core::Handle& app, const std::vector<std::string>& urls, const Step& show_main_window) {
  if (show_main_window) show_main_window();
  std::size_t too_long = 0, too_many = 0;
  for (const auto& url : urls) {
    // login_callback would turn this link away as well, but without saying why; testing the size
    // here lets it be counted.
    if (url.size() > max_link_bytes) {
      ++too_long;
      continue;
    }
    auto link = login_callback(url);
    if (!link) continue;
    // The place is taken before it is checked, so two openings at once cannot both get the last
    // one. fetch_add gives the old count: at 15 the link goes ahead as the sixteenth, at 16 the
    // place is given back and the link dropped.
    if (links_in_flight.fetch_add(1) >= max_links_in_flight) {
      --links_in_flight;
      ++too_many;
      continue;
    }
    // A shared_ptr made with a deleter runs it even for a null pointer, so this one owns nothing
    // but the duty to lower the count when its last copy goes.
    std::shared_ptr<void> counted(nullptr, [](void*) { --links_in_flight; });
    runtime::spawn(app.executor(), deliver_counted(app, std::move(*link), std::move(counted)));
  }
  // Counts only: a link carries its login's code.
  report_left_out({.too_long = too_long});
  if (too_many)
    std::fprintf(stderr, "failed to hand a login back to the engine: %zu login links beyond %zu at once\n", too_many,
                 max_links_in_flight);
}

// Anything of another shape gives no names instead of throwing: a list that is no object, a
// missing "connectors" array, or an entry whose name or status is not a string.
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

// A name must have been signing in before and now have one of these three statuses. A connector
// that leaves "authorizing" for some other status does not count as finished.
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
      // Empty for each new subscription, so its first event can only fill the set and never
      // reports a finish.
      std::set<std::string> signing_in;
      auto subscription = co_await app.state<rpc::EngineClient>().subscribe("connectors.subscribe");
      if (subscription) {
        while (auto event = co_await subscription->next_event()) {
          // Compared before the set is replaced, since afterwards the earlier state would be gone.
          // A connector going from "authorizing" to "connecting" to "connected" is thus reported
          // once, at the first change.
          if (a_login_finished(signing_in, *event) && on_finished) on_finished();
          signing_in = with_status(*event, "authorizing");
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed to watch for finished logins: %s\n", error_text::of(e).c_str());
    }
    // The wait stands outside the handler because co_await is not allowed inside a catch block. It
    // also spaces out attempts when subscribing fails at once; a false result ends the watcher.
    if (!co_await runtime::sleep_for(pause)) co_return;
  }
}

}  // namespace

void serve_finished_logins(const core::Handle& app, Step on_finished, std::chrono::steady_clock::duration pause) {
  runtime::spawn(app.executor(), watch_connectors(app, std::move(on_finished), pause));
}

}  // namespace login_links
