// The change feeds of the store files: the app drops their subscribers at its end, while store
// workers may still be telling of a change.

#include "system/stores/change_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace system_requests::stores;
using namespace std::chrono_literals;

TEST(ChangeFeeds, ForgettingWaitsForATellingUnderWayAndDropsEverySubscriber) {
  auto& feed = feed_for("/tmp/tovra-feed-test/forget.sqlite");
  auto& other = feed_for("/tmp/tovra-feed-test/other.sqlite");
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0}, other_calls{0};
  feed.subscribe([&] {
    if (++calls == 1) {
      entered.set_value();
      released.wait();
    }
  });
  other.subscribe([&] { ++other_calls; });

  std::thread teller([&] { feed.publish(); });
  entered.get_future().wait();
  std::atomic<bool> forgotten{false};
  std::thread forgetter([&] {
    forget_subscribers();
    forgotten = true;
  });
  // The subscriber is still running: what it reaches must stay until it returns.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(forgotten.load());
  release.set_value();
  teller.join();
  forgetter.join();
  EXPECT_TRUE(forgotten.load());

  feed.publish();
  other.publish();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(other_calls.load(), 0);
  // A feed forgotten can be subscribed to again.
  feed.subscribe([&] { calls += 10; });
  feed.publish();
  EXPECT_EQ(calls.load(), 11);
}

}  // namespace
