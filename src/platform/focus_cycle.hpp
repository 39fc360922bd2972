#pragma once
// Tab and Shift+Tab go round inside an app web view instead of stopping on its window.

#include <webkit2/webkit2.h>

namespace platform {

// Main thread, once per web view, before it is shown.
void keep_tab_in_page(WebKitWebView* view);

}  // namespace platform
