#include "platform/focus_cycle.hpp"

namespace platform {

namespace {

// WebKitGTK gives the focus to the window when Tab leaves the page's last control (or Shift+Tab
// its first). The window, having nothing else to focus (or, with a header bar, the wrong thing),
// hands it back with no element focused: one press lands on nothing. So the web view keeps the
// focus and the press is given to the page once more; with nothing focused, the page goes to its
// first (or last) control in its own tab order, frames and dialogs included. A header bar is
// reached the GNOME way, with F10 and its own keys.
struct Cycle {
  bool fresh = false;         // a press of the person's has come since the last one given again
  bool fresh_before = false;  // `fresh` before the press now being delivered
  bool pending = false;       // a press given again is on its way
  GtkDirectionType direction = GTK_DIR_TAB_FORWARD;
};

// Marks a press given again, in a modifier bit no keyboard sets. Copies keep it: WebKit's of
// presses the page left alone, and an input method's of presses it handed back.
constexpr auto given_again = GDK_MODIFIER_RESERVED_23_MASK;

Cycle* cycle_of(gpointer view) { return static_cast<Cycle*>(g_object_get_data(G_OBJECT(view), "tovra-tab-cycle")); }

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* cycle = static_cast<Cycle*>(data);
  cycle->fresh_before = cycle->fresh;
  if (!(event->state & given_again)) cycle->fresh = true;
  // Keyboards send Shift+Tab as ISO_Left_Tab, which WebKitGTK names "Unidentified" to the page, so
  // the page's own Tab handling (a dialog keeping Tab inside) would miss it. The page gets it as
  // browsers give it: Tab with Shift.
  if (event->keyval == GDK_KEY_ISO_Left_Tab) {
    event->keyval = GDK_KEY_Tab;
    event->state = GdkModifierType(event->state | GDK_SHIFT_MASK);
  }
  return FALSE;
}

// Only presses WebKit turned down come here: its copies of presses the page left alone, sent
// back through GTK. They are no new press, so they cannot start another round.
gboolean on_key_passed_on(GtkWidget*, GdkEventKey*, gpointer data) {
  auto* cycle = static_cast<Cycle*>(data);
  cycle->fresh = cycle->fresh_before;
  return FALSE;
}

GdkEvent* tab_press(GtkWidget* view, GtkDirectionType direction) {
  GdkWindow* surface = gtk_widget_get_window(view);
  if (!surface) return nullptr;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(surface));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  const bool back = direction == GTK_DIR_TAB_BACKWARD;
  event->key.keyval = GDK_KEY_Tab;
  event->key.state = GdkModifierType((back ? GDK_SHIFT_MASK : 0) | given_again);
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) && count > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  return event;
}

gboolean give_again(gpointer data) {
  auto* view = GTK_WIDGET(data);
  auto* cycle = cycle_of(view);
  cycle->pending = false;
  // The person may have moved on meanwhile.
  if (!gtk_widget_is_focus(view) || !gtk_widget_get_realized(view)) return G_SOURCE_REMOVE;
  GdkEvent* event = tab_press(view, cycle->direction);
  if (!event) return G_SOURCE_REMOVE;
  gtk_widget_event(view, event);
  gdk_event_free(event);
  return G_SOURCE_REMOVE;
}

gboolean on_focus(GtkWidget* view, GtkDirectionType direction, gpointer data) {
  if ((direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) || !gtk_widget_is_focus(view))
    return FALSE;  // arrows, or the focus coming in from elsewhere in the window: GTK's own way
  auto* cycle = static_cast<Cycle*>(data);
  // Once per press of the person's: a page with nothing to stop at hands the press given again
  // straight back.
  if (cycle->fresh && !cycle->pending) {
    cycle->fresh = false;
    cycle->pending = true;
    cycle->direction = direction;
    // Later, so that WebKit has finished with the press that left the page.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, give_again, g_object_ref(view), g_object_unref);
  }
  return TRUE;
}

void free_cycle(gpointer data) { delete static_cast<Cycle*>(data); }

}  // namespace

void keep_tab_in_page(WebKitWebView* view) {
  auto* cycle = new Cycle;
  g_object_set_data_full(G_OBJECT(view), "tovra-tab-cycle", cycle, free_cycle);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), cycle);
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_passed_on), cycle);
  g_signal_connect(view, "focus", G_CALLBACK(on_focus), cycle);
}

}  // namespace platform
