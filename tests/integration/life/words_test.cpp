#include "words/words.hpp"

#include "life_app.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using nlohmann::json;

namespace {

// Results built here differ in `show` alone, so that one word tells which of them was taken.
json window_in(const std::string& show) {
  return {{"show", show},
          {"quit", "Avsluta Tovra"},
          {"closeWindow", "Stäng fönster"},
          {"didNotWork", "{label}"},
          {"couldNotOpen", "{label}"},
          {"settings", "Inställningar…"},
          {"builder", "Byggaren"},
          {"troubleshoot", "Felsök"},
          {"bundledSettings", "a"},
          {"bundledBuilder", "b"},
          {"recover", "c"}};
}

struct Rebuilds {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> shows;

  words::OnChange on_change() {
    return [this](const words::Words& w) {
      std::lock_guard lock(mutex);
      shows.push_back(w.show);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping and uses `>=`, so rebuilds that came before the
    // call count too; after 60 seconds without enough of them this gives false.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return shows.size() >= count; });
  }
};

TEST(ShellWordsTask, FollowsTheEngineAndHearsTheWordsAgainAfterAResubscribe) {
  json first = {{"language", "sv"}, {"window", window_in("Visa")}};
  json rules = {{"language.subscribe", {{"result", first}}}};
  lifetest::LifeApp life(json{{"rules", rules}});
  life.app.manage(std::make_shared<words::Spoken>(words::Words::english()));
  Rebuilds rebuilds;
  words::serve_words(life.app, rebuilds.on_change(), std::chrono::milliseconds(50));

  ASSERT_TRUE(rebuilds.wait_for(1));
  EXPECT_EQ(life.app.state<words::Spoken>().current().show, "Visa");

  // A bad value, then the same words, then new ones: only the last rebuilds.
  auto push = [&](json params) {
    return life.standin.control({{"push", {{"method", "language.subscribe"}, {"params", params}}}});
  };
  // This window lacks the other ten keys, and no rebuild may carry "Zeig".
  ASSERT_TRUE(push({{"window", {{"show", "Zeig"}}}}));
  ASSERT_TRUE(push(first));
  ASSERT_TRUE(push({{"window", window_in("Visa nu")}}));
  ASSERT_TRUE(rebuilds.wait_for(2));
  // Had either earlier push rebuilt, the second entry would be "Zeig" or a repeated "Visa".
  EXPECT_EQ(rebuilds.shows, (std::vector<std::string>{"Visa", "Visa nu"}));

  // The engine ends the stream; the new subscription's first answer brings "Visa" back.
  ASSERT_TRUE(life.standin.control({{"end", {{"method", "language.subscribe"}}}}));
  ASSERT_TRUE(rebuilds.wait_for(3));
  EXPECT_EQ(rebuilds.shows.back(), "Visa");
  for (const auto& entry : life.standin.requests()) {
    if (entry.value("method", "") != "language.subscribe") continue;
    EXPECT_FALSE(entry.contains("params"));
    EXPECT_FALSE(entry["fromWindow"].get<bool>());
    EXPECT_FALSE(entry["timed"].get<bool>());
  }
}

}  // namespace
