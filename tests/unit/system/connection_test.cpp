// A source's connection: when a look connects it again, the words for one that could not be read,
// and that its view is let go of exactly once, whether moved, replaced or lost.

#include "system/stores/connection.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace system_requests::stores;
using namespace std::chrono_literals;
using Clock = Connection::Clock;

TEST(Connection, IsConnectedAgainOnlyWhenLostAndThePauseIsOver) {
  const auto at = Clock::time_point{} + 1h;
  struct Case {
    const char* what;
    std::string lost;
    Clock::duration since;
    bool due;
  };
  const Case cases[] = {
      {"readable", "", 1h, false},
      {"lost, in the pause", "it could not be opened", reconnect_pause - 1ms, false},
      {"lost, the pause just over", "it could not be opened", reconnect_pause, true},
      {"lost long ago", "it could not be opened", 1h, true},
  };
  for (const auto& c : cases) {
    Connection connection;
    connection.begin(at);
    connection.lost = c.lost;
    EXPECT_EQ(connection.due(at + c.since), c.due) << c.what;
  }
}

TEST(Connection, NamesEachLostSourceInOneSentence) {
  struct Case {
    const char* why;
    const char* said;
  };
  const Case cases[] = {
      {"it could not be opened", "The calendar \"Work\" could not be read: it could not be opened."},
      {"the data server did not answer in time. ",
       "The calendar \"Work\" could not be read: the data server did not answer in time."},
      {"...", "The calendar \"Work\" could not be read: ."},
  };
  for (const auto& c : cases) {
    std::string out;
    name_lost(out, "The calendar", "Work", c.why);
    EXPECT_EQ(out, c.said) << c.why;
  }
  std::string both;
  name_lost(both, "The list", "Home", "gone");
  name_lost(both, "The list", "Shop", "gone.");
  EXPECT_EQ(both, "The list \"Home\" could not be read: gone. The list \"Shop\" could not be read: gone.");
}

// A stand-in view: a plain object with a handler given `data`; `gone` turns true once it is freed.
struct View {
  GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  bool gone = false;
  View() {
    g_object_weak_ref(
        object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &gone);
  }
  void watch(Connection& connection) {
    g_signal_connect(object, "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}), this);
    connection.watched(object, this);
  }
};

TEST(Connection, LetsGoOfItsViewOnceWhereverItGoes) {
  {
    View view;
    Connection connection;
    view.watch(connection);
    g_object_ref(view.object);  // held elsewhere too: its handler must be gone all the same
    connection.lose("it could not be watched");
    EXPECT_EQ(connection.lost, "it could not be watched");
    EXPECT_FALSE(view.gone);
    EXPECT_EQ(g_signal_handlers_disconnect_by_data(view.object, &view), 0u) << "handler left connected";
    g_object_unref(view.object);
    EXPECT_TRUE(view.gone);
  }
  {
    View view;
    auto* moved = new Connection;
    view.watch(*moved);
    Connection kept(std::move(*moved));
    delete moved;
    EXPECT_FALSE(view.gone) << "the moved-from connection let go of the view";
    Connection other;
    View second;
    second.watch(other);
    other = std::move(kept);
    EXPECT_TRUE(second.gone) << "the replaced view was kept";
    EXPECT_FALSE(view.gone);
    other.begin();
    EXPECT_TRUE(view.gone);
    EXPECT_TRUE(other.lost.empty());
  }
}

}  // namespace
