/*
 * Checks how the desktop's settings come down to "light" or "dark". A Desktop holds the portal's
 * scheme, GTK's own preference for dark, the theme's name and the value of GTK_THEME, and
 * appearance weighs them in a fixed order. The portal's part is tested in two steps: unpacking the
 * number from its GVariant, then mapping that number to a scheme.
 */
#include "desktop_style/desktop_style.hpp"
#include "platform/appearance.hpp"

#include <gtest/gtest.h>

using desktop_style::Desktop;
using desktop_style::Scheme;

TEST(DesktopStyle, TheDarkThemeThenThePortalThenGtksOwnPreferenceDecide) {
  struct Case {
    const char* what;
    Desktop desktop;
    const char* expected;
  };
  // A dark theme under either name wins, then a portal scheme other than none, then GTK's flag.
  // The ending counts in either case of its first letter, but only as a whole: "Adwaita:darker" is
  // not dark. "Adwaita:hc" comes out dark only because the portal says so.
  const Case cases[] = {
      {"nothing said", {}, "light"},
      {"GNOME's dark style", {Scheme::dark, false, "Adwaita", ""}, "dark"},
      {"the portal's light wins over GTK's preference", {Scheme::light, true, "Adwaita", ""}, "light"},
      {"no portal preference: GTK's own", {Scheme::none, true, "Adwaita", ""}, "dark"},
      {"GTK_THEME's dark variant, gtk-theme-name still plain",
       {Scheme::none, false, "Adwaita", "Adwaita:dark"},
       "dark"},
      {"a dark variant draws dark even when the portal says light",
       {Scheme::light, false, "Adwaita", "Adwaita:dark"},
       "dark"},
      {"a theme named dark", {Scheme::none, false, "Adwaita-dark", ""}, "dark"},
      {"a theme named Dark", {Scheme::none, false, "Arc-Dark", ""}, "dark"},
      {"GTK_THEME without a variant", {Scheme::none, false, "Adwaita", "Adwaita"}, "light"},
      {"a variant other than dark", {Scheme::dark, false, "Adwaita", "Adwaita:hc"}, "dark"},
      {"darkness in the middle of a name is no variant", {Scheme::none, false, "Darkish", "Adwaita:darker"}, "light"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_style::appearance(c.desktop), c.expected) << c.what;
}

// Unknown numbers and a missing answer must become none, not light, because none is what lets
// GTK's own preference decide.
TEST(DesktopStyle, OnlyOneAndTwoAreASchemeOfTheirOwn) {
  EXPECT_EQ(desktop_style::scheme_of(1u), Scheme::dark);
  EXPECT_EQ(desktop_style::scheme_of(2u), Scheme::light);
  for (auto value :
       {std::optional<std::uint32_t>(0u), std::optional<std::uint32_t>(3u), std::optional<std::uint32_t>()})
    EXPECT_EQ(desktop_style::scheme_of(value), Scheme::none);
}

// ReadOne and SettingChanged carry the value in one variant, Read in two; anything else is no answer.
TEST(DesktopStyle, ThePortalsAnswerIsFoundInsideItsVariants) {
  // New variants start with a floating reference, which each outer variant takes over. Sinking the
  // outermost one leaves a single owned reference, so one unref per case frees all the layers.
  auto wrap = [](GVariant* value, int times) {
    for (int i = 0; i < times; ++i) value = g_variant_new_variant(value);
    return g_variant_ref_sink(value);
  };
  struct Case {
    const char* what;
    GVariant* value;
    std::optional<std::uint32_t> expected;
  };
  // The type matters as well as the value: a signed 1 is refused where an unsigned 1 is read. Six
  // layers are too many, so the unpacking has a limit.
  const Case cases[] = {
      {"bare", wrap(g_variant_new_uint32(1), 0), 1u},
      {"ReadOne", wrap(g_variant_new_uint32(2), 1), 2u},
      {"Read", wrap(g_variant_new_uint32(1), 2), 1u},
      {"a text", wrap(g_variant_new_string("1"), 1), std::nullopt},
      {"a signed number", wrap(g_variant_new_int32(1), 1), std::nullopt},
      {"nested past reason", wrap(g_variant_new_uint32(1), 6), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::color_scheme_value(c.value), c.expected) << c.what;
    g_variant_unref(c.value);
  }
  EXPECT_EQ(platform::color_scheme_value(nullptr), std::nullopt);
  // From the serialised form a bus message has.
  GVariant* sent = wrap(g_variant_new_uint32(1), 2);
  GBytes* bytes = g_variant_get_data_as_bytes(sent);
  // The bytes do not name their own type, so it is given here: the outermost layer is a variant.
  // The new value is floating and keeps its own hold on the bytes.
  GVariant* received = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARIANT, bytes, TRUE));
  EXPECT_EQ(platform::color_scheme_value(received), 1u);
  g_variant_unref(received);
  g_bytes_unref(bytes);
  g_variant_unref(sent);
}
