// Work posted to the main thread runs in order, in batches that leave room for the window's own
// events between them.
#include "platform/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

TEST(MainQueue, AFloodRunsInOrderInBatchesThatLetOtherSourcesIn) {
  auto post = platform::main_poster();
  constexpr int jobs = 400;
  std::vector<int> ran;
  // Each job takes at least a millisecond, so the flood is far longer than one batch may be.
  for (int i = 0; i < jobs; ++i)
    ASSERT_TRUE(post([&ran, i] {
      ran.push_back(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  // A source below the default priority, as the window's drawing is, gets its turn mid-flood.
  struct Drawn {
    const std::vector<int>* ran;
    std::optional<std::size_t> after;
  } drawn{&ran, std::nullopt};
  const guint source = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 20,
      [](gpointer data) {
        auto* d = static_cast<Drawn*>(data);
        d->after = d->ran->size();
        return gboolean(G_SOURCE_REMOVE);
      },
      &drawn, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ran.size() < jobs || !drawn.after) && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  if (!drawn.after) g_source_remove(source);

  ASSERT_EQ(ran.size(), static_cast<std::size_t>(jobs));
  for (int i = 0; i < jobs; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
  ASSERT_TRUE(drawn.after);
  EXPECT_LT(*drawn.after, static_cast<std::size_t>(jobs)) << "the drawing waited for the whole flood";
}

}  // namespace
