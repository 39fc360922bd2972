#pragma once
// Where the files the app ships beside its program lie: under an installed bundle
// (<prefix>/lib/tovra-desktop/Tovra.app/bin/<program>), else in the source tree of a build folder,
// reached through the build folder's link `shipped/icons`.

#include <filesystem>
#include <string>

namespace shipped {

// The app's own icons (the menu-bar item's): share/tovra-desktop/icons in the bundle, else the
// source tree's config/icons.
std::filesystem::path own_icons();

// Where an icon theme finds the app's icon: <prefix>/share/icons of an install, else the source
// tree's config/icons (whose icons sit in the folder itself, as a theme's search path allows).
std::filesystem::path theme_icons();

// The app icon's drawn picture of one size (a PNG, 32 or 128 pixels square): the theme's
// hicolor/<size>x<size>/apps/<id>.png of an install, else the source tree's <id>-<size>.png (through
// the build folder's link).
std::filesystem::path app_picture(const std::string& id, int size);

}  // namespace shipped
