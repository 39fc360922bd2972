#pragma once
// A HEIF picture bomb, as a hostile sender makes one: one flat 512 × 512 tile, encoded once by
// libheif, shown side / 512 times across and down by a grid item. The file is a kilobyte or two;
// decoding it takes side² pixels (8192² ≈ 270 MB).

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace photo_fixture {

namespace bomb_boxes {

inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }
inline std::string box(std::string_view type, std::string_view body) {
  return be32(static_cast<std::uint32_t>(8 + body.size())) + std::string(type) + std::string(body);
}
inline std::string full_box(std::string_view type, int version, std::string_view body) {
  return box(type, be32(static_cast<std::uint32_t>(version) << 24) + std::string(body));
}
// The first box of `type` anywhere in `file`, whole (size and type included).
inline std::string find(const std::string& file, std::string_view type) {
  const auto at = file.find(type);
  if (at == std::string::npos || at < 4) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at - 4);
  const std::uint32_t size = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  return file.substr(at - 4, size);
}

// One flat tile through libheif's own encoder; nothing when it cannot encode.
inline std::optional<std::string> flat_tile(int side) {
  heif_init(nullptr);
  struct Ended {
    ~Ended() { heif_deinit(); }
  } ended;
  heif_image* image = nullptr;
  if (heif_image_create(side, side, heif_colorspace_YCbCr, heif_chroma_420, &image).code != heif_error_Ok)
    return std::nullopt;
  for (auto [channel, plane_side, value] :
       {std::tuple{heif_channel_Y, side, 235}, std::tuple{heif_channel_Cb, side / 2, 128},
        std::tuple{heif_channel_Cr, side / 2, 128}}) {
    heif_image_add_plane(image, channel, plane_side, plane_side, 8);
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(image, channel, &stride);
    std::memset(pixels, value, static_cast<std::size_t>(stride) * plane_side);
  }
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  std::optional<std::string> out;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 10);
    if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
      std::string bytes;
      heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* into) {
                           static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                         }};
      if (heif_context_write(context, &writer, &bytes).code == heif_error_Ok) out = std::move(bytes);
    }
    heif_encoder_release(encoder);
  }
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

}  // namespace bomb_boxes

// A HEIC file whose primary picture is a side × side grid of one 512 × 512 tile (side a multiple
// of 512, at most 256 tiles across); nothing when libheif cannot encode the tile here.
inline std::optional<std::string> heif_bomb(int side) {
  using namespace bomb_boxes;
  constexpr int tile = 512;
  static const std::optional<std::string> tiled = flat_tile(tile);
  if (!tiled) return std::nullopt;
  const std::string ftyp = find(*tiled, "ftyp"), hdlr = find(*tiled, "hdlr"), hvcc = find(*tiled, "hvcC"),
                    tile_size = find(*tiled, "ispe"), mdat = find(*tiled, "mdat");
  if (ftyp.empty() || hdlr.empty() || hvcc.empty() || tile_size.empty() || mdat.size() < 8) return std::nullopt;
  const std::string payload = mdat.substr(8);
  const int across = side / tile;
  // The grid item's data: version, flags (16-bit sizes), rows - 1, columns - 1, width, height.
  const std::string grid = std::string{0, 0, static_cast<char>(across - 1), static_cast<char>(across - 1)} +
                           be16(static_cast<std::uint32_t>(side)) + be16(static_cast<std::uint32_t>(side));
  std::string tiles = be16(2) + be16(static_cast<std::uint32_t>(across * across));
  for (int i = 0; i < across * across; ++i) tiles += be16(1);
  const auto meta = [&](std::uint32_t payload_at) {
    // Item 1 the tile, in the media data; item 2 the grid, in the item data; the grid is primary.
    const std::string iloc =
        full_box("iloc", 1,
                 std::string{0x44, 0x00} + be16(2) + be16(1) + be16(0) + be16(0) + be16(1) + be32(payload_at) +
                     be32(static_cast<std::uint32_t>(payload.size())) + be16(2) + be16(1) + be16(0) + be16(1) +
                     be32(0) + be32(static_cast<std::uint32_t>(grid.size())));
    const std::string iinf = full_box("iinf", 0,
                                      be16(2) + full_box("infe", 2, be16(1) + be16(0) + "hvc1" + std::string(1, '\0')) +
                                          full_box("infe", 2, be16(2) + be16(0) + "grid" + std::string(1, '\0')));
    const std::string ipco =
        box("ipco",
            hvcc + tile_size +
                full_box("ispe", 0, be32(static_cast<std::uint32_t>(side)) + be32(static_cast<std::uint32_t>(side))));
    const std::string ipma = full_box(
        "ipma", 0, be32(2) + be16(1) + std::string{2, static_cast<char>(0x81), 0x02} + be16(2) + std::string{1, 0x03});
    return full_box("meta", 0,
                    hdlr + full_box("pitm", 0, be16(2)) + iloc + iinf + full_box("iref", 0, box("dimg", tiles)) +
                        box("iprp", ipco + ipma) + box("idat", grid));
  };
  const auto at = static_cast<std::uint32_t>(ftyp.size() + meta(0).size() + 8);
  return ftyp + meta(at) + box("mdat", payload);
}

}  // namespace photo_fixture
