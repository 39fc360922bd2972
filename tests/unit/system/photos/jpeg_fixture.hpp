/*
 * Turns a chosen time, offset, place and orientation into a little-endian TIFF block and can
 * splice it into a JPEG encoded by gdk-pixbuf. The block is planned before it is written: entries
 * are gathered for up to three directories, their sizes give each directory's offset, and then the
 * bytes follow in that same order. The size calculation and the writer must therefore agree byte
 * for byte, or the pointers miss their directories. Nothing is shared between calls.
 */
#pragma once
// Small JPEGs made by the tests, with an EXIF block of their own writing (time, offset, place,
// orientation), independent of the reader under test.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace photo_fixture {

struct Exif {
  std::optional<std::string> taken;   // "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> offset;  // "+01:00"
  // Latitude then longitude in degrees; negative means south or west.
  std::optional<std::pair<double, double>> place;
  int orientation = 0;  // 0: none written
};

namespace detail {

// Low byte first, to match the "II" mark in the TIFF header: 42 becomes 2a 00. Bits above the
// sixteenth are dropped.
inline void u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xffff);
  u16(out, v >> 16);
}

struct Entry {
  std::uint16_t tag, type;
  // Counts values of the type, not bytes: three rationals have a count of 3 and 24 bytes of data.
  std::uint32_t count;
  std::string data;
};

// Two bytes of entry count, twelve per entry, four for the link to a next directory, then the
// values too long to sit in their entry. The four place entries take 2 + 48 + 4 + 2 * 24 = 102
// bytes.
inline std::size_t ifd_size(const std::vector<Entry>& entries) {
  std::size_t size = 2 + 12 * entries.size() + 4;
  for (const auto& e : entries)
    if (e.data.size() > 4) size += e.data.size();
  return size;
}

// One IFD at offset `at` of the TIFF data; values longer than four bytes follow it.
inline std::string ifd(const std::vector<Entry>& entries, std::uint32_t at) {
  std::string out, data;
  u16(out, static_cast<std::uint32_t>(entries.size()));
  // Offsets count from the start of the TIFF data, hence `at`: one entry in a directory at 8 puts
  // its long value at 8 + 2 + 12 + 4 = 26.
  const std::uint32_t data_at = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  for (const auto& e : entries) {
    u16(out, e.tag);
    u16(out, e.type);
    u32(out, e.count);
    if (e.data.size() <= 4) {
      // A short value takes the place of the offset itself, padded at the end: "N" and its null
      // become 4e 00 00 00.
      out += e.data + std::string(4 - e.data.size(), '\0');
    } else {
      // The offset must be taken before the value is appended, while data.size() still marks where
      // it will begin.
      u32(out, data_at + static_cast<std::uint32_t>(data.size()));
      data += e.data;
    }
  }
  // No further directory is chained after this one.
  u32(out, 0);
  return out + data;
}

inline Entry ascii(std::uint16_t tag, const std::string& text) {
  // The count includes the closing null, so a time of 19 characters is written as 20.
  return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + std::string(1, '\0')};
}
inline Entry degrees(std::uint16_t tag, double value) {
  // The sign is dropped because the N/S or E/W entry beside it carries the hemisphere. 59.3293
  // becomes 59/1, 19/1 and 4548000/100000, which is 45.48 seconds.
  value = std::fabs(value);
  const double d = std::floor(value), m = std::floor((value - d) * 60), s = ((value - d) * 60 - m) * 60;
  std::string data;
  u32(data, static_cast<std::uint32_t>(d));
  u32(data, 1);
  u32(data, static_cast<std::uint32_t>(m));
  u32(data, 1);
  u32(data, static_cast<std::uint32_t>(std::llround(s * 100000)));
  u32(data, 100000);
  return {tag, 5, 3, data};
}

}  // namespace detail

// The APP1 payload: "Exif\0\0" and little-endian TIFF data.
inline std::string exif_block(const Exif& exif) {
  using namespace detail;
  std::vector<Entry> zero, sub, gps;
  if (exif.orientation) {
    std::string v;
    u16(v, static_cast<std::uint32_t>(exif.orientation));
    zero.push_back({0x0112, 3, 1, v});
  }
  if (exif.taken) sub.push_back(ascii(0x9003, *exif.taken));
  if (exif.offset) sub.push_back(ascii(0x9011, *exif.offset));
  if (exif.place) {
    gps.push_back(ascii(1, exif.place->first < 0 ? "S" : "N"));
    gps.push_back(degrees(2, exif.place->first));
    gps.push_back(ascii(3, exif.place->second < 0 ? "W" : "E"));
    gps.push_back(degrees(4, exif.place->second));
  }
  // Four placeholder bytes give the pointer its final size, so the directory can be measured
  // before the offsets are known.
  if (!sub.empty()) zero.push_back({0x8769, 4, 1, std::string(4, '\0')});
  if (!gps.empty()) zero.push_back({0x8825, 4, 1, std::string(4, '\0')});
  const std::uint32_t zero_at = 8;
  const std::uint32_t sub_at = zero_at + static_cast<std::uint32_t>(ifd_size(zero));
  // With a time alone, the first directory takes 18 bytes and the second begins at 26; without
  // time and offset, the place directory takes that spot.
  const std::uint32_t gps_at = sub_at + static_cast<std::uint32_t>(sub.empty() ? 0 : ifd_size(sub));
  for (auto& e : zero) {
    // Cleared first because u32 appends; the value stays four bytes long, so the sizes measured
    // above still hold.
    if (e.tag == 0x8769) e.data.clear(), u32(e.data, sub_at);
    if (e.tag == 0x8825) e.data.clear(), u32(e.data, gps_at);
  }
  std::string tiff = "II";
  u16(tiff, 42);
  u32(tiff, zero_at);
  tiff += ifd(zero, zero_at);
  if (!sub.empty()) tiff += ifd(sub, sub_at);
  if (!gps.empty()) tiff += ifd(gps, gps_at);
  // The explicit length keeps both nulls, where a plain C string would end at the first.
  return std::string("Exif\0\0", 6) + tiff;
}

// A plain-coloured JPEG of that size; the left half red and the right half blue, so a turned
// picture can be told from one that is not.
inline std::string jpeg(int width, int height, const std::optional<Exif>& exif = std::nullopt) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by the stride, since gdk-pixbuf may pad them beyond three bytes per
      // pixel.
      guchar* p = pixels + y * stride + x * 3;
      const bool left = x < width / 2;
      p[0] = left ? 230 : 20;
      p[1] = 20;
      p[2] = left ? 20 : 230;
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  if (!exif) return out;
  const std::string block = exif_block(*exif);
  std::string segment = "\xff\xe1";
  // The segment length counts its own two bytes but not the marker, and is high byte first, unlike
  // the TIFF data: a block of 100 bytes gives 00 66. It has to fit in 16 bits.
  const auto length = static_cast<std::uint32_t>(block.size() + 2);
  segment.push_back(static_cast<char>(length >> 8));
  segment.push_back(static_cast<char>(length & 0xff));
  segment += block;
  // The segment goes straight after the two-byte start-of-image marker, ahead of everything the
  // encoder wrote.
  return out.substr(0, 2) + segment + out.substr(2);
}

inline void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace photo_fixture
