#pragma once
// A key pressed and let go as the display would deliver it to a window: the test hooks' "key" and the
// window tests press keys through this one way. Inline, so only what includes it carries it.

#include <gtk/gtk.h>

namespace platform {

// Presses `keyval` with `state` on `window`'s surface and lets it go, through GTK's own event path;
// false when the window has no surface yet. The release matters: a page's button takes Space on its
// keyup, as it does from a keyboard.
inline bool press_key(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0)) {
  GdkWindow* surface = window ? gtk_widget_get_window(window) : nullptr;
  if (!keyval || !surface) return false;
  // The hardware code the keymap gives the key, as a keyboard's press carries one.
  guint16 hardware = 0;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(surface)), keyval, &keys,
                                        &count) &&
      count > 0)
    hardware = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = hardware;
    if (seat) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  return true;
}

}  // namespace platform
