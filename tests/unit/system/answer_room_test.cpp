// The "system" role's room: what requests and their answers may hold at once, in bytes.
#include "system/answer_room.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using system_requests::AnswerRoom;
using namespace std::chrono_literals;

// Whether `future` is still waiting after a moment (a room that lets it through fails at once).
template <class T>
bool still_waiting(std::future<T>& future) {
  return future.wait_for(200ms) == std::future_status::timeout;
}

TEST(AnswerRoom, RequestsAreTakenAtOnceAndTheRoomFillsWithThem) {
  AnswerRoom room(1000);
  auto first = room.admit(600);
  EXPECT_FALSE(room.full());
  {
    auto second = room.admit(600);  // past the limit: a request already read is in memory
    EXPECT_EQ(room.used(), 1200u);
    EXPECT_TRUE(room.full());
  }
  EXPECT_EQ(room.used(), 600u);
  EXPECT_FALSE(room.full());
  first.hold_answer(50);  // the answer is built: its line is what the request holds now
  EXPECT_EQ(room.used(), 50u);
  first.release();
  EXPECT_EQ(room.used(), 0u);
}

// A tool's room for a large answer: waits while the others' answers hold the room, and comes
// once they go; one larger than the whole room comes when no other answer is held.
TEST(AnswerRoom, RoomForAnAnswerWaitsForTheAnswersBeforeIt) {
  struct Case {
    const char* name;
    std::size_t held;    // by another request's answer
    std::size_t wanted;  // by the tool
  };
  for (const Case c :
       {Case{"fits beside", 300, 600}, Case{"waits its turn", 600, 600}, Case{"larger than the room", 10, 5000}}) {
    SCOPED_TRACE(c.name);
    AnswerRoom room(1000);
    auto other = room.admit(10);
    other.hold_answer(c.held);
    auto mine = room.admit(10);
    auto grown = std::async(std::launch::async, [&] { return mine.grow(c.wanted); });
    const bool fits = c.held + c.wanted + 10 <= 1000;
    if (!fits) {
      ASSERT_TRUE(still_waiting(grown));
      EXPECT_TRUE(room.full());  // nothing more is read while a tool waits
      other.release();
    }
    EXPECT_TRUE(grown.get());
    EXPECT_EQ(mine.held(), 10 + c.wanted);
    mine.hold_answer(7);
    EXPECT_EQ(mine.held(), 7u);
  }
}

// Two tools that each want more than is free are served one after the other, in the order they
// asked, even when each alone wants more than the room.
TEST(AnswerRoom, LargeAnswersAreServedInTurnWithoutWaitingForEachOther) {
  AnswerRoom room(1000);
  auto a = room.admit(10), b = room.admit(10);
  auto first = std::async(std::launch::async, [&] { return a.grow(2000); });
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  auto second = std::async(std::launch::async, [&] { return b.grow(2000); });
  ASSERT_TRUE(still_waiting(second));
  a.release();  // the first answer went
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(room.used(), 2010u);
}

TEST(AnswerRoom, MakeRoomReachesOnlyTheRequestOfItsThread) {
  AnswerRoom room(1000);
  auto lease = room.admit(10);
  system_requests::make_room(400);  // no request on this thread: nothing taken
  EXPECT_EQ(room.used(), 10u);
  {
    const system_requests::RoomForThisThread here(lease);
    system_requests::make_room(400);
    std::thread([] { system_requests::make_room(400); }).join();  // another thread's is its own
  }
  EXPECT_EQ(room.used(), 410u);
  system_requests::make_room(400);
  EXPECT_EQ(room.used(), 410u);
}

// Buffers of large answers that went are kept for the next ones within the room's bytes: one that
// would pass them is let go, and a tool that needs the room they hold gets it at once. An answer
// writer takes a kept buffer rather than fresh memory.
TEST(AnswerRoom, KeptBuffersStayWithinTheRoomAndGiveWayToATool) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  AnswerRoom room(8 * mib);
  auto lease = room.admit(100);
  const auto buffer_of = [](std::size_t bytes) {
    std::string buffer;
    buffer.reserve(bytes);
    return buffer;
  };
  EXPECT_TRUE(room.keep(buffer_of(3 * mib)));  // the first kept: letting go is to start
  EXPECT_GE(room.buffers().bytes(), 3 * mib);
  EXPECT_FALSE(room.keep(buffer_of(mib / 2)));  // too small to be worth keeping
  lease.hold_answer(4 * mib);
  EXPECT_FALSE(room.keep(buffer_of(2 * mib)));  // would pass the room with the answer held
  EXPECT_LT(room.buffers().bytes(), 4 * mib);

  lease.hold_answer(100);
  {
    const system_requests::RoomForThisThread here(lease);
    system_requests::make_room(2 * mib);
    auto writer = system_requests::answer_writer(2 * mib);
    EXPECT_EQ(room.buffers().bytes(), 0u);  // the writer has it
  }
  (void)room.keep(buffer_of(3 * mib));
  const std::string first = room.buffers().take(2 * mib);
  const std::string second = room.buffers().take(2 * mib);
  EXPECT_GE(first.capacity(), 3 * mib);
  EXPECT_NE(second.data(), first.data());  // taken once only

  (void)room.keep(buffer_of(3 * mib));
  ASSERT_GE(room.buffers().bytes(), 3 * mib);
  lease.release();
  auto other = room.admit(100);
  EXPECT_TRUE(other.grow(6 * mib));
  EXPECT_EQ(room.buffers().bytes(), 0u);
  EXPECT_LE(room.used(), 8 * mib);
}

}  // namespace
