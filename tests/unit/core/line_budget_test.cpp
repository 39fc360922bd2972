// Unfinished lines share one budget across connections: many streams each holding a long
// unfinished line cannot add up past it, while one line of the same length still reads.
#include "rpc/engine_client.hpp"
#include "support/async.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

struct Pair {
  rpc::Stream reader;
  int writer = -1;
  ~Pair() {
    if (writer >= 0) ::close(writer);
  }
};

std::unique_ptr<Pair> pair_on(const asio::any_io_executor& executor) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  auto pair = std::unique_ptr<Pair>(new Pair{rpc::Stream(executor), fds[1]});
  pair->reader.assign(asio::local::stream_protocol(), fds[0]);
  return pair;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes until done or until the socket is shut down: a reader that stops reading part-way leaves
// the writer blocked, and closing the descriptor would not wake it.
void write_until_shut(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

using Read = std::expected<std::optional<std::string>, rpc::ReadFailure>;

std::future<Read> read_line_of(runtime::Runtime& rt, rpc::Connection& connection) {
  return asio::co_spawn(rt.executor(), connection.read_line(), asio::use_future);
}

TEST(LineBudget, UnfinishedLinesAcrossConnectionsStayWithinTheBudget) {
  runtime::Runtime rt(1);
  rpc::LineBudget budget(1 << 20);
  const std::string part(600 * 1024, 'x');

  auto a = pair_on(rt.executor());
  auto b = pair_on(rt.executor());
  ASSERT_TRUE(a && b);
  rpc::Connection first(std::move(a->reader), rpc::max_line_bytes, budget);
  rpc::Connection second(std::move(b->reader), rpc::max_line_bytes, budget);

  // The first line is unfinished and holds most of the budget...
  auto first_line = read_line_of(rt, first);
  std::thread feed([&] { write_all(a->writer, part); });
  const bool held = testsupport::eventually(
      [&] { return budget.used() >= part.size() || first_line.wait_for(0s) == std::future_status::ready; }, 60s);
  if (!held || first_line.wait_for(0s) == std::future_status::ready) {
    ::shutdown(a->writer, SHUT_RDWR);
    feed.join();
    Read early = first_line.get();
    FAIL() << "the first read ended early: " << (early ? (*early ? "a line of " + std::to_string((*early)->size()) : "the end")
                                                         : early.error().text);
  }
  feed.join();
  ASSERT_GE(budget.used(), part.size());

  // ...so a second unfinished line of the same length fails its read.
  std::thread feed_second([&] { write_until_shut(b->writer, part + "\n"); });
  Read refused = read_line_of(rt, second).get();
  ::shutdown(b->writer, SHUT_RDWR);
  feed_second.join();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, rpc::ReadFailure::Kind::too_long);
  EXPECT_TRUE(refused.error().text.ends_with("in all")) << refused.error().text;

  // The first line finishes whole, and gives its share back.
  write_all(a->writer, "\n");
  Read line = first_line.get();
  ASSERT_TRUE(line.has_value() && *line) << (line ? "" : line.error().text);
  EXPECT_EQ((*line)->size(), part.size());
  EXPECT_EQ(budget.used(), 0u);

  // With the budget free again, a line of the same length reads.
  auto c = pair_on(rt.executor());
  ASSERT_TRUE(c);
  rpc::Connection third(std::move(c->reader), rpc::max_line_bytes, budget);
  auto third_line = read_line_of(rt, third);
  std::thread feed_third([&] { write_all(c->writer, part + "\n"); });
  Read read = third_line.get();
  feed_third.join();
  ASSERT_TRUE(read.has_value() && *read);
  EXPECT_EQ((*read)->size(), part.size());
  rt.stop();
}

}  // namespace
