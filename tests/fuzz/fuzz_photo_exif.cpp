// A photo's EXIF block, read from the start of any file in the Pictures folder: reading never
// crashes, and what it gives is within its ranges (a place with both halves on the globe, an
// orientation the tags number, an offset within a day).

#include "fuzz_check.hpp"
#include "system/photos/exif.hpp"

#include <cmath>
#include <string_view>

namespace exif = system_requests::photos::exif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto facts = exif::read(bytes)) {
    FUZZ_CHECK(facts->orientation >= 1 && facts->orientation <= 8);
    FUZZ_CHECK(facts->latitude.has_value() == facts->longitude.has_value());
    if (facts->latitude) {
      FUZZ_CHECK(std::isfinite(*facts->latitude) && std::abs(*facts->latitude) <= 90);
      FUZZ_CHECK(std::isfinite(*facts->longitude) && std::abs(*facts->longitude) <= 180);
    }
    if (facts->offset) FUZZ_CHECK(*facts->offset > -86400 && *facts->offset < 86400);
  }
  (void)exif::wall_seconds(bytes);
  if (auto offset = exif::offset_seconds(bytes)) FUZZ_CHECK(*offset > -86400 && *offset < 86400);
  return 0;
}
