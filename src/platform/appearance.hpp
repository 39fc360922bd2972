#pragma once
// Light and dark: what the windows currently show, and the theme the page chooses.
// GTK 3 has one dark preference per process, so a window's theme applies to all windows.

#include "window_state/theme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>

namespace platform {

// "dark" or "light", from the GTK settings; "dark" when they cannot be read.
std::string current_appearance();

// "light", "dark", or nothing to follow the system again.
void set_theme(const std::optional<std::string>& theme);

// Paints the window's background and then its web view's; a failure of the first skips the second.
std::expected<void, std::string> set_background(GtkWidget* window, WebKitWebView* view, window_state::Rgba color);

}  // namespace platform
