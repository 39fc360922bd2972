#pragma once
// Which appearance, light or dark, the desktop asks of the app: the settings portal's colour
// scheme (GNOME's dark style) and GTK's own settings. Pure: the platform reads the values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_style {

// The portal's `org.freedesktop.appearance` `color-scheme`: 1 dark, 2 light, 0 (or anything else)
// no preference.
enum class Scheme { none, dark, light };
Scheme scheme_of(std::optional<std::uint32_t> value);

// What the desktop says, as read.
struct Desktop {
  Scheme portal = Scheme::none;
  bool gtk_prefers_dark = false;  // gtk-application-prefer-dark-theme, as the desktop set it
  std::string theme_name;         // gtk-theme-name
  std::string theme_variable;     // GTK_THEME, "Name" or "Name:variant"
};

// A theme that draws dark whatever the preference: GTK_THEME's ":dark" variant, or a theme whose
// name ends in "-dark" (as GTK 3 named its dark variants).
bool dark_theme(const Desktop& desktop);

// "dark" or "light". A dark theme is dark: GTK draws it and the web view reports it dark whatever
// the preference says. Otherwise the portal's scheme when it has one, then GTK's own preference.
std::string appearance(const Desktop& desktop);

}  // namespace desktop_style
