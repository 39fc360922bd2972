#pragma once
// The scripts for outside pages in frames on one web view: two handlers and two scripts in their
// own script world, and the page-watch script in the page world, all frames, at document start.

#include <webkit2/webkit2.h>

#include <functional>
#include <set>
#include <string>

namespace platform {

using AllowedOrigins = std::function<std::set<std::string>()>;

// Main thread, once per web view. `allowed` is asked afresh for every message.
void serve_allowed_pages(WebKitWebView* view, AllowedOrigins allowed);

}  // namespace platform
