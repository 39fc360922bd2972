#pragma once
// What a HEIF file (HEIC, as phones write them; AVIF) says of itself through libheif, read from its
// boxes without decoding a pixel: the primary picture's size as shown and its EXIF block. The file
// is outside input: its size and the block's are bounded, and a file libheif cannot read is a file
// with no facts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace heif_info {

// Files larger than this are not opened; no camera writes one.
inline constexpr std::uint64_t most_file_bytes = 512ull * 1024 * 1024;
// An EXIF block larger than this is left unread.
inline constexpr std::size_t most_exif_bytes = std::size_t{1024} * 1024;

struct Facts {
  // As shown: libheif has turned the size by the file's own rotation.
  int width = 0, height = 0;
  // "Exif\0\0" and the TIFF data, as the EXIF reader takes it.
  std::optional<std::string> exif;
};

// Whether the start of a file is a HEIF file's type box with one of the HEIF image brands.
bool looks_like(std::string_view head);

// Whether the start of a file is a type box at all ("ftyp" after the box's size): gdk-pixbuf hands
// every such file to its HEIF loader, which decodes the whole picture before it tells its size.
bool in_type_box(std::string_view head);

// The stored EXIF item (a 4-byte big-endian offset to the TIFF header, then the bytes) as the
// EXIF reader takes it; nothing when the offset points outside or no TIFF header is there.
std::optional<std::string> exif_of_item(std::string_view stored);

// Nothing when libheif is missing or cannot read the file. The descriptor's file is read from its
// start with pread; the bytes must stay alive while this runs.
std::optional<Facts> read(const std::string& path);
std::optional<Facts> read_descriptor(int fd);
std::optional<Facts> read_bytes(std::string_view bytes);

}  // namespace heif_info
