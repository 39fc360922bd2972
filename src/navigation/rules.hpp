#pragma once
// Where a web view may go: the app's own page everywhere, allowed outside origins in frames only.

#include "navigation/web_pages.hpp"
#include "sign_in/rules.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace navigation {

// "scheme://host" with ":port" when the port is not the scheme's default, as the URL rules read the
// address; nothing for addresses whose origin is opaque (about:, data:, file: ...). A blob:
// address has the origin of the one it wraps.
std::optional<std::string> origin_of(std::string_view url);

// The app's own scheme, or about:blank and about:srcdoc with any query or fragment.
bool stays_in_app(std::string_view url, std::string_view app_scheme);
bool frame_may_load(std::string_view url, const Allowed& allowed, std::string_view app_scheme);

inline bool is_sign_in_label(std::string_view label) { return label.starts_with(sign_in::window_prefix); }

// The app page a window goes back to when it strayed: previews their own preview page, every other
// window the page root. `root` ends with "/".
std::string way_back(std::string_view label, std::string_view root);

// The standard-error texts.
std::string kept_in_app_line(std::string_view scheme);
inline constexpr std::string_view sent_back_line = "sent the window back to the app from a page it was not to show";

}  // namespace navigation
