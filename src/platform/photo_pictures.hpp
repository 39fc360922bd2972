#pragma once
// Pictures of photo files for the Photos tools: decoded at the size asked for (a 24-megapixel
// JPEG decoded at scale costs a fraction of a full decode), turned upright by their EXIF
// orientation, written as JPEG. The header is read first, and a picture that declares more than
// `most_pixels` is refused before any pixel memory is taken.
//
// The pixel limit holds per picture; the decode budget holds across requests: the bytes of pixels
// that decodes may hold at once. A decode that does not fit waits its turn, in arrival order.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace photo_pictures {

inline constexpr std::uint64_t most_pixels = 120'000'000;
// Room for one picture at the pixel limit, or several ordinary photos at once.
inline constexpr std::uint64_t decode_budget_bytes = std::uint64_t{512} << 20;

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
    ~Lease() {
      if (budget_) budget_->give_back(bytes_);
    }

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

// The budget every photo request shares.
DecodeBudget& shared_budget();

struct Shown {
  std::string jpeg;
  int width = 0, height = 0;  // as shown, after turning
};

enum class Problem { missing, unreadable, too_large };

// Fitted into side × side (never enlarged); side 0 keeps the full size.
std::expected<Shown, Problem> picture(const std::filesystem::path& file, int side,
                                      std::uint64_t limit = most_pixels, DecodeBudget& budget = shared_budget());

// The bytes of pixels a decode of width × height may hold: the whole picture with an alpha
// channel, as loaders that cannot scale while reading decode it.
std::uint64_t decode_cost(int width, int height);

}  // namespace photo_pictures

namespace photo_pictures::seams {
// Test hook, empty in the app: told the bytes of each decode as it starts (positive) and ends
// (negative).
inline std::function<void(std::int64_t)> decoding;

}  // namespace photo_pictures
