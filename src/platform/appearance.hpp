#pragma once
// Light and dark: what the desktop asks for (the settings portal's colour scheme, GTK's own
// settings), the theme the page chooses, and the windows' background. GTK 3 has one dark
// preference per process (gtk-application-prefer-dark-theme, which the web views'
// prefers-color-scheme also follows), so the appearance applies to every window, dialogs too.
// Main thread.

#include "window_state/theme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// At start, before any window: reads GTK's own settings before anything changes them, applies the
// appearance they give and begins reading the portal's colour scheme on a thread of its own.
void begin_reading_appearance();

// How long after the reading began the start may wait for the portal's first answer. A portal that
// is still starting answers later, and its answer is followed then.
inline constexpr std::chrono::milliseconds appearance_read_bound{300};

// Waits for the portal's first answer, at most until `appearance_read_bound` after the reading
// began, and applies it. From then on every change the portal tells is followed.
void settle_appearance();

// "dark" or "light": the page's chosen theme, else the desktop's appearance.
std::string current_appearance();

// "light", "dark", or nothing to follow the desktop again.
void set_theme(const std::optional<std::string>& theme);

// Told the appearance whenever it changes and whenever the page sets its theme (it then shows that
// appearance). Main thread.
void follow_appearance(std::function<void(const std::string& appearance)> changed);

// The colour scheme inside a portal answer: a uint32 inside one variant (ReadOne, SettingChanged)
// or two (Read); nothing for any other shape.
std::optional<std::uint32_t> color_scheme_value(GVariant* value);

// Paints the window's background and then its web view's; a failure of the first skips the second.
std::expected<void, std::string> set_background(GtkWidget* window, WebKitWebView* view, window_state::Rgba color);

}  // namespace platform
