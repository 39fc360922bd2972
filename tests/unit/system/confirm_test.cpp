/*
 * Checks how a question to the person is timed, shown, answered and handed to the main thread. The
 * first tests cover pure helpers: the time budget, the JSON answer, the picture grid and base64
 * decoding. The ConfirmFlow tests then run confirm_on_main_thread against a queue that stands in
 * for the main loop, with a clock moved by hand, so no test waits out a real budget. The caller
 * posts the question, the queue's thread runs it, and the reply comes back as the caller's result.
 */
#include "system/confirm.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace system_requests;
using namespace std::chrono_literals;
using confirm::Clock;
using confirm::Said;
using nlohmann::json;

// What is left is within minus waited minus ten seconds: 70000 - 1500 - 10000 = 58500. Exactly
// zero counts as no time, so 10000 gives nothing and 10001 gives 1 ms. A negative wait counts as
// zero and adds no time.
TEST(ConfirmBudget, KeepsTenSecondsForTheWayBack) {
  struct Case {
    std::chrono::milliseconds within;
    Clock::duration waited;
    std::optional<std::chrono::milliseconds> left;
  };
  const Case cases[] = {
      {70000ms, 0ms, 60000ms},
      {70000ms, 1500ms, 58500ms},
      {70000ms, 60000ms, std::nullopt},
      {70000ms, 61000ms, std::nullopt},
      {10000ms, 0ms, std::nullopt},
      {9999ms, 0ms, std::nullopt},
      {10001ms, 0ms, 1ms},
      {0ms, 0ms, std::nullopt},
      {20000ms, -5ms, 10000ms},
  };
  for (const auto& c : cases) EXPECT_EQ(confirm::time_left_to_answer(c.within, c.waited), c.left) << c.within.count();
}

// The token goes back only with a yes or an always, and a problem passes through as an error
// instead of becoming a no.
TEST(ConfirmAnswer, IsFalseTheTokenOrAlways) {
  confirm::Confirmation c;
  c.token = "tok";
  EXPECT_EQ(confirm::answer_of(c, Said::no).value(), json(false));
  EXPECT_EQ(confirm::answer_of(c, Said::yes).value(), json("tok"));
  EXPECT_EQ(confirm::answer_of(c, Said::always).value(), json::parse(R"({"always": "tok"})"));
  EXPECT_EQ(confirm::answer_of(c, std::unexpected(confirm::picture_problem)).error(),
            "The picture could not be shown.");
}

TEST(ConfirmPictures, LayOutInAGridOfAtMostFiveColumns) {
  EXPECT_TRUE(confirm::picture_grid(0).tiles.empty());
  EXPECT_TRUE(confirm::picture_grid(1).tiles.empty());  // one picture is the icon
  // Up to four tiles are 88 wide with a gap of 8, so the fourth starts at 3 * 96 = 288. From five
  // on they shrink to 64 with a step of 72, and the sixth opens a second row at y 72. The last gap
  // is taken off the total size.
  auto four = confirm::picture_grid(4);
  EXPECT_EQ(four.width, 4 * 96 - 8);
  EXPECT_EQ(four.height, 88);
  EXPECT_EQ(four.tiles[3], (confirm::Tile{288, 0, 88}));
  auto five = confirm::picture_grid(5);
  EXPECT_EQ(five.width, 5 * 72 - 8);
  EXPECT_EQ(five.height, 64);
  auto six = confirm::picture_grid(6);
  EXPECT_EQ(six.height, 2 * 72 - 8);
  EXPECT_EQ(six.tiles[0], (confirm::Tile{0, 0, 64}));  // first row on top
  EXPECT_EQ(six.tiles[5], (confirm::Tile{0, 72, 64}));
}

TEST(ConfirmPictures, Base64MustBeCanonical) {
  EXPECT_EQ(confirm::decode_base64("aGk=").value(), (std::vector<unsigned char>{'h', 'i'}));
  EXPECT_EQ(confirm::decode_base64("").value(), std::vector<unsigned char>{});
  // "aGl=" differs from "aGk=" only in bits that decoding throws away, so accepting it would give
  // two spellings of the same bytes. Missing or extra padding, white space and the URL alphabet
  // are refused too.
  for (const char* bad : {"aGk", "aGl=", "aG k=", "aGk=\n", "a-k=", "aGk==", "!!!!"})
    EXPECT_FALSE(confirm::decode_base64(bad).has_value()) << bad;
}

