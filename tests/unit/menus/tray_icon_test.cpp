// The menu-bar item's icon as a tray host draws it: looked up in the item's icon folder and, being
// symbolic, recoloured to the panel's text colour, so it shows on a dark panel as on a light one.
#include "menu_bar/menu_bar.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

struct Drawn {
  int opaque = 0;      // pixels with alpha of at least half
  int off_colour = 0;  // of those, how many stray from the asked colour
};

Drawn draw(GtkIconInfo* info, const GdkRGBA& colour) {
  Drawn drawn;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &colour, nullptr, nullptr, nullptr, nullptr, &error);
  if (!pixbuf) {
    ADD_FAILURE() << (error ? error->message : "no picture");
    g_clear_error(&error);
    return drawn;
  }
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int want[3] = {static_cast<int>(colour.red * 255), static_cast<int>(colour.green * 255),
                       static_cast<int>(colour.blue * 255)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (channels < 4 || p[3] < 128) continue;
      ++drawn.opaque;
      for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - want[c]) > 40) {
          ++drawn.off_colour;
          break;
        }
    }
  }
  g_object_unref(pixbuf);
  return drawn;
}

TEST(TrayIcon, IsSymbolicAndTakesThePanelsColour) {
  const auto file = menu_bar::icon_file();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  GtkIconTheme* theme = gtk_icon_theme_new();
  const std::string folder = file.parent_path().string();
  const gchar* path[] = {folder.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  const std::string name = file.stem().string();  // the item's IconName
  for (int size : {16, 22, 24, 32}) {
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_TRUE(info) << name << " at " << size;
    EXPECT_TRUE(gtk_icon_info_is_symbolic(info)) << name;
    for (const GdkRGBA& panel_text : {GdkRGBA{1, 1, 1, 1}, GdkRGBA{0, 0, 0, 1}, GdkRGBA{0.9, 0.5, 0.1, 1}}) {
      const Drawn drawn = draw(info, panel_text);
      // The mark covers a fair part of its square, all of it in the panel's colour.
      EXPECT_GT(drawn.opaque, size * size / 6) << size;
      EXPECT_EQ(drawn.off_colour, 0) << size << " in " << panel_text.red << "," << panel_text.green;
    }
    g_object_unref(info);
  }
  g_object_unref(theme);
}

}  // namespace
