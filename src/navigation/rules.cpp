/*
 * Judges addresses by their parsed scheme or origin and works out the page a strayed window
 * returns to. A frame is tested against the app's own addresses first and the allowed origins
 * second. The functions keep no state, so the caller passes in the set to judge by.
 */
#include "navigation/rules.hpp"

#include "web_address/web_address.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>

namespace navigation {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
  return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) { return web_address::origin_of(url); }

bool stays_in_app(std::string_view url, std::string_view app_scheme) {
  auto address = web_address::parse(url);
  if (!address) return false;
  if (address->scheme == lower(app_scheme)) return true;
  const std::string path = address->path_text();
  return address->scheme == "about" && (path == "blank" || path == "srcdoc");
}

bool frame_may_load(std::string_view url, const Allowed& allowed, std::string_view app_scheme) {
  if (stays_in_app(url, app_scheme)) return true;
  if (allowed.origins.empty()) return false;
  auto origin = origin_of(url);
  // The match is on exact text, so a listed origin with a trailing slash is never found.
  return origin && allowed.origins.contains(*origin);
}

std::string way_back(std::string_view label, std::string_view root) {
  constexpr std::string_view preview = "preview-";
  if (label.starts_with(preview)) {
    const auto number = label.substr(preview.size());
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The whole rest must be a number that fits 64 bits: "preview-12" goes back to
    // "index.html#preview=12" under the root, while "preview-", "preview-12x" and an overflow get
    // the plain root.
    if (!number.empty() && error == std::errc() && end == number.data() + number.size())
      return std::string(root) + "index.html#preview=" + std::to_string(n);
  }
  return std::string(root);
}

std::string kept_in_app_line(std::string_view scheme) {
  return "kept the window from leaving the app for a " + std::string(scheme) + " address";
}

}  // namespace navigation
