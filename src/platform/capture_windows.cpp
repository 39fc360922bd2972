/*
 * Opens pages in offscreen windows and turns what a web view shows into PNG bytes. The public
 * methods post their work to the main loop; opening and closing one preview wait for its result,
 * while closing them all does not. A picture passes through a chain of callbacks: the script that
 * finishes animations, when one is wanted, then the snapshot, then the cutting and encoding, with
 * a heap-allocated job carrying the caller's promise to the end. Previews are found by a label
 * made from their number, so the same number opens, photographs and closes one.
 */
#include "platform/capture_windows.hpp"

#include "error_text/error_text.hpp"
#include "platform/main_wait.hpp"
#include "platform/windows.hpp"
#include "window_state/store.hpp"

#include <cairo.h>

#include <cmath>
#include <cstdio>

namespace platform {

namespace {

using Outcome = std::expected<std::string, std::string>;
using Done = std::expected<void, std::string>;

// A window larger than any screen would only cost memory: the engine's sizes are held to this.
constexpr double largest_side = 16384;

// Clamped before rounding, so 0.4 becomes 1, 799.5 becomes 800 and 20000 becomes 16384.
int side(double points) { return static_cast<int>(std::lround(std::clamp(points, 1.0, largest_side))); }

bool usable_zoom(double zoom) { return std::isfinite(zoom) && zoom > 0; }

// One picture on its way through the callbacks, which pass it on as their data pointer. Each path
// must end in a single `finish`, which deletes the job, so nothing may touch it afterwards. The
// reference on the view keeps it valid if its window is destroyed while a snapshot is under way.
struct Job {
  std::shared_ptr<std::promise<Outcome>> promise;
  std::optional<capture::Area> area;
  WebKitWebView* view;  // held

  void finish(Outcome outcome) {
    promise->set_value(std::move(outcome));
    g_object_unref(view);
    delete this;
  }
};

// Cairo hands over the PNG in several chunks; the explicit length matters because the bytes may
// contain zeros.
cairo_status_t append(void* data, const unsigned char* bytes, unsigned int length) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes), length);
  return CAIRO_STATUS_SUCCESS;
}

// The snapshot's pixels, cut to the shot's rectangle and drawn in view points.
Outcome png_of(cairo_surface_t* snapshot, WebKitWebView* view, const std::optional<capture::Area>& area) {
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(view));
  auto rect = capture::shot_rect(area, webkit_web_view_get_zoom_level(view), width, height);
  // The type is tested before the width, which can be read only from an image surface.
  if (!rect || cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_width(snapshot) <= 0)
    return std::unexpected(std::string(capture::no_pixels));
  double scale_x = 1, scale_y = 1;
  cairo_surface_get_device_scale(snapshot, &scale_x, &scale_y);
  // Snapshot units per view point: the display's scale factor, unless the surface carries it.
  const double ratio = cairo_image_surface_get_width(snapshot) / scale_x / width;
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rect->width, rect->height);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return std::unexpected(std::string(capture::cannot_read));
  }
  cairo_t* cr = cairo_create(out);
  // With a view 800 points wide and a snapshot of 1600 pixels at device scale 1, the ratio is 2:
  // drawing shrinks by half, and a rectangle starting at x = 100 shifts the source by -200
  // snapshot units, which puts that point on the left edge. If the surface carries scale 2 itself,
  // the ratio is 1. The scale must be set before the source, whose offsets are read in the scaled
  // units.
  cairo_scale(cr, 1 / ratio, 1 / ratio);
  cairo_set_source_surface(cr, snapshot, -rect->x * ratio, -rect->y * ratio);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  const cairo_status_t written = cairo_surface_write_to_png_stream(out, append, &bytes);
  cairo_surface_destroy(out);
  if (written != CAIRO_STATUS_SUCCESS || bytes.empty()) return std::unexpected(std::string(capture::cannot_save));
  return bytes;
}

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<Job*>(data);
  GError* error = nullptr;
  cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!snapshot) {
    std::string problem = error_text::take(error, capture::no_screenshot);
    return job->finish(std::unexpected(std::move(problem)));
  }
  auto outcome = png_of(snapshot, job->view, job->area);
  // The snapshot belongs to this callback and is released whether or not the encoding worked.
  cairo_surface_destroy(snapshot);
  job->finish(std::move(outcome));
}

void take_snapshot(Job* job) {
  webkit_web_view_get_snapshot(job->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshot_taken, job);
}

void animations_finished(GObject* source, GAsyncResult* result, gpointer data) {
  // A page whose animations could not be finished is still photographed as it is.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
    g_object_unref(value);
  take_snapshot(static_cast<Job*>(data));
}

struct OtherHeights {
  GtkWidget* view;
  GtkWidget* title_bar;  // outside the window's size already
  int height = 0;
};

// Adds up the natural heights of visible children, so a 600-point window with a 40-point bar
// leaves 560 for the view.
void add_other_height(GtkWidget* child, gpointer data) {
  auto* heights = static_cast<OtherHeights*>(data);
  if (child == heights->view || child == heights->title_bar || !gtk_widget_get_visible(child)) return;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(child, &minimum, &natural);
  heights->height += natural;
}

