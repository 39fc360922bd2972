#pragma once
// The stay-in-app guard: what every web view may navigate to, and where a window that still
// ended up on an outside page is sent back to.

#include "core/handle.hpp"
#include "navigation/rules.hpp"
#include "navigation/web_pages.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace navigation {

struct Verdict {
  bool allow = false;
  std::optional<std::string> line;  // for standard error
};

// Asked before each navigation of a web view, main page or frame, and before each redirect.
// Sign-in windows follow their own rule; every other window may show the app's own page and,
// in frames, the allowed origins. A poisoned set denies.
Verdict decide(const WebPages& pages, std::string_view label, std::string_view url, std::string_view app_scheme);

// Asked when a window's own page (not a frame's) is about to be shown, before any of it is read:
// a whole window never shows an outside page, even one allowed in frames. Sign-in windows show
// what their own rule let through.
Verdict decide_page(std::string_view label, std::string_view url, std::string_view app_scheme);

// Told when a window's new page commits, should one have got past the check above: the app page
// to go back to when a whole window shows an outside page (even an allowed one); nothing
// otherwise, and nothing for sign-in windows.
std::optional<std::string> way_back_from(std::string_view label, std::string_view url, std::string_view app_scheme,
                                         std::string_view root);

// A copy of the allowed origins for the frame scripts; none when the set is poisoned.
std::set<std::string> allowed_origins(const WebPages& pages);

// Follows "webPages.subscribe" for the life of the process; when the subscription cannot be made
// or ends, the set is cleared and it subscribes again after `pause`. Returns at once.
void serve_web_pages(const core::Handle& app, std::chrono::steady_clock::duration pause = std::chrono::seconds(1));

}  // namespace navigation
