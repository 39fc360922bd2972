// A HEIF file's type box and its stored EXIF item, from any file in the Pictures folder: telling
// the type never reads past the bytes, and an unwrapped item is always an "Exif" marker before a
// TIFF header, cut from the item itself, which the EXIF reader then reads without crashing.

#include "fuzz_check.hpp"
#include "heif_info/heif_info.hpp"
#include "system/photos/exif.hpp"

#include <string_view>

namespace photos = system_requests::photos;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)heif_info::looks_like(bytes);
  if (auto block = heif_info::exif_of_item(bytes)) {
    FUZZ_CHECK(block->size() >= 10 && block->size() <= size + 6);
    FUZZ_CHECK(block->starts_with(std::string_view("Exif\0\0", 6)));
    const std::string_view tiff = std::string_view(*block).substr(6);
    FUZZ_CHECK(bytes.ends_with(tiff));
    FUZZ_CHECK(tiff.starts_with(std::string_view("II*\0", 4)) || tiff.starts_with(std::string_view("MM\0*", 4)));
    (void)photos::exif::read(*block);
  }
  return 0;
}
