// A store whose server was missing when it was first opened: it is looked for again at a later
// call, at most once per pause, and serves once it is there.

#include "system/stores/reopened_store.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace system_requests::stores;
using namespace std::chrono_literals;

TEST(ReopenedStore, TriesAgainAtACallAfterThePauseAndKeepsWhatOpened) {
  ChangeFeed feed;
  std::chrono::steady_clock::time_point now{};
  bool there = false;
  int tries = 0;
  ReopenedStore store(
      [&]() -> std::expected<std::unique_ptr<RecordStore>, std::string> {
        ++tries;
        if (!there) return std::unexpected("not there (" + std::to_string(tries) + ")");
        auto made = SqliteRecordStore::in_memory(feed);
        if (!made) return std::unexpected(made.error());
        return std::make_unique<SqliteRecordStore>(std::move(*made));
      },
      5s, [&] { return now; });
  EXPECT_FALSE(store.opened());

  enum class Call { find, look, apply };
  struct Step {
    const char* what;
    std::chrono::seconds at;
    bool there;
    Call call;
    std::optional<std::string> failure;  // none: the call passed
    int tries;
    bool opened;
  };
  const Step steps[] = {
      {"within the pause: answered at once, nothing tried", 1s, false, Call::find, "not there (1)", 1, false},
      {"after the pause, still missing: tried once and told why", 6s, false, Call::find, "not there (2)", 2, false},
      {"right after that try: within a new pause", 7s, true, Call::apply, "not there (2)", 2, false},
      {"a periodic look is no request: it opens nothing", 12s, true, Call::look, std::nullopt, 2, false},
      {"the next call after the pause opens it", 12s, true, Call::apply, std::nullopt, 3, true},
      {"open stays open", 30s, false, Call::find, std::nullopt, 3, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    now = std::chrono::steady_clock::time_point{} + step.at;
    there = step.there;
    std::optional<std::string> failure;
    switch (step.call) {
      case Call::find:
        if (auto found = store.find({.kind = "event"}); !found) failure = found.error();
        break;
      case Call::apply:
        if (auto applied = store.apply({Record{"event", "a", "home", 100, 200, {{"title", "A"}}}}); !applied)
          failure = applied.error();
        break;
      case Call::look:
        if (auto looked = store.changed_elsewhere(); !looked) failure = looked.error();
        break;
    }
    EXPECT_EQ(failure, step.failure);
    EXPECT_EQ(tries, step.tries);
    EXPECT_EQ(store.opened(), step.opened);
  }
  // What was written once it opened is in the store it keeps.
  auto found = store.get("event", "a");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->body.value("title", ""), "A");
}

}  // namespace
