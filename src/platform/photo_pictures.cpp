/*
 * Reads a photo file's header, decodes it under a byte budget, turns it upright, flattens
 * transparency and returns JPEG bytes. Refusals that need only the header come before the wait for
 * the budget, so a bad file never queues. The lease then lasts until picture returns, covering the
 * turning, flattening and encoding as well as the decode.
 */
#include "platform/photo_pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace photo_pictures {

namespace {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

Pixbuf owned(GdkPixbuf* pixbuf) { return Pixbuf(pixbuf, g_object_unref); }

}  // namespace

DecodeBudget::Lease DecodeBudget::take(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // Only the front ticket may pass, so a small request cannot overtake a large one. The min stops
  // the subtraction wrapping while an oversized decode runs: with a limit of 512 and 600 in use,
  // the room left is 0.
  changed_.wait(lock, [&] { return waiting_.front() == ticket && (used_ == 0 || bytes <= limit_ - std::min(used_, limit_)); });
  waiting_.pop_front();
  used_ += bytes;
  // The next in line may fit too.
  changed_.notify_all();
  return Lease(*this, bytes);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  // Every waiter is woken, because only the front ticket's holder can go on and notify_one might
  // pick another.
  changed_.notify_all();
}

DecodeBudget& shared_budget() {
  static DecodeBudget budget(decode_budget_bytes);
  return budget;
}

std::uint64_t decode_cost(int width, int height) {
  // Widened before multiplying, so int cannot overflow: 6000 × 4000 gives 96,000,000 bytes.
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
}

std::expected<Shown, Problem> picture(const std::filesystem::path& file, int side, std::uint64_t limit,
                                      DecodeBudget& budget) {
  if (!std::filesystem::is_regular_file(file)) return std::unexpected(Problem::missing);
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(file.c_str(), &width, &height) || width <= 0 || height <= 0)
    return std::unexpected(Problem::unreadable);
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limit)
    return std::unexpected(Problem::too_large);
  // Loading at scale would also enlarge, so a 200 × 100 photo asked for at side 320 takes the
  // plain load.
  const bool shrink = side > 0 && (width > side || height > side);
  const std::uint64_t cost = decode_cost(width, height);
  // Declared before the pixbufs and so destroyed after them: the bytes return to the budget once
  // the pixels are freed.
  const auto lease = budget.take(cost);
  if (seams::decoding) seams::decoding(static_cast<std::int64_t>(cost));
  struct Ended {
    std::uint64_t cost;
    ~Ended() {
      if (seams::decoding) seams::decoding(-static_cast<std::int64_t>(cost));
    }
  } ended{cost};
  auto decoded = owned(shrink ? gdk_pixbuf_new_from_file_at_scale(file.c_str(), side, side, TRUE, nullptr)
                              : gdk_pixbuf_new_from_file(file.c_str(), nullptr));
  if (!decoded) return std::unexpected(Problem::unreadable);
  // The loader keeps the EXIF orientation as an option of the pixbuf it made.
  auto upright = owned(gdk_pixbuf_apply_embedded_orientation(decoded.get()));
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
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(shown, &buffer, &size, "jpeg", nullptr, nullptr))
    return std::unexpected(Problem::unreadable);
  Shown out{std::string(buffer, size), gdk_pixbuf_get_width(shown), gdk_pixbuf_get_height(shown)};
  g_free(buffer);
  return out;
}

}  // namespace photo_pictures
