// The Reminders service's pure rules and the keeping of due dates: priorities, repeats, due days
// and times, and the reading of edits.

#include "system/reminders/items.hpp"
#include "system/reminders/rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace system_requests;
using namespace system_requests::reminders::rules;
using nlohmann::json;

// The instant is 08:00 UTC, so the tests pair it with an offset of 3600 seconds to get 09:00.
constexpr double nov10_0900 = 1794297600;  // 2026-11-10T09:00:00+01:00

TEST(RemindersRules, PrioritiesReadInThreeBands) {
  // The bands are 1 to 4 high, 5 medium and 6 to 9 low. Zero and anything above 9 read as null,
  // not as the nearest band.
  const std::pair<std::uint64_t, json> cases[] = {{0, nullptr}, {1, "high"}, {4, "high"},   {5, "medium"},
                                                  {6, "low"},   {9, "low"},  {10, nullptr}, {255, nullptr}};
  for (const auto& [p, text] : cases) EXPECT_EQ(priority_json(p), text) << p;
  // Written as 1, 5, 9 or 0.
  const std::pair<json, std::uint64_t> written[] = {{"high", 1}, {"medium", 5}, {"low", 9}, {nullptr, 0}};
  // Writing does not undo reading: a stored 4 reads as high, and high is written back as 1. An
  // explicit null is a real edit that gives 0, unlike a priority left out.
  for (const auto& [text, p] : written) EXPECT_EQ(parse_edit(json{{"priority", text}})->priority, p) << text;
}

TEST(RemindersRules, ReminderJson) {
  ReminderRecord reminder;
  reminder.id = "r1";
  reminder.list_id = "todo";
  reminder.title = "Call";
  // The whole object is compared, so unset fields must be present as null, not dropped.
  EXPECT_EQ(reminder_json(reminder), json::parse(R"({"all_day": false, "done": false, "done_at": null, "due": null,
      "id": "r1", "list_id": "todo", "notes": null, "priority": null, "repeats": null, "title": "Call", "url": null})"));
  // The type held in due decides all_day: a Day gives a bare date and true, a LocalTime gives a
  // time with its offset and false.
  reminder.due = moments::Day{2026, 11, 10};
  reminder.done = true;
  // The half second shows that fractions are not cut off: 09:00:00.5 comes out as 09:00:01.
  reminder.done_at = LocalTime{nov10_0900 + 0.5, 3600};
  reminder.repeats = Repeats{1, 2};
  auto out = reminder_json(reminder);
  EXPECT_EQ(out["due"], "2026-11-10");
  EXPECT_EQ(out["all_day"], true);
  EXPECT_EQ(out["done_at"], "2026-11-10T09:00:01+01:00");
  EXPECT_EQ(out["repeats"], json::parse(R"({"every": "week", "interval": 2})"));
  reminder.due = LocalTime{nov10_0900, 3600};
  EXPECT_EQ(reminder_json(reminder)["due"], "2026-11-10T09:00:00+01:00");
  EXPECT_EQ(reminder_json(reminder)["all_day"], false);

  // An interval below 1 reads as 1, so {3, -4} is every year. A frequency outside 0 to 3 makes the
  // whole repeat null, even with a usable interval.
  const std::pair<Repeats, json> repeats[] = {
      {{0, 0}, json::parse(R"({"every": "day", "interval": 1})")},
      {{2, 1}, json::parse(R"({"every": "month", "interval": 1})")},
      {{3, -4}, json::parse(R"({"every": "year", "interval": 1})")},
      {{4, 2}, nullptr},
      {{-1, 2}, nullptr},
  };
  for (const auto& [rule, text] : repeats) {
    reminder.repeats = rule;
    EXPECT_EQ(reminder_json(reminder)["repeats"], text) << rule.frequency;
  }
}

