#pragma once
// Small pictures of stored photos, decoded with gdk-pixbuf at their small size. A picture whose
// header declares more than `most_pixels` is not decoded at all: its size, not its file, decides
// the memory a decode takes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace pictures {

using Pixbuf = std::unique_ptr<GdkPixbuf, void (*)(void*)>;

// The picture in `bytes` decoded at most `side` pixels on its longer side (never enlarged); none
// when the bytes cannot be decoded or their header declares more than `limit` pixels, which is
// told before any pixel memory is taken.
std::optional<Pixbuf> decoded(std::string_view bytes, int side, std::uint64_t limit);

inline constexpr int thumbnail_side = 320;
inline constexpr std::uint64_t most_pixels = 40'000'000;

// A JPEG (or PNG, when the picture has transparency) at most `side` pixels on its longer side;
// none when the bytes cannot be decoded or declare too many pixels.
std::optional<std::string> thumbnail(std::string_view bytes, int side = thumbnail_side,
                                     std::uint64_t limit = most_pixels);

}  // namespace pictures
