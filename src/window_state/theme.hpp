#pragma once
// What the shell reads out of the page's window state for itself: the text size (the web view's
// zoom) and the background colour that matches the theme the page last showed.

#include "window_state/shell_state.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace window_state {

inline constexpr std::array<double, 8> TEXT_SIZES = {0.75, 0.85, 1, 1.15, 1.25, 1.5, 1.75, 2};

// "#rgb" or "#rrggbb", digits in either case; nothing for anything else.
std::optional<Rgb> hex_color(std::string_view text);

// A stored text size: itself when it is exactly one of TEXT_SIZES, else 1.
double known_text_size(double size);

// The theme member read as the background rules read it; nothing when it does not fit the record.
std::optional<StoredTheme> stored_theme(const json& theme);

// The stored theme's background for the current appearance ("light" or "dark"), when it has one.
std::optional<Rgb> background(const Look& look, std::string_view appearance);

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba LIGHT_DEFAULT{251, 251, 252, 255};

// The background rule at set-up: the colour to apply, or nothing to keep the configured one.
// `look` is empty when the window state could not be had; `appearance` is the window's current
// one ("dark" when it could not be read).
std::optional<Rgba> window_background(const std::optional<Look>& look, std::string_view appearance);

// Once the page runs, the colour under the appearance it shows now ("light" or "dark"): the stored
// theme's background when that theme was shown in the same appearance, else the default of the
// appearance (nothing: the configured one, which is dark).
std::optional<Rgba> shown_background(const std::optional<Look>& look, std::string_view shown);

}  // namespace window_state
