// The birthdays calendar while the data server fills it: who is still missing, when the books are
// asked again, and when the rest is given up on.

#include "system/calendar/birthdays.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests::calendar::birthdays;
using namespace std::chrono_literals;

TEST(CalendarBirthdays, EventsNameTheirPerson) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"ada-birthday", "ada"},     {"ada-anniversary", "ada"}, {"a-b-birthday", "a-b"},
      {"-birthday", std::nullopt}, {"ada", std::nullopt},      {"ada-birthday-x", std::nullopt},
  };
  for (const auto& [uid, person] : cases) EXPECT_EQ(person_of(uid), person) << uid;
}

TEST(CalendarBirthdays, FillingUntilEveryPersonsDayCame) {
  const auto start = Clock::now();
  std::set<std::string> held{"ada"};
  const auto in_copy = [&](const std::string& person) { return held.contains(person); };
  Filling filling({"ada", "bo", "cy"}, in_copy, start);
  EXPECT_FALSE(filling.whole());
  EXPECT_EQ(filling.why(),
            "the data server is still filling it from the address books (1 of 3 people so far); ask again in a moment");
  // An anniversary counts as the person's day; events of no one and of people never asked for do not.
  filling.heard("bo-anniversary", start + 1s);
  filling.heard("zed-birthday", start + 1s);
  filling.heard("cy", start + 1s);
  EXPECT_EQ(filling.why(),
            "the data server is still filling it from the address books (2 of 3 people so far); ask again in a moment");
  // The books are asked again only once nothing came for a pause; until the end of waiting.
  EXPECT_FALSE(filling.due(start + 1s + ask_pause - 1ms));
  EXPECT_TRUE(filling.due(start + 1s + ask_pause));
  EXPECT_FALSE(filling.stalled(start + 1s + give_up - 1ms));
  EXPECT_TRUE(filling.stalled(start + 1s + give_up));
  filling.heard("cy-birthday", start + 2s);
  EXPECT_TRUE(filling.whole());
}

TEST(CalendarBirthdays, APersonGoneFromTheBooksIsNotWaitedFor) {
  const auto start = Clock::now();
  const auto none = [](const std::string&) { return false; };
  Filling filling({"ada", "bo"}, none, start);
  filling.heard("ada-birthday", start + 1s);
  // Bo left the books: asked again, nobody is missing.
  filling.asked(
      {"ada"}, [](const std::string& person) { return person == "ada"; }, start + 10s);
  EXPECT_TRUE(filling.whole());
  // Asked again with the same people missing: no progress, so the wait for them keeps running.
  Filling stuck({"cy"}, none, start);
  stuck.asked({"cy"}, none, start + ask_pause);
  EXPECT_FALSE(stuck.due(start + ask_pause + 1s));
  EXPECT_TRUE(stuck.stalled(start + give_up));
}

// A calendar read whole before falls behind the books (another program imports people): the
// people who came are waited for and counted, those who went are neither.
TEST(CalendarBirthdays, CatchingUpWaitsForThePeopleWhoCame) {
  const auto start = Clock::now();
  auto filling = Filling::catching_up(2, start);
  EXPECT_TRUE(filling.whole());
  filling.came("cy", start + 1s);
  filling.came("cy", start + 1s);  // told twice (added, then changed), counted once
  filling.came("dee", start + 2s);
  EXPECT_FALSE(filling.whole());
  EXPECT_EQ(filling.why(),
            "the data server is still filling it from the address books (2 of 4 people so far); ask again in a moment");
  filling.heard("cy-birthday", start + 3s);
  EXPECT_EQ(filling.why(),
            "the data server is still filling it from the address books (3 of 4 people so far); ask again in a moment");
  // Dee left the books before the calendar had her day: nobody is missing, and she is not counted.
  filling.went("dee");
  EXPECT_TRUE(filling.whole());
  // A person who came lately gives the calendar its whole wait again.
  auto late = Filling::catching_up(0, start);
  late.came("eve", start + give_up - 1s);
  EXPECT_FALSE(late.stalled(start + give_up));
  EXPECT_TRUE(late.stalled(start + give_up - 1s + give_up));
}

}  // namespace
