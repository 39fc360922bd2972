#pragma once
// Pictures decoded with gdk-pixbuf, from bytes the engine sent (the question dialog's pictures) or
// stored (a contact's photo): at their small size, and only once their size is known and fits.
// A picture whose header declares more than `most_pixels` is not decoded at all: its size, not its
// file, decides the memory a decode takes. Every decode in the app takes its pixels' bytes from
// one budget first, so decodes asked for at once wait their turn rather than add up.
//
// HEIF pictures (HEIC, AVIF) are decoded whole, whatever size is asked for, and gdk-pixbuf's HEIF
// loader tells their size only after decoding: their size is read from the file's own boxes
// (libheif) before anything is decoded. A HEIF picture that declares far more pixels than its bytes
// could hold for a photo (a tiny file that would decode to hundreds of megabytes) is not decoded.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

typedef struct _GdkPixbuf GdkPixbuf;

namespace pictures {

using Pixbuf = std::unique_ptr<GdkPixbuf, void (*)(void*)>;

// The bytes of pixels that decodes may hold at once, across every decode of the app.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t bytes) : limit_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Held while a decode runs; gives its bytes back when it ends.
  class Lease {
   public:
    Lease(DecodeBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
    Lease(Lease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    DecodeBudget* budget_;
    std::uint64_t bytes_;
  };

  // Waits until `bytes` fit beside the decodes in flight (one larger than the whole budget runs
  // alone) and every earlier request was served.
  Lease take(std::uint64_t bytes);

 private:
  void give_back(std::uint64_t bytes);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;  // tickets in arrival order
  std::uint64_t next_ticket_ = 0;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// Room for one picture at the photos' pixel limit, or several ordinary photos at once.
inline constexpr std::uint64_t decode_budget_bytes = std::uint64_t{512} << 20;
// The budget every decode shares.
DecodeBudget& shared_budget();

// The bytes of pixels a decode of width × height may hold: the whole picture with an alpha
// channel, as loaders that cannot scale while reading decode it.
std::uint64_t decode_cost(int width, int height);

// Whether a HEIF picture of `file_bytes` that declares width × height is a bomb rather than a
// photo: decoding it would cost more than `bomb_floor` bytes while its file holds less than a byte
// for every `most_pixels_a_byte` pixels. A photo's file holds a byte for every few pixels; one
// with less is a flat picture or one tile shown many times, whose decode costs far more than it
// shows.
bool heif_bomb(int width, int height, std::uint64_t file_bytes);
inline constexpr std::uint64_t bomb_floor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t most_pixels_a_byte = 1024;

// A decode's share of the budget while it lives (told to the test hook as it starts and ends).
class Decoding {
 public:
  Decoding(DecodeBudget& budget, std::uint64_t cost);
  ~Decoding();
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

 private:
  DecodeBudget::Lease lease_;
  std::uint64_t cost_;
};

enum class Refused { unreadable, too_large };

// A decoded picture with its share of the budget, held while the picture is worked on.
struct Decoded {
  Pixbuf pixbuf;
  std::unique_ptr<Decoding> share;
};

// A picture's bytes, read in pieces: each call gives the next piece, an empty one at the end, or
// nothing when reading fails.
using Pieces = std::function<std::optional<std::string_view>()>;

// The picture decoded at most `side` pixels on its longer side (never enlarged; 0 for its full
// size). Too large when its header declares more than `limit` pixels, or it is a HEIF bomb; each
// told before any pixel memory is taken. `heif` is the size a HEIF picture's boxes declare, read
// by the caller first; without it the picture must be no HEIF picture.
std::expected<Decoded, Refused> decode(const Pieces& pieces, int side, std::uint64_t limit, DecodeBudget& budget,
                                       std::optional<std::pair<int, int>> heif);

// The same for a picture held in memory, its HEIF size read here: nothing when it is refused.
std::optional<Pixbuf> decoded(std::string_view bytes, int side, std::uint64_t limit,
                              DecodeBudget& budget = shared_budget());

inline constexpr int thumbnail_side = 320;
inline constexpr std::uint64_t most_pixels = 40'000'000;

// A JPEG (or PNG, when the picture has transparency) at most `side` pixels on its longer side;
// none when the bytes cannot be decoded or declare too many pixels.
std::optional<std::string> thumbnail(std::string_view bytes, int side = thumbnail_side,
                                     std::uint64_t limit = most_pixels);

}  // namespace pictures

namespace pictures::seams {
// Test hook, empty in the app: told the bytes of each decode as it starts (positive) and ends
// (negative).
inline std::function<void(std::int64_t)> decoding;
}  // namespace pictures::seams
