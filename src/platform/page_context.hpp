#pragma once
// The web context of the app's pages, in a header of its own so that the benchmarks' bare
// WebKitGTK programs run with the very settings the app runs with.

#include <webkit2/webkit2.h>

#include <cstdlib>

namespace platform {

// Nothing kept on disk; the pages' memory looked at less often than WebKit's default; caches
// sized for a program that shows its own pages and few others.
inline WebKitWebContext* new_page_context() {
  // Each web process measures its memory every 30 s by default, reading the whole of
  // /proc/self/smaps: some 20 ms of the page's process at rest, twice a minute. The measure acts
  // only as a page nears its memory limit (by default at most 3 GiB), far above the app's few
  // hundred megabytes; WebKit's watch on the computer's free memory, in this process, stays as it is.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 120);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

// Set before GTK starts a web process: the DMA-BUF renderer shows blank windows on several GPU
// stacks; "=0" in the environment still opts back in.
inline void choose_page_renderer() { ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0); }

}  // namespace platform
