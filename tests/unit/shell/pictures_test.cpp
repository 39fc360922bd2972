/*
 * Checks that a thumbnail comes out scaled down, and that a picture declaring a huge size is
 * refused without its pixels taking up memory. Hand-built PNG and GIF bytes claim the huge sizes
 * while holding almost no data, and the growth of the process's peak memory shows whether room was
 * made for them. A real PNG written by gdk-pixbuf is the accepted case.
 */
#include "pictures/pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

namespace {

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // The mask 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial goes in only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, while the checksum covers the type and the data, as PNG
  // requires.
  return big_endian(static_cast<std::uint32_t>(data.size())) + type + data + big_endian(crc32(type + data));
}

// A PNG header that declares a huge picture, followed by a little data.
std::string declared_png(std::uint32_t width, std::uint32_t height) {
  // The explicit length keeps the zero bytes, which would otherwise end the literal.
  std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string("\x78\x9c\x63\x00", 4));
}

// A GIF whose screen and image declare a huge size, with a scrap of image data.
std::string declared_gif(int width, int height) {
  std::string gif = "GIF89a";
  // GIF stores its numbers low byte first: 20000 is 0x4e20 and goes out as 0x20, 0x4e.
  const auto le = [&](int v) {
    gif += static_cast<char>(v & 0xff);
    gif += static_cast<char>(v >> 8);
  };
  le(width);
  le(height);
  gif += std::string(3, '\0');
  gif += ',';
  le(0);
  le(0);
  le(width);
  le(height);
  gif += std::string("\0\x02\x02\x4c\x01\0;", 7);
  return gif;
}

// This is the peak so far, which does not fall when memory is freed, so a difference shows only
// growth past the earlier peak. Linux counts it in KiB.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(Pictures, ThumbnailsAreSmallAndHugePicturesAreNotDecoded) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 900, 300);
  gdk_pixbuf_fill(pixbuf, 0x11223380);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  const std::string png(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);

  auto small = pictures::thumbnail(png);
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(small->starts_with("\x89PNG"));  // transparency keeps PNG
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(small->data()), small->size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  // The width goes from 900 to 320, so the height is 300 * 320 / 900 = 106.67, rounded to 107. The
  // loader owns the pixbuf, so it is released only after both checks.
  EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 320);
  EXPECT_EQ(gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(loader)), 107);
  g_object_unref(loader);

  const long before = max_rss_kib();
  EXPECT_EQ(pictures::thumbnail(declared_png(16000, 16000)), std::nullopt);
  EXPECT_EQ(pictures::thumbnail(declared_gif(20000, 20000)), std::nullopt);
  EXPECT_LT(max_rss_kib() - before, 100 * 1024);  // ~750 MB and more if they had been decoded
  EXPECT_EQ(pictures::thumbnail("not a picture"), std::nullopt);
  EXPECT_EQ(pictures::thumbnail(png, 320, 1000), std::nullopt);  // over a stated limit
}

}  // namespace
