#pragma once
// What a photo's EXIF block says about it: when it was taken (the camera's wall clock, and the
// offset when the camera wrote one), where, and which way up it is. A pure reader of outside
// bytes: the start of a JPEG file, or a bare "Exif\0\0" block.

#include <cstdint>
#include <optional>
#include <string_view>

namespace system_requests::photos::exif {

struct Facts {
  // The wall-clock time written, as seconds since 1970 as if it were UTC.
  std::optional<std::int64_t> wall;
  // Seconds east of UTC of that wall clock, when written.
  std::optional<std::int32_t> offset;
  std::optional<double> latitude, longitude;  // both or neither
  int orientation = 1;                        // 1 to 8, as the EXIF tag numbers them
  bool operator==(const Facts&) const = default;
};

// Nothing when the bytes hold no EXIF block that can be read.
std::optional<Facts> read(std::string_view bytes);

// "YYYY:MM:DD HH:MM:SS" as seconds since 1970 read as UTC; nothing for anything else.
std::optional<std::int64_t> wall_seconds(std::string_view text);
// "+HH:MM" or "-HH:MM" as seconds east of UTC.
std::optional<std::int32_t> offset_seconds(std::string_view text);

// Whether the orientation turns the picture a quarter, so width and height swap when shown.
inline bool turns_sideways(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace system_requests::photos::exif
