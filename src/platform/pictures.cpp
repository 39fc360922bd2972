/*
 * Decodes pictures held in memory at a reduced size and encodes them as thumbnails. The loader
 * calls on_size while decoded feeds it; the handler sets the target size or records a refusal in
 * the shared Sizing, which the feeding loop checks before each piece.
 */
#include "platform/pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

namespace pictures {

namespace {

struct Sizing {
  int side;
  std::uint64_t limit;
  bool refused = false;
};

// Runs once the header is read, before any pixel memory is taken. A size of 0 × 0 makes the
// loader stop with an error instead of decoding.
void on_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > sizing->limit) {
    sizing->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const int longer = std::max(width, height);
  if (longer <= sizing->side) return;
  const double scale = static_cast<double>(sizing->side) / longer;
  // Rounded to the nearest pixel: 4000 × 3000 at side 320 has scale 0.08 and becomes 320 × 240. A
  // 5000 × 4 strip would round to a height of 0, which stops the loader, so each side is at least
  // 1.
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale + 0.5)),
                             std::max(1, static_cast<int>(height * scale + 0.5)));
}

}  // namespace

std::optional<Pixbuf> decoded(std::string_view bytes, int side, std::uint64_t limit) {
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), g_object_unref);
  Sizing sizing{side, limit};
  // The handler writes to this local, so the loader has to be closed before the function returns.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size), &sizing);
  bool fed = true;
  // In pieces, so a refused header stops the feeding early.
  constexpr std::size_t piece = 64 * 1024;
  for (std::size_t at = 0; at < bytes.size() && fed && !sizing.refused; at += piece) {
    const auto part = bytes.substr(at, piece);
    fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(part.data()), part.size(), nullptr);
  }
  // Closed after a failed or refused feed too, as a loader must be before its last reference goes.
  // Closing also reports data that ended too early.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!fed || !closed || sizing.refused) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::nullopt;
  // The loader owns the pixbuf it returns; the extra reference lets the picture outlive it.
  return Pixbuf(static_cast<GdkPixbuf*>(g_object_ref(pixbuf)), g_object_unref);
}

std::optional<std::string> thumbnail(std::string_view bytes, int side, std::uint64_t limit) {
  auto picture = decoded(bytes, side, limit);
  if (!picture) return std::nullopt;
  GdkPixbuf* pixbuf = picture->get();
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const bool saved = alpha ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)
                           : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "85",
                                                       nullptr);
  if (!saved) return std::nullopt;
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace pictures
