// Whether the main window shows, told to the engine: in order, one call at a time, the last state
// always last, and a storm of shows and hides a few calls.
#include "updates/showing_reports.hpp"
#include "life_app.hpp"
#include "support/async.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

std::vector<bool> told(const lifetest::LifeApp& life) {
  std::vector<bool> out;
  for (const auto& params : life.params_of("updates.windowShowing")) out.push_back(params.at("shown").get<bool>());
  return out;
}

TEST(ShowingReports, AStormEndsWithItsLastStateAndNoStateIsToldTwiceInARow) {
  // Each call is held a while, so what is asked meanwhile waits for it.
  lifetest::LifeApp life(json{{"rules", {{"updates.windowShowing", {{"delay_ms", 200}, {"result", nullptr}}}}}});
  for (int i = 0; i < 1000; ++i) updates::report_showing(life.app, i % 2 == 0);
  for (int i = 0; i < 500; ++i) updates::report_showing(life.app, true);
  updates::report_showing(life.app, false);
  ASSERT_TRUE(testsupport::eventually([&] { return !told(life).empty() && told(life).back() == false; }));
  // Told again once everything asked before has gone: the calls go one after another.
  const std::size_t before = told(life).size();
  updates::report_showing_again(life.app, {});
  ASSERT_TRUE(life.wait_count("updates.windowShowing", before + 1));

  const auto states = told(life);
  ASSERT_EQ(states.size(), before + 1) << "nothing came after the last state";
  EXPECT_EQ(states.back(), false) << "an engine that attached anew hears the last state, though it had it";
  for (std::size_t i = 1; i < before; ++i) EXPECT_NE(states[i], states[i - 1]) << "at " << i;
  EXPECT_EQ(states[before - 1], false);
  EXPECT_LE(before, 10u) << "a storm of 1,501 shows and hides";
}

TEST(ShowingReports, BeforeAnyShowOrHideTheEngineHearsWhatTheWindowSays) {
  lifetest::LifeApp life;
  updates::report_showing_again(life.app, [] { return false; });
  ASSERT_TRUE(life.wait_count("updates.windowShowing", 1));
  // A show then takes its place, and the same show again is not told twice.
  updates::report_showing(life.app, true);
  ASSERT_TRUE(life.wait_count("updates.windowShowing", 2));
  updates::report_showing(life.app, true);
  updates::report_showing(life.app, false);
  ASSERT_TRUE(testsupport::eventually([&] { return told(life).size() >= 3 && told(life).back() == false; }));
  EXPECT_EQ(told(life), (std::vector<bool>{false, true, false}));
}

}  // namespace
