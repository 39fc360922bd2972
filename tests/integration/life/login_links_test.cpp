#include "login_links/login_links.hpp"

#include "life_app.hpp"
#include "support/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using nlohmann::json;

namespace {

// Of the three links only the second is passed on: the first differs by its capital OAUTH, the
// third has another scheme. The window is shown once for the whole opening, not once for each
// link.
TEST(LoginLinksToEngine, AnOpeningShowsTheWindowAndHandsOnlyLoginLinksOn) {
  lifetest::LifeApp life;
  int shown = 0;
  login_links::open_links(life.app,
                          {"tovra://OAUTH/callback?code=1", "tovra://oauth/callback?code=abc&state=xyz", "mailto:a@b"},
                          [&] { ++shown; });
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(life.wait_count("connectors.finishLogin", 1));
  // An opening without links still shows the window, so the count goes to 2 while the request log
  // stays as it was.
  login_links::open_links(life.app, {}, [&] { ++shown; });
  EXPECT_EQ(shown, 2);
  // Give a stray second call the chance to arrive before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(life.params_of("connectors.finishLogin"),
            std::vector<json>{json({{"url", "tovra://oauth/callback?code=abc&state=xyz"}})});
}

TEST(LoginLinksToEngine, AFloodOfLinksMeetsABoundAndTheLinksAreNeverPrinted) {
  // Each answer is held for two seconds, so the first sixteen links are still in flight while the
  // loop hands over the rest.
  json rules = {{"connectors.finishLogin", {{"delay_ms", 2000}}}};
  lifetest::LifeApp life(json{{"rules", rules}});
  std::vector<std::string> links;
  for (int i = 0; i < 200; ++i) links.push_back("tovra://oauth/callback?code=secret" + std::to_string(i));
  // The prefix comes on top of max_link_bytes letters, so this link is over the limit by the
  // prefix's length and is refused for its size.
  links.push_back("tovra://oauth/callback?code=" + std::string(login_links::max_link_bytes, 'l'));
  int shown = 0;
  testing::internal::CaptureStderr();
  login_links::open_links(life.app, links, [&] { ++shown; });
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown, 1);
  // 201 links go in. One is too long, which leaves 200; 16 of those are taken and 200 - 16 = 184
  // are dropped. Each reason gets one line with a count, not a line for each link.
  EXPECT_EQ(printed,
            "failed to hand a login back to the engine: 1 links longer than 64 KiB\n"
            "failed to hand a login back to the engine: 184 login links beyond 16 at once\n");
  EXPECT_EQ(printed.find("secret"), std::string::npos);

  // The first sixteen reach the engine; once they are answered, a later opening gets through
  // (tried until then: dropped meanwhile).
  ASSERT_TRUE(life.wait_count("connectors.finishLogin", login_links::max_links_in_flight));
  testing::internal::CaptureStderr();
  // A try made while all sixteen places are taken is lost, so the link is opened again on each
  // round, and each round gives the seventeenth request 200 ms to arrive.
  const bool through = testsupport::eventually([&] {
    login_links::open_links(life.app, {"tovra://oauth/callback?code=later"}, [] {});
    return life.wait_count("connectors.finishLogin", login_links::max_links_in_flight + 1,
                           std::chrono::milliseconds(200));
  });
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(through);
  // A set, because more than one of the repeated tries may get through, and because the order of
  // arrival does not matter here.
  std::set<std::string> reached;
  for (const auto& params : life.params_of("connectors.finishLogin")) reached.insert(params["url"]);
  std::set<std::string> expected{"tovra://oauth/callback?code=later"};
  for (std::size_t i = 0; i < login_links::max_links_in_flight; ++i) expected.insert(links[i]);
  EXPECT_EQ(reached, expected) << "the links beyond the bound never reach the engine";
}

TEST(LoginLinksToEngine, AFailedHandOverNeverPrintsTheLink) {
  json rules = {{"connectors.finishLogin", {{"error", {{"message", "bad code"}}}}}};
  lifetest::LifeApp life(json{{"rules", rules}});
  testing::internal::CaptureStderr();
  // The coroutine is started directly so that get() can wait for its end; the failure line is then
  // written before the capture is read.
  auto done = asio::co_spawn(life.app.executor(),
                             login_links::deliver_login_callback(life.app, "tovra://oauth/callback?code=secret123"),
                             asio::use_future);
  done.get();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(life.params_of("connectors.finishLogin").size(), 1u);
  EXPECT_EQ(printed, "failed to hand a login back to the engine\n");
}

TEST(LoginLinksToEngine, TheWindowShowsOnceWhenAConnectorLeavesAuthorizing) {
  // Already authorizing in the first answer: that does not count until an event says so.
  json first = {{"connectors", {{{"name", "early"}, {"status", "authorizing"}}}}};
  json rules = {{"connectors.subscribe", {{"result", first}}}};
  lifetest::LifeApp life(json{{"rules", rules}});
  // Atomic because the hook may run on a runtime thread while the test thread reads the count.
  std::atomic<int> shown{0};
  login_links::serve_finished_logins(
      life.app, [&] { ++shown; }, std::chrono::milliseconds(50));

  auto list = [](std::vector<std::pair<std::string, std::string>> entries) {
    json connectors = json::array();
    for (auto& [name, status] : entries) connectors.push_back({{"name", name}, {"status", status}});
    return json{{"connectors", connectors}};
  };
  auto push = [&](json params) {
    // Pushed only once the watcher is subscribed, so no event is lost.
    for (int i = 0; i < 6000; ++i) {
      auto sent = life.standin.control({{"push", {{"method", "connectors.subscribe"}, {"params", params}}}});
      // `sent` is the number of streams that got the event. Zero means the watcher is not
      // subscribed yet, or not again, so the push is repeated every 10 ms, for about 60 s at most.
      if (sent && sent->value("sent", 0) == 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the watcher never subscribed";
  };
  // Returns the count it saw, even after giving up, so that a failed comparison prints the real
  // number.
  auto shows_reach = [&](int count) {
    for (int i = 0; i < 6000 && shown < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return shown.load();
  };

  // The connector was authorizing only in the first answer, so leaving that state here shows
  // nothing.
  push(list({{"early", "connected"}}));
  push(list({{"mail", "authorizing"}}));
  push(list({{"mail", "connected"}}));  // shows
  push(list({{"mail", "connected"}}));
  push(list({{"a", "authorizing"}, {"b", "authorizing"}}));
  push(list({{"a", "idle"}, {"b", "connecting"}}));  // two at once: shows once
  push(list({{"c", "authorizing"}, {"d", "authorizing"}}));
  push(list({{"c", "failed"}}));  // d left the list, c failed
  push(list({{"e", "authorizing"}}));
  // Ends the stream while e is still authorizing. The next push has to wait for the new
  // subscription, which no longer remembers e, so e turning connected shows nothing.
  ASSERT_TRUE(life.standin.control({{"end", {{"method", "connectors.subscribe"}}}}));
  push(list({{"e", "connected"}}));  // a new subscription starts with nobody signing in
  push(list({{"z", "authorizing"}}));
  push(list({{"z", "connected"}}));  // shows: the last one
  // The three shows come from mail, from a and b together, and from z. The early connector, the
  // repeated mail event, c with d, and e add none.
  EXPECT_EQ(shows_reach(3), 3);
  // Leaves time for a fourth show that should not come; the wait above ends as soon as the third
  // is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(shown.load(), 3);
}

}  // namespace
