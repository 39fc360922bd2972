/*
 * Runs single steps against the network state and compares both the report returned and the value
 * left behind. A path step stores its value and reports only a difference, while attaching and
 * waking leave the value alone and report it once it is known.
 */
#include "network/network.hpp"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

struct Case {
  const char* name;
  // Empty until a first path is known; attaching or waking then has nothing to report.
  std::optional<bool> before;
  char step;  // 'a' attached, 'w' woke, '+' path online, '-' path offline
  std::optional<json> report;
  std::optional<bool> after;
};

TEST(NetworkState, ChangeStepsGiveTheReportsOfTheTable) {
  const Case cases[] = {
      {"attach while unset", std::nullopt, 'a', std::nullopt, std::nullopt},
      {"attach while online", true, 'a', json{{"online", true}}, true},
      {"attach while offline", false, 'a', json{{"online", false}}, false},
      {"wake while unset", std::nullopt, 'w', std::nullopt, std::nullopt},
      {"wake while offline", false, 'w', json{{"online", false}, {"woke", true}}, false},
      {"first path", std::nullopt, '+', json{{"online", true}}, true},
      {"first path offline", std::nullopt, '-', json{{"online", false}}, false},
      {"same path", true, '+', std::nullopt, true},
      {"path changes", true, '-', json{{"online", false}}, false},
  };
  for (const auto& c : cases) {
    // Each row starts from its own state, so the order of rows does not matter.
    network::Network state{c.before};
    std::optional<json> report;
    switch (c.step) {
      case 'a':
        report = state.attached();
        break;
      case 'w':
        report = state.woke();
        break;
      // Takes both path steps: '-' arrives as path(false).
      default:
        report = state.path(c.step == '+');
    }
    EXPECT_EQ(report, c.report) << c.name;
    EXPECT_EQ(state.online, c.after) << c.name;
    if (report) {
      EXPECT_EQ(report->begin().key(), "online") << c.name;  // "online" comes first
    }
  }
}

}  // namespace
