/*
 * Turns a sign-in request's JSON into one of four typed steps, and decides which pages and cookies
 * count. parse_sign_in reads "kind" first and then that kind's own fields, stopping at the first
 * problem and returning its text. Each address is parsed before it is judged, so the decisions
 * rest on scheme, host and path rather than on raw text. cookies_ready and deadline_after serve
 * the loop that waits for a person to sign in. Nothing here keeps state or touches a window.
 */
#include "sign_in/rules.hpp"

#include "system/failure.hpp"
#include "system/fields.hpp"
#include "web_address/web_address.hpp"

namespace sign_in {

namespace fields = system_requests::fields;

namespace {

constexpr std::string_view bad_url = "url must be an https page, or http on this computer.";

bool on_this_computer(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

bool is_sign_in_page(const web_address::Address& address) {
  if (!address.host || address.host->empty()) return false;
  if (address.scheme == "https") return true;
  return address.scheme == "http" && on_this_computer(*address.host);
}

// Only the label's start is checked, which keeps a request from naming a window of another sort.
// Whether that window still exists is found out when the step runs.
std::expected<std::string, std::string> window_field(const json& request) {
  auto window = fields::required_text(request, "window");
  if (!window) return std::unexpected(window.error());
  if (!window->starts_with(window_prefix)) return std::unexpected("window must be a sign-in window.");
  return window;
}

// The address as the URL rules read it, written out as WebKit will load it.
std::expected<std::string, std::string> url_field(const json& request) {
  auto url = fields::required_text(request, "url");
  if (!url) return std::unexpected(url.error());
  auto address = web_address::parse(*url);
  if (!address || !is_sign_in_page(*address)) return std::unexpected(std::string(bad_url));
  // The parsed address is written out again, so what the later steps use is the address that was
  // judged, not the caller's spelling of it.
  return address->href();
}

}  // namespace

std::expected<SignIn, std::string> parse_sign_in(const json& request) {
  auto kind = fields::required_text(request, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "signIn.open") {
    auto title = fields::required_text(request, "title");
    if (!title) return std::unexpected(title.error());
    auto url = url_field(request);
    if (!url) return std::unexpected(url.error());
    return Open{std::move(*title), std::move(*url)};
  }
  if (*kind == "signIn.wait") {
    auto cookies = fields::text_list(request, "cookies");
    if (!cookies) return std::unexpected(cookies.error());
    // With an empty list cookies_ready would have nothing to miss, so the wait would end at its
    // first successful read and close the window before anyone had signed in.
    if (cookies->empty()) return std::unexpected("cookies must name at least one cookie.");
    auto window = window_field(request);
    if (!window) return std::unexpected(window.error());
    auto url = url_field(request);
    if (!url) return std::unexpected(url.error());
    auto within = fields::milliseconds_field(request, "withinMs");
    if (!within) return std::unexpected(within.error());
    return Wait{std::move(*cookies), std::move(*window), std::move(*url), *within};
  }
  if (*kind == "signIn.show" || *kind == "signIn.close") {
    auto window = window_field(request);
    if (!window) return std::unexpected(window.error());
    if (*kind == "signIn.show") return Show{std::move(*window)};
    return Close{std::move(*window)};
  }
  return std::unexpected(system_requests::fill("kind \"{}\" is not a request the window knows.", *kind));
}

bool is_sign_in_page(std::string_view url) {
  auto address = web_address::parse(url);
  return address && is_sign_in_page(*address);
}

bool may_show(std::string_view url) {
  auto address = web_address::parse(url);
  if (!address) return false;
  if (is_sign_in_page(*address)) return true;
  const std::string path = address->path_text();
  return address->scheme == "about" && (path == "blank" || path == "srcdoc");
}

// Leading dots are dropped and the rest must be the whole host or follow a dot in it. For
// ".example.com", "login.example.com" (17 characters against 11) has its dot at index 17 - 11 - 1
// = 5 and matches; "badexample.com" has "d" at index 2 and does not. A cookie without a domain, or
// an address without a host, gives false.
bool is_sent_to(const std::optional<std::string>& domain, bool secure, std::string_view url) {
  auto address = web_address::parse(url);
  if (!domain || !address || !address->host || address->host->empty()) return false;
  std::string_view wanted = *domain;
  while (wanted.starts_with('.')) wanted.remove_prefix(1);
  const std::string_view host = *address->host;
  const bool matches = host == wanted || (host.size() > wanted.size() && host.ends_with(wanted) &&
                                          host[host.size() - wanted.size() - 1] == '.');
  if (!matches) return false;
  // A secure cookie also counts as sent over plain http when the host is this computer.
  return !secure || address->scheme == "https" || on_this_computer(host);
}

std::optional<json> cookies_ready(const std::vector<Cookie>& cookies, const std::vector<std::string>& wanted,
                                  std::string_view url) {
  json sent = json::object();  // nlohmann's object keeps its keys sorted
  for (const auto& cookie : cookies)
    if (is_sent_to(cookie.domain, cookie.secure, url)) sent[cookie.name] = cookie.value;
  // The wanted names only decide whether the wait is over: the result holds every cookie sent to
  // the address, wanted or not.
  for (const auto& name : wanted) {
    auto it = sent.find(name);
    if (it == sent.end() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  }
  return sent;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::milliseconds within) {
  using Clock = std::chrono::steady_clock;
  // The comparison is made in milliseconds, before `within` is turned into the clock's finer unit,
  // because that conversion could itself overflow for a very long wait.
  const auto room = Clock::time_point::max() - now;
  if (within >= std::chrono::duration_cast<std::chrono::milliseconds>(room)) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(within);
}

}  // namespace sign_in