// The hand-over to the main thread, with a main thread that runs posted work at once or on a
// thread of its own, and a clock the test moves.
class ConfirmFlow : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the runtime, the mutex and the queue must stay
  // declared above app, whose poster uses them.
  runtime::Runtime runtime{1};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::function<void()>> posted;
  core::Handle app{runtime, [this](std::function<void()> work) {
                     std::lock_guard lock(mutex);
                     posted.push_back(std::move(work));
                     arrived.notify_all();
                   }};
  Clock::time_point arrival = Clock::now();
  // No lock guards this, so tests move it before the call or inside the question ahead of the
  // reply.
  Clock::time_point clock = arrival;
  std::function<Clock::time_point()> now = [this] { return clock; };

  confirm::Confirmation confirmation(std::chrono::milliseconds within) {
    confirm::Confirmation c;
    c.asking = "Send?";
    c.token = "tok";
    c.within = within;
    return c;
  }
  // Runs what was posted once the caller waits, like a main loop would.
  confirm::Heard ask(const confirm::Confirmation& c, const confirm::AskPerson& person) {
    // The caller blocks until it has an answer, so the posted work needs another thread. If
    // nothing is ever posted, this thread waits for good and the join below hangs, which is why
    // tests that expect no question skip this helper.
    std::thread main_loop([this] {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [this] { return !posted.empty(); });
        work = std::move(posted.front());
        posted.clear();
      }
      // Runs after the lock is released, so work that posts again would not deadlock on the mutex.
      work();
    });
    auto heard = confirm::confirm_on_main_thread(app, c, arrival, person, now);
    main_loop.join();
    return heard;
  }
};

// 9999 ms is less than the ten seconds held back, so the answer is no before anything reaches the
// queue.
TEST_F(ConfirmFlow, NoTimeLeftAnswersNoWithoutAsking) {
  bool asked = false;
  auto heard = confirm::confirm_on_main_thread(
      app, confirmation(9999ms), arrival, [&](auto&&...) { asked = true; }, now);
  EXPECT_EQ(heard.value(), Said::no);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(posted.empty());
}

TEST_F(ConfirmFlow, GivesThePersonTheTimeLeftAndTheirAnswer) {
  clock += 1500ms;
  std::optional<std::chrono::milliseconds> limit;
  confirm::Question seen;
  auto heard = ask(confirmation(70000ms), [&](const confirm::Question& q, auto left, confirm::Reply reply) {
    seen = q;
    limit = left;
    reply(Said::always);
  });
  EXPECT_EQ(heard.value(), Said::always);
  EXPECT_EQ(limit, 58500ms);
  EXPECT_EQ(seen.asking, "Send?");
}

TEST_F(ConfirmFlow, AClickAfterTheBudgetRanOutIsNo) {
  auto heard = ask(confirmation(70000ms), [&](const confirm::Question&, auto, confirm::Reply reply) {
    // The budget is 70000 - 10000 = 60000 ms, so this uses it up exactly, and the yes that follows
    // comes too late.
    clock += 60000ms;
    reply(Said::yes);
  });
  EXPECT_EQ(heard.value(), Said::no);
}

TEST_F(ConfirmFlow, ProblemsAndDroppedQuestionsAreAnswered) {
  auto problem = ask(confirmation(70000ms), [](const confirm::Question&, auto, confirm::Reply reply) {
    reply(std::unexpected(confirm::picture_problem));
  });
  EXPECT_EQ(problem.error(), "The picture could not be shown.");
  // The reply is destroyed without being called, which must end the caller's wait with an error.
  auto dropped = ask(confirmation(70000ms), [](const confirm::Question&, auto, confirm::Reply) {});
  EXPECT_EQ(dropped.error(), "The computer stopped before answering.");
  // The first reply stands and the second is ignored.
  auto twice = ask(confirmation(70000ms), [](const confirm::Question&, auto, confirm::Reply reply) {
    reply(Said::yes);
    reply(Said::no);
  });
  EXPECT_EQ(twice.value(), Said::yes);
}

TEST_F(ConfirmFlow, AMainThreadWhoseLoopEndedRefusesTheQuestionAtOnce) {
  // A poster that returns false says the work will never run, so the caller must give up instead
  // of waiting for a reply.
  core::Handle ended{runtime, core::MainTryPoster([](std::function<void()>) { return false; })};
  bool asked = false;
  auto heard = confirm::confirm_on_main_thread(
      ended, confirmation(70000ms), arrival, [&](auto&&...) { asked = true; }, now);
  EXPECT_EQ(heard.error(), "The computer could not show the question.");
  EXPECT_FALSE(asked);
}

}  // namespace
