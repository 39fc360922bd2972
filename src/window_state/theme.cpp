/*
 * Checks the page's stored theme JSON, turns it into typed values and picks the window's
 * background from them. stored_theme tests the record member by member and hands its colour text
 * to hex_color; the background rules then work on a Look alone and share no state. From
 * window_background and shown_background an empty result keeps the configured background, so a
 * dark appearance without a usable stored colour gives nothing, not a dark constant.
 */
#include "window_state/theme.hpp"

#include <algorithm>
#include <charconv>

namespace window_state {

namespace {

std::optional<std::uint8_t> hex_byte(std::string_view digits) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // Parsing stops without an error at the first character that is no hex digit, so "1g" would pass
  // as 1 without the end check.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// A record given as an object, or as an array of its fields in declared order.
const json* field(const json& record, std::string_view name, std::size_t index) {
  if (record.is_object()) {
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
  }
  if (record.is_array() && index < record.size()) return &record[index];
  return nullptr;
}

bool is_record(const json& value) { return value.is_object() || value.is_array(); }

}  // namespace

std::optional<Rgb> hex_color(std::string_view text) {
  if (!text.starts_with('#')) return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; }))
    return std::nullopt;
  if (text.size() == 4) {
    std::optional<std::uint8_t> channels[3];
    for (int i = 0; i < 3; ++i) {
      // Each digit is doubled: "#fa0" is read as "ff", "aa", "00" and gives 255, 170, 0.
      const char doubled[2] = {text[1 + i], text[1 + i]};
      channels[i] = hex_byte(std::string_view(doubled, 2));
      if (!channels[i]) return std::nullopt;
    }
    return Rgb{*channels[0], *channels[1], *channels[2]};
  }
  if (text.size() == 7) {
    auto r = hex_byte(text.substr(1, 2)), g = hex_byte(text.substr(3, 2)), b = hex_byte(text.substr(5, 2));
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
  }
  return std::nullopt;
}

double known_text_size(double size) {
  // A NaN equals no entry and so gives 1 as well.
  return std::find(TEXT_SIZES.begin(), TEXT_SIZES.end(), size) != TEXT_SIZES.end() ? size : 1;
}

std::optional<StoredTheme> stored_theme(const json& theme) {
  if (!is_record(theme)) return std::nullopt;
  const json* shown = field(theme, "shown", 0);
  const json* follows = field(theme, "followsSystem", 1);
  if (!shown || !follows || !follows->is_boolean() || !is_record(*shown)) return std::nullopt;
  const json* shown_in = field(*shown, "appearance", 0);
  const json* colors = field(*shown, "colors", 1);
  if (!shown_in || !shown_in->is_string() || !colors || !is_record(*colors)) return std::nullopt;
  const json* color = field(*colors, "background", 0);
  // An absent or null colour is accepted, but one of another type rejects the whole theme. A text
  // that is no hex colour keeps the theme, without a colour.
  if (color && !color->is_null() && !color->is_string()) return std::nullopt;
  StoredTheme out{shown_in->get<std::string>(), follows->get<bool>(), std::nullopt};
  if (color && color->is_string()) out.color = hex_color(color->get<std::string>());
  return out;
}

std::optional<Rgb> background(const Look& look, std::string_view appearance) {
  const auto& theme = look.theme;
  // Only a theme that follows the system must match the appearance; a fixed one gives its colour
  // under either.
  if (!theme || (theme->follows_system && theme->shown_in != appearance)) return std::nullopt;
  return theme->color;
}

std::optional<Rgba> shown_background(const std::optional<Look>& look, std::string_view shown) {
  // Stricter than background(): even a fixed theme must have been shown in this appearance.
  if (look)
    if (const auto& theme = look->theme; theme && theme->shown_in == shown && theme->color)
      return Rgba{theme->color->red, theme->color->green, theme->color->blue, 255};
  return shown == "dark" ? std::nullopt : std::optional<Rgba>(LIGHT_DEFAULT);
}

std::optional<Rgba> window_background(const std::optional<Look>& look, std::string_view appearance) {
  if (look)
    if (auto stored = background(*look, appearance)) return Rgba{stored->red, stored->green, stored->blue, 255};
  // Without a stored colour to use, the page's chosen appearance outranks the window's: "light"
  // under a dark window gives LIGHT_DEFAULT. Any other text, or none, leaves it to the window's.
  const std::optional<std::string> chosen = look ? look->appearance : std::nullopt;
  if (chosen == "dark") return std::nullopt;
  if (chosen == "light") return LIGHT_DEFAULT;
  return appearance == "dark" ? std::nullopt : std::optional<Rgba>(LIGHT_DEFAULT);
}

}  // namespace window_state
