// A connection's lines read the same however their bytes arrive: short and long lines, lines that
// outgrow the buffer's first room, lines after a long one in the same buffer, a last line without
// a line feed.
#include "rpc/engine_client.hpp"
#include "runtime/runtime.hpp"
#include "support/stream_pair.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Read = std::expected<std::optional<std::string>, rpc::ReadFailure>;

using testsupport::stream_pair_on;
using testsupport::write_all;

// Every line of the stream until its end, or the first failure.
asio::awaitable<std::vector<Read>> read_all(rpc::Connection& connection) {
  std::vector<Read> lines;
  for (;;) {
    Read line = co_await connection.read_line();
    const bool more = line && *line;
    lines.push_back(std::move(line));
    if (!more) co_return lines;
  }
}

// Writes `bytes` in pieces of `piece` bytes from a thread of its own, then ends the stream, while
// the connection reads it. A reader that stops early closes its end, which ends the writing.
std::vector<Read> read_in_pieces(const std::string& bytes, std::size_t piece, std::size_t max_line) {
  runtime::Runtime rt(1);
  auto pair = stream_pair_on(rt.executor());
  if (!pair) return {};
  rpc::LineBudget budget(4 * max_line);
  rpc::Connection connection(std::move(pair->reader), max_line, budget);
  auto lines = asio::co_spawn(rt.executor(), read_all(connection), asio::use_future);
  std::thread feed([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      if (!write_all(pair->writer, std::string_view(bytes).substr(at, piece))) break;
    ::close(std::exchange(pair->writer, -1));
  });
  auto read = lines.get();
  connection.close();
  feed.join();
  rt.stop();
  return read;
}

std::string filled(std::size_t size, std::string_view pattern) {
  std::string text;
  text.reserve(size + pattern.size());
  while (text.size() < size) text += pattern;
  text.resize(size);
  return text;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> lines;
  bool last_has_line_feed;
};

TEST(LineReader, LinesReadTheSameHoweverTheirBytesArrive) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  const StreamCase cases[] = {
      {"one line just under a mebibyte", {filled(mib - 1, "ab")}, true},
      {"one line just over a mebibyte", {filled(mib + 1, "Åsa ")}, true},
      {"a long line after short ones", {"{}", "x", filled(3 * mib + 5, "0123456789")}, true},
      {"short lines after a long one", {filled(2 * mib + 3, "ab"), "", "c", "d"}, true},
      {"two long lines", {filled(mib + 7, "xy"), filled(2 * mib + 1, "☀")}, true},
      {"a long last line without a line feed", {"a", filled(mib + 3, "z")}, false},
  };
  for (const auto& c : cases) {
    std::string bytes;
    for (const auto& line : c.lines) bytes += line + "\n";
    if (!c.last_has_line_feed) bytes.pop_back();
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{8191}, std::size_t{65537}, bytes.size()}) {
      const auto read = read_in_pieces(bytes, piece, 4 * mib);
      const std::string name = std::string(c.name) + " in pieces of " + std::to_string(piece);
      ASSERT_EQ(read.size(), c.lines.size() + 1) << name;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        ASSERT_TRUE(read[i] && *read[i]) << name << ", line " << i << ": "
                                         << (read[i] ? "the end" : read[i].error().text);
        EXPECT_TRUE(**read[i] == c.lines[i]) << name << ", line " << i << " of " << (*read[i])->size() << " bytes";
      }
      EXPECT_TRUE(read.back() && !*read.back()) << name << ": the stream's end";
    }
  }
}

TEST(LineReader, ALineAsLongAsTheBoundReadsAndALongerOneFails) {
  constexpr std::size_t bound = std::size_t{2} << 20;
  const auto fits = read_in_pieces(filled(bound, "b") + "\nc\n", 65536, bound);
  ASSERT_EQ(fits.size(), 3u);
  ASSERT_TRUE(fits[0] && *fits[0]) << (fits[0] ? "the end" : fits[0].error().text);
  EXPECT_EQ((*fits[0])->size(), bound);
  ASSERT_TRUE(fits[1] && *fits[1]);
  EXPECT_EQ(**fits[1], "c");

  const auto too_long = read_in_pieces(filled(bound + 65536, "b") + "\n", 65536, bound);
  ASSERT_EQ(too_long.size(), 1u);
  ASSERT_FALSE(too_long[0]);
  EXPECT_EQ(too_long[0].error().kind, rpc::ReadFailure::Kind::too_long);
}

}  // namespace
