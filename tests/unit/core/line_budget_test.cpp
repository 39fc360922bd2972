// Unfinished lines share one budget across connections: many streams each holding a long
// unfinished line cannot add up past it, while one line of the same length still reads.
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/stream_pair.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

using testsupport::stream_pair_on;
using testsupport::write_all;

using Read = std::expected<std::optional<std::string>, rpc::ReadFailure>;

std::future<Read> read_line_of(runtime::Runtime& rt, rpc::Connection& connection) {
  return asio::co_spawn(rt.executor(), connection.read_line(), asio::use_future);
}

TEST(LineBudget, UnfinishedLinesAcrossConnectionsStayWithinTheBudget) {
  runtime::Runtime rt(1);
  rpc::LineBudget budget(1 << 20);
  const std::string part(600 * 1024, 'x');

  auto a = stream_pair_on(rt.executor());
  auto b = stream_pair_on(rt.executor());
  ASSERT_TRUE(a && b);
  rpc::Connection first(std::move(a->reader), rpc::max_line_bytes, budget);
  rpc::Connection second(std::move(b->reader), rpc::max_line_bytes, budget);

  // The first line is unfinished and holds most of the budget...
  auto first_line = read_line_of(rt, first);
  std::thread feed([&] { EXPECT_TRUE(write_all(a->writer, part)); });
  const bool held = testsupport::eventually(
      [&] { return budget.used() >= part.size() || first_line.wait_for(0s) == std::future_status::ready; }, 60s);
  if (!held || first_line.wait_for(0s) == std::future_status::ready) {
    ::shutdown(a->writer, SHUT_RDWR);
    feed.join();
    Read early = first_line.get();
    FAIL() << "the first read ended early: "
           << (early ? (*early ? "a line of " + std::to_string((*early)->size()) : "the end") : early.error().text);
  }
  feed.join();
  ASSERT_GE(budget.used(), part.size());

  // ...so a second unfinished line of the same length fails its read.
  std::thread feed_second([&] { (void)write_all(b->writer, part + "\n"); });
  Read refused = read_line_of(rt, second).get();
  ::shutdown(b->writer, SHUT_RDWR);
  feed_second.join();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, rpc::ReadFailure::Kind::too_long);
  EXPECT_TRUE(refused.error().text.ends_with("in all")) << refused.error().text;

  // The first line finishes whole, and gives its share back.
  ASSERT_TRUE(write_all(a->writer, "\n"));
  Read line = first_line.get();
  ASSERT_TRUE(line.has_value() && *line) << (line ? "" : line.error().text);
  EXPECT_EQ((*line)->size(), part.size());
  EXPECT_EQ(budget.used(), 0u);

  // With the budget free again, a line of the same length reads.
  auto c = stream_pair_on(rt.executor());
  ASSERT_TRUE(c);
  rpc::Connection third(std::move(c->reader), rpc::max_line_bytes, budget);
  auto third_line = read_line_of(rt, third);
  std::thread feed_third([&] { EXPECT_TRUE(write_all(c->writer, part + "\n")); });
  Read read = third_line.get();
  feed_third.join();
  ASSERT_TRUE(read.has_value() && *read);
  EXPECT_EQ((*read)->size(), part.size());
  rt.stop();
}

}  // namespace
