#include "platform/appearance.hpp"

#include <cstdio>

namespace platform {

namespace {

struct SystemPreference {
  bool read = false;
  gboolean prefer_dark = FALSE;
};
SystemPreference system_preference;

// The app menu bar is transparent in the stock themes, so it would show the window colour chosen
// for the page (light before a dark page has stored its own) under the theme's light or dark text.
void paint_menu_bars_from_theme(GtkWidget* window) {
  static bool painted = false;
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (painted || !screen) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, "menubar { background-color: @theme_bg_color; }", -1, nullptr)) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    painted = true;
  }
  g_object_unref(provider);
}

}  // namespace

std::string current_appearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "dark";
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const bool dark_theme = theme_name && (g_str_has_suffix(theme_name, "-dark") || g_str_has_suffix(theme_name, ":dark"));
  g_free(theme_name);
  return prefer_dark || dark_theme ? "dark" : "light";
}

void set_theme(const std::optional<std::string>& theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!system_preference.read) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &system_preference.prefer_dark, nullptr);
    system_preference.read = true;
  }
  const gboolean dark = theme ? (*theme == "dark") : system_preference.prefer_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}


std::expected<void, std::string> set_background(GtkWidget* window, WebKitWebView* view, window_state::Rgba color) {
  if (!window) return std::unexpected(std::string("there is no window"));
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "tovra-background"));
  if (!provider) {
    paint_menu_bars_from_theme(window);
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "tovra-background", provider, g_object_unref);
  }
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", color.red, color.green,
                color.blue, color.alpha / 255.0);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(provider, css, -1, &error)) {
    std::string text = error ? error->message : "the style was refused";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  if (!view) return std::unexpected(std::string("the window has no web view"));
  const GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  return {};
}

}  // namespace platform