TEST(RemindersRules, ParseEdit) {
  // The first case has two faults and expects the message for done, which fixes which one is
  // reported. Priority words are case-sensitive, and the stored number 1 is refused as input.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"done": "true", "priority": "High"})", "done must be true or false."},
      {R"({"list_id": 1})", "list_id must be text."},
      {R"({"title": false})", "title must be text."},
      {R"({"notes": 1})", "notes must be text or null."},
      {R"({"url": []})", "url must be text or null."},
      {R"({"due": 5})", "due must be a time or a date."},
      {R"({"due": "2026-11-10T09:00:00"})",
       R"("2026-11-10T09:00:00" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, such as 2026-11-10.)"},
      {R"({"priority": "High"})", "priority is high, medium, low or null."},
      {R"({"priority": 1})", "priority is high, medium, low or null."},
      {R"({"priority": true})", "priority is high, medium, low or null."},
  };
  for (const auto& [args, text] : failures) EXPECT_EQ(parse_edit(json::parse(args)).error(), text) << args;

  // Null means different things by field: for done and title it counts as not given, for due it
  // clears the date. Empty notes are set to empty text, not cleared.
  auto edit = parse_edit(json::parse(R"({"done": null, "title": null, "due": null, "notes": ""})"));
  ASSERT_TRUE(edit.has_value());
  EXPECT_FALSE(edit->done.has_value());
  EXPECT_FALSE(edit->title.has_value());
  EXPECT_FALSE(edit->priority.has_value());
  EXPECT_EQ(edit->due.kind, DueEdit::Kind::clear);
  EXPECT_EQ(edit->notes, (fields::NullableText{fields::NullableText::Kind::set, ""}));
  EXPECT_EQ(parse_edit(json{{"due", "2026-11-10"}})->due.value, moments::Moment(moments::Day{2026, 11, 10}));
}

// A due time is kept as local components to the minute and read back in the local zone.
TEST(RemindersRules, DueTimesKeepTheMinuteInTheLocalZone) {
  // The zone is fixed because the expected hours depend on it: one hour ahead of UTC in November,
  // two in July. tzset makes the C library take up the new value.
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  using reminders::DueParts;
  // Seconds are dropped, not rounded: 08:59:59Z is 09:59:59 local and keeps minute 59. The day is
  // the local one too, so 23:30Z on 1 July becomes 01:30 on 2 July. A bare date has no hour.
  const std::pair<const char*, DueParts> cases[] = {
      {"2026-11-10T09:00:30+01:00", {{2026, 11, 10}, 9, 0}},
      {"2026-11-10T08:59:59Z", {{2026, 11, 10}, 9, 59}},
      {"2026-11-10", {{2026, 11, 10}, std::nullopt, 0}},
      {"2026-07-01T23:30:00Z", {{2026, 7, 2}, 1, 30}},
  };
  for (const auto& [text, parts] : cases)
    EXPECT_EQ(reminders::due_parts(moments::parse_moment(text).value()), parts) << text;

  reminders::Reminder reminder;
  // DueParts holds no offset, so the +01:00 expected below has to come from the local zone on that
  // date.
  reminder.due = DueParts{{2026, 11, 10}, 9, 0};
  EXPECT_EQ(reminder_json(reminders::reminder_record(reminder))["due"], "2026-11-10T09:00:00+01:00");
  // Components a store could hold that make no date read as no due date.
  auto record = reminders::record_of(reminder);
  // Month 2 and day 30 are each in range alone, but together they name no date.
  record.body["due"]["month"] = 2;
  record.body["due"]["day"] = 30;
  EXPECT_EQ(reminder_json(reminders::reminder_record(reminders::reminder_of(record)))["due"], nullptr);
  // A due of the wrong JSON type must also read as null instead of throwing.
  record.body["due"] = "tomorrow";
  EXPECT_EQ(reminder_json(reminders::reminder_record(reminders::reminder_of(record)))["due"], nullptr);
  // TZ belongs to the whole process, so it is removed and reread to keep Stockholm from reaching
  // later tests.
  unsetenv("TZ");
  tzset();
}

}  // namespace
