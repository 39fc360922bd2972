/*
 * Decodes pictures under a pixel limit and a byte budget shared between threads. `decode` feeds a
 * gdk-pixbuf loader piece by piece; the loader calls `on_size` from within a write, and there the
 * picture is refused, or its bytes are taken from the budget and its scale is set. For HEIF the
 * size comes in from the caller and the budget is taken before the loader sees a byte. `decoded`
 * wraps this for bytes in memory, and `thumbnail` encodes what it returns.
 */
#include "pictures/pictures.hpp"

#include "heif_info/heif_info.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pictures {

DecodeBudget::Lease::~Lease() {
  // A lease that was moved from has no budget, so the bytes go back once however often the lease
  // changed hands.
  if (budget_) budget_->give_back(bytes_);
}

DecodeBudget::Lease DecodeBudget::take(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // Only the front ticket may go, so a large request is not overtaken for ever by small ones. An
  // empty budget admits any size, which can put `used_` above `limit_`; the `min` then makes the
  // free room 0 instead of letting the subtraction wrap.
  changed_.wait(
      lock, [&] { return waiting_.front() == ticket && (used_ == 0 || bytes <= limit_ - std::min(used_, limit_)); });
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
  // All waiters are woken because each waits for its own ticket: waking just one could pick a
  // thread that is not at the front, and the one that could run would sleep on.
  changed_.notify_all();
}

DecodeBudget& shared_budget() {
  static DecodeBudget budget(decode_budget_bytes);
  return budget;
}

std::uint64_t decode_cost(int width, int height) {
  // Widened before multiplying, so large sizes do not overflow an int. A 6000 × 4000 picture costs
  // 96,000,000 bytes.
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
}

bool heif_bomb(int width, int height, std::uint64_t file_bytes) {
  if (decode_cost(width, height) <= bomb_floor) return false;
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // 8000 × 5000 is 40,000,000 pixels and costs 160,000,000 bytes, well past the floor. Divided by
  // 1024 that gives 39,062, so a file of 39,061 bytes is a bomb and one of 39,062 is not. A 4096 ×
  // 4096 picture costs exactly the floor and passes whatever its file size.
  return pixels / most_pixels_a_byte > file_bytes;
}

// The wait for the budget happens in the initializer, so the hook hears of a decode only once it
// has its bytes. In the destructor the hook runs before `lease_` gives them back, so the hook's
// running sum does not count a finished decode beside the one it made room for.
Decoding::Decoding(DecodeBudget& budget, std::uint64_t cost) : lease_(budget.take(cost)), cost_(cost) {
  if (seams::decoding) seams::decoding(static_cast<std::int64_t>(cost_));
}

Decoding::~Decoding() {
  if (seams::decoding) seams::decoding(-static_cast<std::int64_t>(cost_));
}

namespace {

struct Sizing {
  int side;
  std::uint64_t limit;
  DecodeBudget* budget;
  std::unique_ptr<Decoding> decoding;  // taken by the header, unless taken before
  bool refused = false;
};

// Runs once the header is read, before any pixel memory is taken (a HEIF picture's loader runs it
// after decoding, which is why its size is read before). A size of 0 × 0 makes the loader stop
// with an error instead of decoding.
void on_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > sizing->limit) {
    sizing->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  // A HEIF picture has its share already. Taking a second one here could wait for ever, since the
  // first is held by this same decode and would not be given back meanwhile.
  if (!sizing->decoding) sizing->decoding = std::make_unique<Decoding>(*sizing->budget, decode_cost(width, height));
  const int longer = std::max(width, height);
  if (sizing->side <= 0 || longer <= sizing->side) return;
  const double scale = static_cast<double>(sizing->side) / longer;
  // With `side` 320, 6000 × 4000 becomes 320 × 213. A 10000 × 10 strip would round to a height of
  // 0, which the loader takes as a stop, so each side is kept at 1 or more.
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                             std::max(1, static_cast<int>(std::lround(height * scale))));
}

}  // namespace

std::expected<Decoded, Refused> decode(const Pieces& pieces, int side, std::uint64_t limit, DecodeBudget& budget,
                                       std::optional<std::pair<int, int>> heif) {
  // Declared before the loader, whose signal handler holds a pointer to it, so that it is
  // destroyed after the loader.
  Sizing sizing{side, limit, &budget, nullptr};
  if (heif) {
    const auto [width, height] = *heif;
    if (width <= 0 || height <= 0) return std::unexpected(Refused::unreadable);
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limit)
      return std::unexpected(Refused::too_large);
    sizing.decoding = std::make_unique<Decoding>(budget, decode_cost(width, height));
  }
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), g_object_unref);
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size), &sizing);
  bool fed = true;
  // In pieces, so a refused header stops the feeding early.
  for (bool first = true; fed && !sizing.refused; first = false) {
    auto piece = pieces();
    if (!piece) fed = false;
    if (!piece || piece->empty()) break;
    // Never to the HEIF loader without the size read first: it would decode before telling it.
    if (first && !heif && heif_info::in_type_box(*piece)) return std::unexpected(Refused::unreadable);
    fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece->data()), piece->size(), nullptr);
  }
  // Closing ends the stream and reports data that stopped short, which the writes alone may not
  // show.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // Tested first: the 0 × 0 size makes the loader fail as well, and the refusal would otherwise be
  // told as unreadable.
  if (sizing.refused) return std::unexpected(Refused::too_large);
  if (!fed || !closed) return std::unexpected(Refused::unreadable);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected(Refused::unreadable);
  // The loader owns the pixbuf it returns, so a reference of our own keeps it alive when the
  // loader goes.
  return Decoded{Pixbuf(static_cast<GdkPixbuf*>(g_object_ref(pixbuf)), g_object_unref), std::move(sizing.decoding)};
}

std::optional<Pixbuf> decoded(std::string_view bytes, int side, std::uint64_t limit, DecodeBudget& budget) {
  std::optional<std::pair<int, int>> heif;
  if (heif_info::in_type_box(bytes)) {
    auto facts = heif_info::read_bytes(bytes);
    if (!facts || heif_bomb(facts->width, facts->height, bytes.size())) return std::nullopt;
    heif.emplace(facts->width, facts->height);
  }
  constexpr std::size_t piece = std::size_t{64} * 1024;
  std::size_t at = 0;
  auto decoded = decode(
      [&]() -> std::optional<std::string_view> {
        // 150,000 bytes go as 65,536, 65,536 and 18,928, then an empty piece that tells `decode`
        // to stop.
        const auto next = bytes.substr(std::min(at, bytes.size()), piece);
        at += next.size();
        return next;
      },
      side, limit, budget, heif);
  if (!decoded) return std::nullopt;
  // The share of the budget ends with this function, so the pixbuf handed out is no longer
  // counted.
  return std::move(decoded->pixbuf);
}

std::optional<std::string> thumbnail(std::string_view bytes, int side, std::uint64_t limit) {
  auto picture = decoded(bytes, side, limit);
  if (!picture) return std::nullopt;
  GdkPixbuf* pixbuf = picture->get();
  gchar* buffer = nullptr;
  gsize size = 0;
  // The alpha channel decides, not the pixels: a fully opaque picture that has one still becomes a
  // PNG.
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const bool saved = alpha
                         ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)
                         : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "85", nullptr);
  if (!saved) return std::nullopt;
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace pictures
