/*
 * Reads the start of a window file forward and its end backward, so the large value in the middle
 * is stepped over unread. Both readers share one small block cache, which holds the sticky failure
 * flag and turns bad reads into zero bytes. The forward pass must come first: it records where
 * setAside's value begins, and the backward pass may not cross that point. Values that matter are
 * cut out by position and given to the JSON parser; the rest are skipped by brackets and quotes. A
 * surprise in order, shape or reading gives nothing instead of a partial look.
 */
#include "window_state/first_look.hpp"

#include "json_bounds/json_bounds.hpp"
#include "window_state/theme.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace window_state {

namespace {

// The most a member read for the look may hold (a theme, or a start view's code skipped backward).
constexpr std::size_t most_value = std::size_t{1} << 20;

// The file's bytes a block at a time; a position past the end reads as 0.
class Bytes {
 public:
  Bytes(std::uint64_t size, const ReadAt& read_at) : size_(size), read_at_(read_at) {}

  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  // Finds the block holding byte i, or loads it over the block loaded longest ago. Byte 70000 lies
  // in the block starting at 65536, at offset 4464. Callers need no bounds check for memory's
  // sake, but a 0 can mean the end, a failed read or a real zero byte.
  char at(std::uint64_t i) {
    if (i >= size_) return 0;
    const std::uint64_t start = i - i % block_bytes;
    // The emptiness test matters because unused blocks also have start 0 and would otherwise match
    // the file's first block.
    for (auto& block : blocks_)
      if (block.start == start && !block.bytes.empty()) return block.bytes[i - start];
    auto& block = blocks_[next_++ % blocks_.size()];
    block.start = start;
    // The last block is cut to the file's end: in a file of 100000 bytes the second block holds
    // 34464.
    block.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, size_ - start)));
    if (!read_at_(start, block.bytes.size(), block.bytes.data())) {
      failed_ = true;
      // Emptied so that a later lookup does not take the half-filled block for a loaded one.
      block.bytes.clear();
      return 0;
    }
    return block.bytes[i - start];
  }

  // Copies [from, to), refusing a reversed range, one past the end or one above the cap before
  // reserving memory. The failure flag is never reset, so an earlier failed read refuses this text
  // too.
  std::optional<std::string> text(std::uint64_t from, std::uint64_t to) {
    if (to < from || to > size_ || to - from > most_value) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(to - from));
    for (std::uint64_t i = from; i < to; ++i) out.push_back(at(i));
    if (failed_) return std::nullopt;
    return out;
  }

 private:
  static constexpr std::uint64_t block_bytes = std::uint64_t{64} * 1024;
  struct Block {
    std::uint64_t start = 0;
    std::string bytes;
  };
  std::uint64_t size_;
  const ReadAt& read_at_;
  std::array<Block, 4> blocks_;
  std::size_t next_ = 0;
  bool failed_ = false;
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// --- Forward: from the file's first byte ---

class Forward {
 public:
  explicit Forward(Bytes& bytes) : b_(bytes) {}

  std::uint64_t at = 0;

  void skip_space() {
    while (at < b_.size() && space(b_.at(at))) ++at;
  }
  // Skips white space before looking, so `at` may move even when the answer is false.
  bool take(char c) {
    skip_space();
    if (at >= b_.size() || b_.at(at) != c) return false;
    ++at;
    return true;
  }
  // A string starting here; its text when it holds no escape and is short (a member's name).
  std::optional<std::string> name() {
    skip_space();
    if (b_.at(at) != '"') return std::nullopt;
    std::string out;
    // The closing quote must be met while fewer than 64 characters are collected, so the longest
    // name accepted has 63. On failure `at` stays at the opening quote.
    for (std::uint64_t i = at + 1; i < b_.size() && out.size() < 64; ++i) {
      const char c = b_.at(i);
      if (c == '\\') return std::nullopt;
      if (c == '"') {
        at = i + 1;
        return out;
      }
      out.push_back(c);
    }
    return std::nullopt;
  }
  // Expects `at` on the opening quote and does not check it. A backslash steps over the byte after
  // it, so an escaped quote does not end the string.
  bool skip_string() {
    for (std::uint64_t i = at + 1; i < b_.size(); ++i) {
      const char c = b_.at(i);
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        at = i + 1;
        return true;
      }
    }
    return false;
  }
  // Past the value that starts here (its end not checked as strictly as a parser would).
  bool skip_value() {
    skip_space();
    const char first = b_.at(at);
    if (first == '"') return skip_string();
    if (first != '{' && first != '[') {
      while (at < b_.size() && !space(b_.at(at)) && b_.at(at) != ',' && b_.at(at) != '}' && b_.at(at) != ']') ++at;
      // A bare value has to be followed by something, at least its container's closing bracket;
      // reaching the end of the file means the text was cut off.
      return at < b_.size();
    }
    // Both kinds of bracket share one count, and strings are skipped whole so that brackets inside
    // them do not count. For {"a":[1]} the depth goes 1, 2, 1, 0, and `at` ends after the last
    // brace.
    std::size_t depth = 0;
    while (at < b_.size()) {
      const char c = b_.at(at);
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++at;
          return true;
        }
      }
      ++at;
    }
    return false;
  }

 private:
  Bytes& b_;
};

