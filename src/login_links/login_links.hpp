#pragma once
// Login deep links: tovra://oauth/callback links handed back to the engine, and the watcher that
// brings the window forward when a connector's login has finished. Links carry authorization
// codes, so they are never written anywhere but to the engine.

#include "core/handle.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace login_links {

// A step with no arguments, e.g. showing the main window.
using Step = std::function<void()>;

// A login link is at most this long; a longer one is not read at all.
inline constexpr std::size_t max_link_bytes = std::size_t{64} << 10;
// Login links on their way to the engine at once; more, from one opening or several, are dropped.
inline constexpr std::size_t max_links_in_flight = 16;
// Links of one opening that are read at all: more could never be on their way at once.
inline constexpr std::size_t max_links_per_opening = max_links_in_flight;

// Links of an opening left out by their sizes alone, before anything reads them.
struct LeftOut {
  std::size_t too_long = 0;  // longer than max_link_bytes
  std::size_t too_many = 0;  // past the first max_links_per_opening
};
// Whether the next link of an opening, `bytes` long, is read, given the links kept so far; counts
// it in `left_out` when it is not.
bool keep_link(std::size_t bytes, std::size_t kept, LeftOut& left_out);
// The counts (never the links) on standard error, one line each; nothing when none.
void report_left_out(const LeftOut& left_out);
// The links of one opening that are read, the others reported and left out.
std::vector<std::string> within_bounds(std::vector<std::string> links);

// The link as the address reader writes it out when it is a login link (scheme "tovra", case
// ignored; host exactly "oauth"; path exactly "/callback"; no user, password or port); nothing
// otherwise.
std::optional<std::string> login_callback(std::string_view url);
bool is_login_callback(std::string_view url);

// The arguments (after the program) that are links of the app's scheme.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// One opening of app links: shows the window (whatever the links are), then hands each login
// link to the engine in a task of its own, while fewer than `max_links_in_flight` are on their
// way; other links are dropped without a word, too long or too many with a count.
void open_links(const core::Handle& app, const std::vector<std::string>& urls, const Step& show_main_window);

// Calls "connectors.finishLogin" {"url"}; a failure is printed without the link.
asio::awaitable<void> deliver_login_callback(core::Handle app, std::string url);

std::set<std::string> with_status(const nlohmann::json& list, std::string_view status);
bool a_login_finished(const std::set<std::string>& signing_in, const nlohmann::json& list);

// Starts the long-lived watcher of "connectors.subscribe"; returns at once.
void serve_finished_logins(const core::Handle& app, Step on_finished,
                           std::chrono::steady_clock::duration pause = std::chrono::seconds(1));

}  // namespace login_links
