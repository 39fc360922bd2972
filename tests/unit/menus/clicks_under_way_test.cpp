// The clicks being carried out: a click on a notice whose click is under way is that same click,
// and past the bound clicks are dropped and counted.
#include "notify/under_way.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using notify::UnderWay;

TEST(ClicksUnderWay, ASecondClickOnANoticeIsTheSameClickUntilTheFirstIsDone) {
  UnderWay under_way(3);
  auto first = under_way.take("notice 1");
  ASSERT_TRUE(first);
  for (int i = 0; i < 100; ++i) {
    auto again = under_way.take("notice 1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), UnderWay::Refused::same_click);
  }
  EXPECT_EQ(under_way.take_dropped(), 0u) << "the same click is not a dropped one";
  EXPECT_EQ(under_way.size(), 1u);

  // Done once every copy of its place is let go.
  auto copy = *first;
  first->reset();
  EXPECT_FALSE(under_way.take("notice 1"));
  copy.reset();
  EXPECT_EQ(under_way.size(), 0u);
  EXPECT_TRUE(under_way.take("notice 1"));
}

TEST(ClicksUnderWay, PastTheBoundOtherNoticesAreDroppedAndCounted) {
  UnderWay under_way(3);
  std::vector<std::shared_ptr<void>> places;
  for (const char* what : {"a", "b", "c"}) {
    auto place = under_way.take(what);
    ASSERT_TRUE(place) << what;
    places.push_back(*place);
  }
  for (int i = 0; i < 5; ++i) {
    auto more = under_way.take("d");
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error(), UnderWay::Refused::too_many);
  }
  EXPECT_FALSE(under_way.take("a")) << "a click under way is the same click, not a dropped one";
  EXPECT_EQ(under_way.take_dropped(), 5u);
  EXPECT_EQ(under_way.take_dropped(), 0u) << "counted once";

  places.erase(places.begin());
  EXPECT_TRUE(under_way.take("d")) << "a place let go is free again";
}

TEST(ClicksUnderWay, APlaceMayOutliveTheTable) {
  std::shared_ptr<void> place;
  {
    UnderWay under_way(1);
    place = *under_way.take("a");
  }
  place.reset();  // lets go of its row in a table nobody else holds
}