// --- Backward: from the file's last byte ---

class Backward {
 public:
  explicit Backward(Bytes& bytes) : b_(bytes), at(bytes.size()) {}

  // Bytes before `at` are still to be read; `at` is one past the next byte back.
  Bytes& b_;
  std::uint64_t at;

  void skip_space() {
    while (at > 0 && space(b_.at(at - 1))) --at;
  }
  bool take(char c) {
    skip_space();
    if (at == 0 || b_.at(at - 1) != c) return false;
    --at;
    return true;
  }
  // `close` is the closing quote of a string: its opening quote (one not escaped).
  std::optional<std::uint64_t> opening_quote(std::uint64_t close) {
    // Going backward, a quote is known to be escaped only from the backslashes before it: an odd
    // number escapes it, an even number is pairs of escaped backslashes. In "a\"b" the inner quote
    // has one and is passed over; the first quote has none and is returned. The search gives up
    // after about most_value bytes.
    for (std::uint64_t i = close; i > 0 && close - i <= most_value;) {
      --i;
      if (b_.at(i) != '"') continue;
      std::uint64_t slashes = 0;
      while (i > slashes && b_.at(i - 1 - slashes) == '\\') ++slashes;
      if (slashes % 2 == 0) return i;
    }
    return std::nullopt;
  }
  // Back over the value that ends here: true, with `at` at its first byte.
  bool skip_value() {
    skip_space();
    if (at == 0) return false;
    const std::uint64_t end = at;
    const char last = b_.at(at - 1);
    if (last == '"') {
      auto open = opening_quote(at - 1);
      if (!open) return false;
      at = *open;
      return true;
    }
    if (last != '}' && last != ']') {
      while (at > 0 && !space(b_.at(at - 1)) && b_.at(at - 1) != ':' && b_.at(at - 1) != ',' && b_.at(at - 1) != '[' &&
             b_.at(at - 1) != '{')
        --at;
      // At least one byte must have been crossed, so a missing value, as in `"a":,`, is refused.
      return at < end;
    }
    // The mirror of the forward count: closing brackets raise the depth and opening ones lower it.
    // The first byte taken is the closing bracket seen above, so the depth is 1 before an opening
    // one can lower it. The cap keeps a huge value from being walked through.
    std::size_t depth = 0;
    while (at > 0 && end - at <= most_value) {
      const char c = b_.at(at - 1);
      if (c == '"') {
        auto open = opening_quote(at - 1);
        if (!open) return false;
        at = *open;
        continue;
      }
      --at;
      if (c == '}' || c == ']') ++depth;
      if (c == '{' || c == '[') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }
  // The member's name before the ':' that precedes `at`, without escapes.
  std::optional<std::string> name() {
    if (!take(':') || !take('"')) return std::nullopt;
    // After the two takes `at` is the index of the closing quote itself. With quotes at 10 and 17
    // the name is bytes 11 to 16, six characters; the limit of 64 between quotes again allows 63.
    const std::uint64_t close = at;
    auto open = opening_quote(close);
    if (!open || close - *open > 64) return std::nullopt;
    auto text = b_.text(*open + 1, close);
    if (!text || text->find('\\') != std::string::npos) return std::nullopt;
    // Left on the opening quote, so the caller's next take sees the comma before this member.
    at = *open;
    return text;
  }
};

std::optional<json> value_in(Bytes& bytes, std::uint64_t from, std::uint64_t to) {
  auto text = bytes.text(from, to);
  if (!text) return std::nullopt;
  auto value = json_bounds::read(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Gives a look when the members stand in the expected order, and nothing otherwise, which tells
// the caller to read the whole file.
std::optional<FirstLook> first_look(std::uint64_t size, const ReadAt& read_at) {
  Bytes bytes(size, read_at);
  FirstLook found;

  // The first members, up to the name of setAside; shared's text size on the way.
  Forward ahead(bytes);
  if (!ahead.take('{')) return std::nullopt;
  for (const char* expected : {"openLinks", "lastLinks", "layout", "hiddenBlocks", "shared"}) {
    if (ahead.name() != std::optional<std::string>(expected) || !ahead.take(':')) return std::nullopt;
    if (std::string_view(expected) == "shared") {
      if (!ahead.take('{')) return std::nullopt;
      // Only the value's position is kept while walking, so a repeated key costs no parsing and
      // the later one replaces the earlier.
      std::optional<std::pair<std::uint64_t, std::uint64_t>> size_text;
      if (!ahead.take('}')) {
        do {
          ahead.skip_space();
          // The key is taken with its quotes, hence the quotes in the comparison below.
          const std::uint64_t key_at = ahead.at;
          if (!ahead.skip_string()) return std::nullopt;
          auto key = bytes.text(key_at, ahead.at);
          if (!key || !ahead.take(':')) return std::nullopt;
          ahead.skip_space();
          const std::uint64_t value_at = ahead.at;
          if (!ahead.skip_value()) return std::nullopt;
          if (*key == "\"textSize\"") size_text = {value_at, ahead.at};  // the last one given counts
        } while (ahead.take(','));
        if (!ahead.take('}')) return std::nullopt;
      }
      if (size_text) {
        auto value = value_in(bytes, size_text->first, size_text->second);
        if (!value) return std::nullopt;
        // A text size that is not a number becomes 1; when the key is absent the look keeps its
        // default.
        found.look.text_size = value->is_number() ? known_text_size(value->get<double>()) : 1;
      }
    } else if (!ahead.skip_value()) {
      return std::nullopt;
    }
    if (!ahead.take(',')) return std::nullopt;
  }
  // From here `ahead.at` marks the start of setAside's value and serves as the limit for the
  // backward walk.
  if (ahead.name() != std::optional<std::string>("setAside") || !ahead.take(':')) return std::nullopt;

  // The last members, back to appearance: bounds, then starting and theme when stored.
  Backward behind(bytes);
  if (!behind.take('}')) return std::nullopt;
  bool bounds_seen = false, starting_seen = false, theme_seen = false;
  for (;;) {
    behind.skip_space();
    const std::uint64_t value_end = behind.at;
    if (!behind.skip_value()) return std::nullopt;
    const std::uint64_t value_start = behind.at;
    auto key = behind.name();
    // Reaching the limit means the walk has run into setAside or earlier members without finding
    // appearance.
    if (!key || behind.at <= ahead.at) return std::nullopt;
    // Each member read here follows another one, so a comma must stand before its name.
    if (!behind.take(',')) return std::nullopt;
    if (*key == "bounds" && !bounds_seen) {
      bounds_seen = true;
      auto value = value_in(bytes, value_start, value_end);
      if (!value) return std::nullopt;
      auto bounds = read_bounds(*value);
      if (!bounds) return std::nullopt;
      found.bounds = *bounds;
    } else if (*key == "starting" && bounds_seen && !starting_seen && !theme_seen) {
      // Its value is stepped over, not parsed. The flags enforce the order from the end: bounds,
      // starting, theme, appearance, with the middle two optional.
      starting_seen = true;
    } else if (*key == "theme" && bounds_seen && !theme_seen) {
      theme_seen = true;
      auto value = value_in(bytes, value_start, value_end);
      if (!value) return std::nullopt;
      if (!value->is_null()) found.look.theme = stored_theme(*value);
    } else if (*key == "appearance" && bounds_seen) {
      // Appearance ends the walk; null leaves the look's own default in place.
      auto value = value_in(bytes, value_start, value_end);
      if (!value || !(value->is_string() || value->is_null())) return std::nullopt;
      if (value->is_string()) found.look.appearance = value->get<std::string>();
      break;
    } else {
      return std::nullopt;
    }
  }
  // A failed read shows up as zero bytes, which might pass for an ordinary mismatch or end, so the
  // flag has the last word.
  if (bytes.failed()) return std::nullopt;
  return found;
}

std::optional<FirstLook> first_look(std::string_view text) {
  return first_look(text.size(), [text](std::uint64_t at, std::size_t count, char* into) {
    if (at + count > text.size()) return false;
    std::memcpy(into, text.data() + at, count);
    return true;
  });
}

std::optional<FirstLook> first_look_of(int fd, std::uint64_t size) {
  // pread may return fewer bytes than asked, so the loop goes on from `done` and repeats a call
  // interrupted by a signal. A return of 0 before `count` means the file is shorter than `size`
  // said, and counts as failure. The descriptor's own offset is not moved.
  return first_look(size, [fd](std::uint64_t at, std::size_t count, char* into) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
}

}  // namespace window_state
