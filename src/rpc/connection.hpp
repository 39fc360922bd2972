#pragma once
// One connection to the engine and the lines read from it: a read buffer that keeps what came
// after a line for the next read, bounded per line and across every connection.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rpc {

class EngineClient;

using Clock = std::chrono::steady_clock;
using Stream = asio::local::stream_protocol::socket;

// The longest line the shell takes from the engine; a longer one fails its read without the
// buffer growing further.
inline constexpr std::size_t max_line_bytes = std::size_t{64} << 20;

// What unfinished lines may hold in all, across every connection that reads through it: one stream
// may take a whole line of `max_line_bytes`, but many streams each near it must not add up.
class LineBudget {
 public:
  explicit LineBudget(std::size_t bytes) : limit_(bytes) {}
  // Takes `bytes` more; false (taking nothing) when that would pass the limit.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes) { used_.fetch_sub(bytes); }
  std::size_t used() const { return used_.load(); }
  std::size_t limit() const { return limit_; }

  // The process's own: four of the longest lines.
  static LineBudget& shared();

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// A connection's share of a budget, given back when it ends.
class BudgetShare {
 public:
  explicit BudgetShare(LineBudget* budget) : budget_(budget) {}
  BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), held_(std::exchange(other.held_, 0)) {}
  BudgetShare& operator=(BudgetShare&&) = delete;
  ~BudgetShare() { set(0); }
  // Holds `bytes` in all: false when more would pass the budget (what was held stays).
  bool set(std::size_t bytes);
  std::size_t limit() const { return budget_->limit(); }

 private:
  LineBudget* budget_;
  std::size_t held_ = 0;
};

struct ReadFailure {
  enum class Kind { io, not_utf8, too_long, timed_out };
  Kind kind;
  std::string text;  // the system's or the reader's description
};

// What a line that is not UTF-8 fails with.
inline constexpr char not_utf8_text[] = "stream did not contain valid UTF-8";

// One connection to the engine with its read buffer, so bytes that arrive together with an
// answer are kept for the events after it.
class Connection {
 public:
  explicit Connection(Stream stream, std::size_t max_line = max_line_bytes, LineBudget& budget = LineBudget::shared())
      : stream_(std::move(stream)), max_line_(max_line), share_(&budget) {}

  // The failure is the system's description of the error. The caller keeps `data` until the write
  // ends (a temporary in the awaiting expression does).
  asio::awaitable<std::expected<void, std::string>> write(std::string_view data);
  // A line without its line feed, or nothing at the end of the stream (a last line without a line
  // feed still counts as a line). The deadline is checked before every read, so an engine that
  // keeps sending cannot hold a timed read open; each byte is searched for the line end once.
  asio::awaitable<std::expected<std::optional<std::string>, ReadFailure>> read_line(
      Clock::time_point deadline = Clock::time_point::max());
  void close();
  Stream& stream() { return stream_; }
  // Whether the last line read ended with the stream, without its line feed: an answer cut off
  // when it cannot be read.
  bool last_line_cut() const { return cut_; }

 private:
  friend class EngineClient;
  // A connection whose first bytes were read before it came to the reactor.
  Connection(Stream stream, std::string read_before)
      : stream_(std::move(stream)),
        max_line_(max_line_bytes),
        share_(&LineBudget::shared()),
        pending_(std::move(read_before)) {}

  std::optional<std::string> take_line();
  // More free room in pending_, at least `chunk_size`.
  void grow();
  // After a line too long to keep: what it held is let go at once, the stream being of no more use.
  void drop_pending();

  Stream stream_;
  std::size_t max_line_;
  BudgetShare share_;  // what pending_ holds of a line not finished yet
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins in pending_
  std::size_t scanned_ = 0;  // pending_ before this holds no line feed after start_
  // The least room a read is given.
  static constexpr std::size_t chunk_size = 8192;
  // A buffer that would grow past this takes the room of the longest line at once.
  static constexpr std::size_t whole_line_from = std::size_t{1} << 20;
  bool ended_ = false;
  bool cut_ = false;
};

}  // namespace rpc
