/*
 * Turns one photo file into an upright JPEG through a single open descriptor. The first bytes
 * decide whether the HEIF size must be read beforehand; then `pictures::decode` pulls the file in
 * pieces, and the result is turned, laid on white if it has an alpha channel, and encoded. The
 * decode's share of the budget is held until the function returns, so it covers these later steps
 * too.
 */
#include "pictures/photo_pictures.hpp"

#include "heif_info/heif_info.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace photo_pictures {

namespace {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

Pixbuf owned(GdkPixbuf* pixbuf) { return Pixbuf(pixbuf, g_object_unref); }

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<Shown, Problem> picture(const std::filesystem::path& file, int side, std::uint64_t limit,
                                      DecodeBudget& budget) {
  // Opened once, without waiting on a FIFO: the size is read from the same file that is decoded.
  const Descriptor opened{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat info {};
  // A directory, FIFO or device is reported as missing, just like a file that cannot be opened.
  if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(Problem::missing);
  char head[16];
  const auto got = ::pread(opened.fd, head, sizeof head, 0);
  std::optional<std::pair<int, int>> heif;
  if (got > 0 && heif_info::in_type_box(std::string_view(head, static_cast<std::size_t>(got)))) {
    auto facts = heif_info::read_descriptor(opened.fd);
    if (!facts) return std::unexpected(Problem::unreadable);
    // Asked here because `decode` compares a HEIF size with the pixel limit only, not with the
    // size of the file.
    if (pictures::heif_bomb(facts->width, facts->height, static_cast<std::uint64_t>(info.st_size)))
      return std::unexpected(Problem::too_large);
    heif.emplace(facts->width, facts->height);
  }
  std::string buffer(std::size_t{64} * 1024, '\0');
  off_t at = 0;
  auto decoded = pictures::decode(
      [&]() -> std::optional<std::string_view> {
        for (;;) {
          // Each piece overwrites `buffer`, so a view is good only until the next call; `decode`
          // feeds it to the loader before asking again. At the end of the file `n` is 0, and the
          // empty view ends the feeding.
          const auto n = ::pread(opened.fd, buffer.data(), buffer.size(), at);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return std::nullopt;
          at += n;
          return std::string_view(buffer.data(), static_cast<std::size_t>(n));
        }
      },
      side, limit, budget, heif);
  if (!decoded)
    return std::unexpected(decoded.error() == pictures::Refused::too_large ? Problem::too_large : Problem::unreadable);
  // The loader keeps the EXIF orientation as an option of the pixbuf it made.
  auto upright = owned(gdk_pixbuf_apply_embedded_orientation(decoded->pixbuf.get()));
  // Let go before flattening asks for another full picture. `decoded->share` stays behind and
  // keeps the bytes counted.
  decoded->pixbuf.reset();
  if (!upright) return std::unexpected(Problem::unreadable);
  GdkPixbuf* shown = upright.get();
  Pixbuf flat(nullptr, g_object_unref);
  if (gdk_pixbuf_get_has_alpha(shown)) {
    // JPEG has no transparency: what shows through is white.
    const int w = gdk_pixbuf_get_width(shown), h = gdk_pixbuf_get_height(shown);
    flat = owned(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    if (!flat) return std::unexpected(Problem::unreadable);
    gdk_pixbuf_fill(flat.get(), 0xffffffff);
    gdk_pixbuf_composite(shown, flat.get(), 0, 0, w, h, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
    shown = flat.get();
  }
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(shown, &bytes, &size, "jpeg", nullptr, nullptr))
    return std::unexpected(Problem::unreadable);
  // Copied by length, since JPEG data may contain zero bytes. The sizes are those after turning: a
  // 400 × 300 picture turned by a quarter reports 300 × 400.
  Shown out{std::string(bytes, size), gdk_pixbuf_get_width(shown), gdk_pixbuf_get_height(shown)};
  g_free(bytes);
  return out;
}

}  // namespace photo_pictures
