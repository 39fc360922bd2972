#include "navigation/rules.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>

namespace navigation {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

}  // namespace

std::optional<Address> parse_address(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  Address out;
  out.scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  if (const char* host = g_uri_get_host(uri)) out.host = lower(host);
  out.port = g_uri_get_port(uri);
  out.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  g_uri_unref(uri);
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto address = parse_address(url);
  if (!address) return std::nullopt;
  if (address->scheme == "blob") return origin_of(address->path);
  const int standard = default_port(address->scheme);
  if (standard < 0 || address->host.empty()) return std::nullopt;
  std::string out = address->scheme + "://";
  out += address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
  if (address->port >= 0 && address->port != standard) out += ":" + std::to_string(address->port);
  return out;
}

bool stays_in_app(std::string_view url, std::string_view app_scheme) {
  auto address = parse_address(url);
  if (!address) return false;
  if (address->scheme == lower(app_scheme)) return true;
  return address->scheme == "about" && (address->path == "blank" || address->path == "srcdoc");
}

bool frame_may_load(std::string_view url, const Allowed& allowed, std::string_view app_scheme) {
  if (stays_in_app(url, app_scheme)) return true;
  if (allowed.origins.empty()) return false;
  auto origin = origin_of(url);
  return origin && allowed.origins.contains(*origin);
}

std::string way_back(std::string_view label, std::string_view root) {
  constexpr std::string_view preview = "preview-";
  if (label.starts_with(preview)) {
    const auto number = label.substr(preview.size());
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (!number.empty() && error == std::errc() && end == number.data() + number.size())
      return std::string(root) + "index.html#preview=" + std::to_string(n);
  }
  return std::string(root);
}

std::string kept_in_app_line(std::string_view scheme) {
  return "kept the window from leaving the app for a " + std::string(scheme) + " address";
}

}  // namespace navigation
