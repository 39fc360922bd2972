// A store whose server was missing when it was first opened: it is looked for again at a later
// call, at most once per pause, and serves once it is there.

#include "system/stores/reopened_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace system_requests::stores;
using namespace std::chrono_literals;

// A store of its own in memory, or why it is not there; counts the tries.
struct Opening {
  ChangeFeed feed;
  bool there = false;
  int tries = 0;
  ReopenedStore::Open open() {
    return [this]() -> std::expected<std::unique_ptr<RecordStore>, std::string> {
      ++tries;
      if (!there) return std::unexpected("not there (" + std::to_string(tries) + ")");
      auto made = SqliteRecordStore::in_memory(feed);
      if (!made) return std::unexpected(made.error());
      return std::make_unique<SqliteRecordStore>(std::move(*made));
    };
  }
};

TEST(ReopenedStore, OpensAtTheFirstCallTriesAgainAfterThePauseAndKeepsWhatOpened) {
  Opening opening;
  std::chrono::steady_clock::time_point now{};
  ReopenedStore store(opening.open(), {}, 5s, [&] { return now; });
  EXPECT_FALSE(store.opened());
  EXPECT_EQ(opening.tries, 0);  // made, nothing opened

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
      {"the first call tries at once and says why", 1s, false, Call::find, "not there (1)", 1, false},
      {"within the pause: answered at once, nothing tried", 3s, false, Call::find, "not there (1)", 1, false},
      {"after the pause, still missing: tried once and told why", 7s, false, Call::find, "not there (2)", 2, false},
      {"right after that try: within a new pause", 8s, true, Call::apply, "not there (2)", 2, false},
      {"a periodic look is no request: it opens nothing", 13s, true, Call::look, std::nullopt, 2, false},
      {"the next call after the pause opens it", 13s, true, Call::apply, std::nullopt, 3, true},
      {"open stays open", 30s, false, Call::find, std::nullopt, 3, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    now = std::chrono::steady_clock::time_point{} + step.at;
    opening.there = step.there;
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
    EXPECT_EQ(opening.tries, step.tries);
    EXPECT_EQ(store.opened(), step.opened);
  }
  // What was written once it opened is in the store it keeps.
  auto found = store.get("event", "a");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->body.value("title", ""), "A");
}

// What is known before the store opens is answered without opening it: whether its server is
// there at all, the access record (kept apart), and whether a periodic look may open it.
TEST(ReopenedStore, TheAccessRecordIsReadWithoutOpeningAndALookOpensOnlyOnceAllowed) {
  Opening opening;
  opening.there = true;
  std::optional<std::string> absent;
  Access recorded = Access::not_asked;
  ReopenedStore::Unopened unopened;
  unopened.absent = [&] { return absent; };
  unopened.access = [&](const std::string&) -> std::expected<Access, std::string> { return recorded; };
  unopened.set_access = [&](const std::string&, Access given) -> std::expected<void, std::string> {
    recorded = given;
    return {};
  };
  unopened.look_opens = [&] { return recorded == Access::allowed; };
  ReopenedStore store(opening.open(), unopened, 5s);

  struct Step {
    const char* what;
    std::optional<std::string> absent;
    std::function<std::optional<std::string>()> call;  // the failure, none when it passed
    int tries;
  };
  const auto access_is = [&](Access wanted) {
    return [&store, wanted]() -> std::optional<std::string> {
      auto got = store.access("calendar");
      if (!got) return got.error();
      return *got == wanted ? std::nullopt : std::optional<std::string>("another access");
    };
  };
  const auto look = [&]() -> std::optional<std::string> {
    auto looked = store.changed_elsewhere();
    return looked ? std::nullopt : std::optional(looked.error());
  };
  const Step steps[] = {
      {"no server: the access check says so", "missing", access_is(Access::not_asked), 0},
      {"no server: a call says so and tries nothing", "missing",
       [&]() -> std::optional<std::string> {
         auto found = store.find({.kind = "event"});
         return found ? std::nullopt : std::optional(found.error());
       },
       0},
      {"the record, read without opening", std::nullopt, access_is(Access::not_asked), 0},
      {"a look before access is given opens nothing", std::nullopt, look, 0},
      {"the answer is kept apart from the store", std::nullopt,
       [&]() -> std::optional<std::string> {
         auto set = store.set_access("calendar", Access::allowed);
         return set ? std::nullopt : std::optional(set.error());
       },
       0},
      {"once allowed, a look opens it", std::nullopt, look, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    absent = step.absent;
    auto failure = step.call();
    EXPECT_EQ(failure, step.absent) << failure.value_or("");
    EXPECT_EQ(opening.tries, step.tries);
  }
  EXPECT_TRUE(store.opened());
}

}  // namespace
