#include "rpc/connection.hpp"

#include "error_text/error_text.hpp"
#include "rpc/protocol.hpp"
#include "runtime/runtime.hpp"
#include "unicode/text.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace rpc {

bool LineBudget::take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ - std::min(used, limit_)) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

LineBudget& LineBudget::shared() {
  static LineBudget budget(4 * max_line_bytes);
  return budget;
}

bool BudgetShare::set(std::size_t bytes) {
  if (bytes <= held_) {
    budget_->give_back(held_ - bytes);
    held_ = bytes;
    return true;
  }
  if (!budget_->take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

asio::awaitable<std::expected<void, std::string>> Connection::write(std::string_view data) {
  // A request line nearly always fits the socket's buffer: write it now, and wait only for a rest.
  const ssize_t sent = ::send(stream_.native_handle(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) co_return std::unexpected(error_text::of_errno(errno));
  const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
  if (done < data.size()) {
    auto [failed, written] =
        co_await asio::async_write(stream_, asio::buffer(data.data() + done, data.size() - done), runtime::use_tuple);
    if (failed) co_return std::unexpected(error_text::of(failed));
  }
  co_return std::expected<void, std::string>{};
}

std::optional<std::string> Connection::take_line() {
  const auto end = pending_.find('\n', std::max(start_, scanned_));
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    if (!ended_ || start_ == pending_.size()) return std::nullopt;
  }
  cut_ = end == std::string::npos;
  const std::size_t stop = end == std::string::npos ? pending_.size() : end;
  const bool last = end == std::string::npos || end + 1 == pending_.size();
  if (last && (start_ == 0 || stop - start_ >= whole_line_from)) {
    // The line is all the buffer holds, as a long answer nearly always is, or a long line is all
    // that is left of it: the buffer becomes the line (moved to its front in place) rather than
    // being copied into fresh memory.
    std::string line = std::move(pending_);
    line.resize(stop);
    line.erase(0, start_);
    pending_ = std::string();
    start_ = scanned_ = 0;
    return line;
  }
  std::string line = pending_.substr(start_, stop - start_);
  start_ = end == std::string::npos ? pending_.size() : end + 1;
  if (start_ == pending_.size()) {
    // A buffer grown for a long line is given back once empty rather than held by the stream.
    if (pending_.capacity() > whole_line_from)
      pending_ = std::string();
    else
      pending_.clear();
    start_ = scanned_ = 0;
  } else if (start_ >= chunk_size && start_ >= pending_.size() / 2) {
    // Drop what was taken once it is most of the buffer, so many lines in one read stay linear.
    pending_.erase(0, start_);
    scanned_ = 0;
    start_ = 0;
  }
  return line;
}

asio::awaitable<std::expected<std::optional<std::string>, ReadFailure>> Connection::read_line(
    Clock::time_point deadline) {
  using Kind = ReadFailure::Kind;
  for (;;) {
    if (auto line = take_line()) {
      (void)share_.set(0);  // what follows a finished line is taken again by the next read
      if (!unicode::valid_utf8(*line)) co_return std::unexpected(ReadFailure{Kind::not_utf8, not_utf8_text});
      co_return line;
    }
    if (ended_) co_return std::optional<std::string>();
    if (pending_.size() - start_ > max_line_) {
      drop_pending();
      co_return std::unexpected(
          ReadFailure{Kind::too_long, "a line longer than " + std::to_string(max_line_) + " bytes"});
    }
    if (Clock::now() >= deadline) co_return std::unexpected(ReadFailure{Kind::timed_out, "the time is up"});
    // Read straight into the buffer's free room, as much as the socket holds, and wait on the
    // reactor only when it holds nothing: a long line costs one pass into its buffer.
    if (pending_.capacity() - pending_.size() < chunk_size) grow();
    const std::size_t before = pending_.size(), room = pending_.capacity();
    ssize_t n = 0;
    int error = 0;
    // The size handed to the writer is not used: libstdc++ 12 passes something else there.
    pending_.resize_and_overwrite(room, [&](char* data, std::size_t) {
      n = ::recv(stream_.native_handle(), data + before, room - before, MSG_DONTWAIT);
      error = errno;
      return before + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n == 0) {
      ended_ = true;
      continue;
    }
    if (n < 0) {
      if (error == EINTR) continue;
      if (error != EAGAIN && error != EWOULDBLOCK)
        co_return std::unexpected(ReadFailure{Kind::io, error_text::of_errno(error)});
      auto [ec] = co_await stream_.async_wait(asio::socket_base::wait_read, runtime::use_tuple);
      if (ec) co_return std::unexpected(ReadFailure{Kind::io, error_text::of(ec)});
      continue;
    }
    if (!share_.set(pending_.size() - start_)) {
      drop_pending();
      co_return std::unexpected(ReadFailure{
          Kind::too_long, "unfinished lines longer than " + std::to_string(share_.limit()) + " bytes in all"});
    }
  }
}

void Connection::grow() {
  const std::size_t bound = start_ + max_line_ + chunk_size;
  const std::size_t doubled = std::min(pending_.capacity() * 2, bound);
  // A long line gets room for the longest at once rather than doubling on: every doubling copies
  // what came so far into memory never touched, and the system gives such a large block pages
  // only where they are written, so each byte of the line lands in fresh memory once.
  pending_.reserve(std::max(pending_.size() + chunk_size, doubled > whole_line_from ? bound : doubled));
}

void Connection::drop_pending() {
  std::string().swap(pending_);
  start_ = scanned_ = 0;
  (void)share_.set(0);
}

void Connection::close() {
  asio::error_code ignored;
  stream_.close(ignored);
}

}  // namespace rpc
