/*
 * Settles on dark or light from the desktop's hints, the first that decides winning: the theme,
 * then the portal, then GTK's own preference.
 */
#include "desktop_style/desktop_style.hpp"

namespace desktop_style {

Scheme scheme_of(std::optional<std::uint32_t> value) {
  if (value == 1u) return Scheme::dark;
  if (value == 2u) return Scheme::light;
  return Scheme::none;
}

bool dark_theme(const Desktop& desktop) {
  const std::string_view variable = desktop.theme_variable;
  // Only the part after the last colon counts, so "Adwaita:dark" is dark; otherwise the theme
  // name's ending decides.
  if (const auto colon = variable.rfind(':'); colon != std::string_view::npos && variable.substr(colon + 1) == "dark")
    return true;
  const std::string_view name = desktop.theme_name;
  return name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
}

std::string appearance(const Desktop& desktop) {
  // A dark theme wins even when the portal asks for light.
  if (dark_theme(desktop)) return "dark";
  if (desktop.portal == Scheme::dark) return "dark";
  if (desktop.portal == Scheme::light) return "light";
  return desktop.gtk_prefers_dark ? "dark" : "light";
}

}  // namespace desktop_style
