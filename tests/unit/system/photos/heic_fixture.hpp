#pragma once
// Small HEIC and WebP files made by the tests: HEIC through libheif's own encoder, with an EXIF
// item written by the tests' EXIF writer and the turn kept in the container; WebP through the
// gdk-pixbuf loader. The left half red and the right half blue, as the JPEGs.

#include "jpeg_fixture.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>

#include <optional>
#include <string>

namespace photo_fixture {

// Nothing when this computer's libheif cannot encode (no HEVC encoder).
inline std::optional<std::string> heic(int width, int height, const std::optional<Exif>& exif = std::nullopt,
                                       heif_orientation turn = heif_orientation_normal) {
  // The gdk-pixbuf loader ends its own use of libheif with heif_deinit, which drops the encoders
  // that this use needs: taken again for each file.
  heif_init(nullptr);
  struct Ended {
    ~Ended() { heif_deinit(); }
  } ended;
  heif_image* image = nullptr;
  if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code != heif_error_Ok)
    return std::nullopt;
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = pixels + y * stride + x * 3;
      const bool left = x < width / 2;
      p[0] = left ? 230 : 20;
      p[1] = 20;
      p[2] = left ? 20 : 230;
    }
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::optional<std::string> out;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = turn;
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok) {
      bool ok = true;
      if (exif) {
        const std::string block = exif_block(*exif);
        ok = heif_context_add_exif_metadata(context, handle, block.data(), static_cast<int>(block.size())).code ==
             heif_error_Ok;
      }
      heif_image_handle_release(handle);
      std::string bytes;
      heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* into) {
                           static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                         }};
      if (ok && heif_context_write(context, &writer, &bytes).code == heif_error_Ok) out = std::move(bytes);
    }
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
  }
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

// Nothing when the WebP loader cannot save.
inline std::optional<std::string> webp(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0xe61414ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  std::optional<std::string> out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "webp", nullptr, nullptr)) out = std::string(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

}  // namespace photo_fixture
