#pragma once
// Pictures of photo files for the Photos tools: decoded at the size asked for (a 24-megapixel
// JPEG decoded at scale costs a fraction of a full decode), turned upright by their EXIF
// orientation, written as JPEG. The header is read first, and a picture that declares more than
// `most_pixels` is refused before any pixel memory is taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace photo_pictures {

inline constexpr std::uint64_t most_pixels = 120'000'000;

struct Shown {
  std::string jpeg;
  int width = 0, height = 0;  // as shown, after turning
};

enum class Problem { missing, unreadable, too_large };

// Fitted into side × side (never enlarged); side 0 keeps the full size.
std::expected<Shown, Problem> picture(const std::filesystem::path& file, int side,
                                      std::uint64_t limit = most_pixels);

}  // namespace photo_pictures