// The main window's inner size in logical points: its web view, without anything else the window
// shows beside it (its title bar is not part of the window's size).
capture::Size main_view_size(GtkWidget* main) {
  auto* view = GTK_WIDGET(web_view_of(main));
  if (view && gtk_widget_get_realized(view)) {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(view, &allocation);
    // GTK gives a widget a 1 by 1 allocation until it is laid out, so such a size is not taken as
    // real.
    if (allocation.width > 1 && allocation.height > 1) return {double(allocation.width), double(allocation.height)};
  }
  // Never laid out (a hidden start): the window's size less what it shows besides the view.
  gint width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(main), &width, &height);  // logical points in GTK 3
  OtherHeights others{view, gtk_window_get_titlebar(GTK_WINDOW(main))};
  gtk_container_forall(GTK_CONTAINER(main), add_other_height, &others);
  return {double(width), double(std::max(1, height - others.height))};
}

// Windows are collected first and destroyed afterwards, so a destroy handler that changes the list
// cannot upset the loop over it.
void destroy_previews(Shell& shell) {
  std::vector<GtkWidget*> previews;
  for (const auto& [label, window] : shell.windows)
    if (label.starts_with("preview-")) previews.push_back(window);
  for (GtkWidget* window : previews) gtk_widget_destroy(window);
}

}  // namespace

std::expected<void, std::string> DesktopCaptureWindows::open_preview(const capture::PreviewOpen& open) {
  auto store = app_.try_state<window_state::WindowStore>();
  const double chosen_text_size = store ? store->text_size() : 1.0;
  auto opened = on_main<Done>(app_, [open, chosen_text_size](Shell& shell) -> Done {
    const std::string label = capture::label_of(open.preview);
    // Opening a number again replaces its earlier preview.
    if (GtkWidget* old = shell.window(label)) gtk_widget_destroy(old);
    capture::Size size;
    if (open.size) {
      size = *open.size;
    } else {
      GtkWidget* main = shell.window("main");
      if (!main) return std::unexpected(std::string(capture::no_window));
      size = main_view_size(main);
    }
    // The last check that can fail comes before the new window is made, so there is nothing to
    // undo.
    if (!shell.views) return std::unexpected(std::string("the app's web views are not ready"));
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Preview");
    WebKitWebView* view = shell.views->create(label);
    gtk_widget_set_size_request(GTK_WIDGET(view), side(size.width), side(size.height));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    list_window(shell, label, window);
    // A usable requested zoom wins; a requested 0 falls back to the stored text size, and an
    // unusable stored one to 1.0.
    const double zoom = open.text_size && usable_zoom(*open.text_size) ? *open.text_size : chosen_text_size;
    webkit_web_view_set_zoom_level(view, usable_zoom(zoom) ? zoom : 1.0);
    gtk_widget_show_all(window);
    // Only starts the load: success means the window exists, not that its page has finished
    // loading.
    webkit_web_view_load_uri(view, shell.views->page_address(capture::preview_page(open.preview)).c_str());
    return {};
  });
  // The outer result tells whether the main thread delivered an answer, the inner one whether the
  // preview opened.
  if (!opened) return std::unexpected(std::string("the app did not open the preview window"));
  return *opened;
}

// Closing a preview that is not open counts as success.
std::expected<void, std::string> DesktopCaptureWindows::close_preview(std::uint64_t preview) {
  auto closed = on_main<bool>(app_, [label = capture::label_of(preview)](Shell& shell) {
    if (GtkWidget* window = shell.window(label)) gtk_widget_destroy(window);
    return true;
  });
  if (!closed) return std::unexpected(std::string("the app did not close the preview window"));
  return {};
}

void DesktopCaptureWindows::close_every_preview() {
  app_.on_main([app = app_] { destroy_previews(app.state<Shell>()); });
}

// Blocks its caller until the callbacks answer, so it must not run on the main thread, whose loop
// has to deliver them. The promise is shared, so an answer that comes after the wait has ended
// still has a place to go.
std::expected<std::string, std::string> DesktopCaptureWindows::picture(const capture::Shot& shot) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  app_.on_main([app = app_, shot, promise] {
    WebKitWebView* view = web_view_of(app.state<Shell>().window(capture::label_of(shot.preview)));
    if (!view) return promise->set_value(std::unexpected(std::string(capture::no_window)));
    auto* job = new Job{promise, shot.area, WEBKIT_WEB_VIEW(g_object_ref(view))};
    // An area or a moving shot is taken as the page stands, without finishing its animations.
    if (shot.area || shot.moving) return take_snapshot(job);
    const std::string script(capture::finish_animations);
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   animations_finished, job);
  });
  // The snapshot has no deadline of its own; this only keeps a worker from waiting forever on a
  // loop that has stopped.
  if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready)
    return std::unexpected(std::string(capture::no_screenshot));
  // If the posted work is dropped without running, the promise is destroyed unanswered; the future
  // then becomes ready and `get` throws.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(capture::no_screenshot));
  }
}

}  // namespace platform
