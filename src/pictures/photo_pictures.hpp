#pragma once
// Pictures of photo files for the Photos tools: decoded at the size asked for (a 24-megapixel
// JPEG decoded at scale costs a fraction of a full decode), turned upright by their EXIF
// orientation, written as JPEG. The file is opened once and its size read first, from its header
// or, for a HEIF picture, from its own boxes: a picture that declares more than `most_pixels`, or
// a HEIF bomb (pictures/pictures.hpp), is refused before any pixel memory is taken.
//
// The pixel limit holds per picture; the decode budget (pictures/pictures.hpp) holds across every
// decode of the app: a decode that does not fit waits its turn, in arrival order.

#include "pictures/pictures.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace photo_pictures {

inline constexpr std::uint64_t most_pixels = 120'000'000;

using pictures::decode_cost;
using pictures::DecodeBudget;
using pictures::shared_budget;

struct Shown {
  std::string jpeg;
  int width = 0, height = 0;  // as shown, after turning
};

enum class Problem { missing, unreadable, too_large };

// Fitted into side × side (never enlarged); side 0 keeps the full size.
std::expected<Shown, Problem> picture(const std::filesystem::path& file, int side, std::uint64_t limit = most_pixels,
                                      DecodeBudget& budget = shared_budget());

}  // namespace photo_pictures

namespace photo_pictures::seams {
using pictures::seams::decoding;
}  // namespace photo_pictures::seams
