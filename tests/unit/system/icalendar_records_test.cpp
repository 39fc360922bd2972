// Events and reminders to iCalendar components and back: what the services write comes back as it
// was, and a component another program wrote is read for what the services need and keeps the
// rest when the app writes it back. The local zone is Stockholm's throughout.

#include "system/calendar/icalendar_records.hpp"
#include "system/moments.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using namespace system_requests;
using calendar::Event;
using reminders::Reminder;
namespace ics = calendar::icalendar;

double at(const char* text) { return std::get<double>(moments::parse_moment(text).value()); }

class IcalendarRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
  }
  void TearDown() override {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> old_;
};

// Whether the text has the line, folded lines joined.
bool has_line(std::string text, const std::string& line) {
  for (const char* fold : {"\r\n ", "\n "})
    for (auto at = text.find(fold); at != std::string::npos; at = text.find(fold, at)) text.erase(at, std::strlen(fold));
  return text.find("\r\n" + line + "\r\n") != std::string::npos || text.find("\n" + line + "\n") != std::string::npos;
}

Event timed(std::string id) {
  Event e;
  e.id = std::move(id);
  e.calendar_id = "cal";
  e.title = "Planning";
  e.start = at("2026-11-10T09:00:00+01:00");
  e.end = at("2026-11-10T10:30:00+01:00");
  return e;
}

TEST_F(IcalendarRecords, EventsTheServiceWritesComeBackAsTheyWere) {
  std::vector<std::pair<const char*, Event>> cases;
  {
    Event e = timed("floating");
    cases.emplace_back("floating, no zone", e);
  }
  {
    Event e = timed("zoned");
    e.time_zone = "America/New_York";
    e.location = "Room 4, second floor; east";
    e.notes = "Line one\nline two, with \"quotes\" and a back\\slash";
    e.url = "https://example.org/meet?id=1&x=2";
    cases.emplace_back("in its own zone, with texts", e);
  }
  {
    Event e = timed("utc");
    e.time_zone = "UTC";
    cases.emplace_back("in UTC", e);
  }
  {
    Event e = timed("days");
    e.all_day = true;
    e.start = at("2026-11-10T00:00:00+01:00");
    e.end = at("2026-11-11T23:59:59+01:00");
    cases.emplace_back("all day over two days", e);
  }
  {
    Event e = timed("summer-day");
    e.all_day = true;
    e.start = at("2026-03-29T00:00:00+01:00");
    e.end = at("2026-03-29T23:59:59+02:00");
    cases.emplace_back("all day on the night the clocks change", e);
  }
  {
    Event e = timed("series");
    e.time_zone = "Europe/Stockholm";
    e.rule = "FREQ=WEEKLY;COUNT=5";
    e.exceptions = {at("2026-11-17T09:00:00+01:00"), at("2026-11-24T09:00:00+01:00")};
    cases.emplace_back("weekly series with starts taken out", e);
  }
  {
    Event e = timed("daily");
    e.all_day = true;
    e.start = at("2026-11-10T00:00:00+01:00");
    e.end = at("2026-11-10T23:59:59+01:00");
    e.rule = "FREQ=DAILY;INTERVAL=2";
    e.exceptions = {at("2026-11-12T00:00:00+01:00")};
    cases.emplace_back("all-day series without end", e);
  }
  {
    Event e = timed("series");
    e.time_zone = "Europe/Stockholm";
    e.original = at("2026-11-17T09:00:00+01:00");
    e.start = at("2026-11-17T13:00:00+01:00");
    e.end = at("2026-11-17T14:00:00+01:00");
    e.title = "Planning, moved";
    cases.emplace_back("changed occurrence", e);
  }
  {
    Event e = timed("people");
    e.attendees = {{std::string("Ann Example"), std::string("mailto:ann@example.org"), 2},
                   {std::nullopt, std::string("mailto:bo@example.org"), 3},
                   {std::string("Cy \"The\" Third"), std::string("mailto:cy@example.org"), 4},
                   {std::string("Di"), std::string("mailto:di@example.org"), 1},
                   {std::nullopt, std::string("mailto:ed@example.org"), 0}};
    cases.emplace_back("attendees with each status", e);
  }
  for (auto& [what, event] : cases) {
    SCOPED_TRACE(what);
    auto text = ics::component_of(event, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    auto back = ics::event_of(*text, "cal");
    ASSERT_TRUE(back) << *text;
    Event want = event;
    for (auto& a : want.attendees)
      if (a.name) std::erase(*a.name, '"');
    // What the store keeps is what counts: the record, with its span.
    EXPECT_EQ(calendar::record_of(*back), calendar::record_of(want)) << *text;
    auto identity = ics::identity_of(*text);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->uid, event.id);
    EXPECT_EQ(identity->recurrence, event.original);
  }
}

TEST_F(IcalendarRecords, AStartWithAChangedOccurrenceIsNotAnExdate) {
  Event e = timed("series");
  e.rule = "FREQ=WEEKLY;COUNT=4";
  const double moved = at("2026-11-17T09:00:00+01:00"), dropped = at("2026-11-24T09:00:00+01:00");
  e.exceptions = {moved, dropped};
  auto text = ics::component_of(e, std::nullopt, {moved});
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(has_line(*text, "EXDATE:20261124T090000")) << *text;
  EXPECT_EQ(text->find("EXDATE:20261117"), std::string::npos) << *text;
  auto back = ics::event_of(*text, "cal");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->exceptions, std::vector<double>{dropped});
}

// As another calendar program writes them: zone names with a prefix, DURATION, UTC times, alarms
// and properties the services know nothing of.
constexpr const char* foreign_event =
    "BEGIN:VEVENT\r\n"
    "UID:foreign-1\r\n"
    "DTSTAMP:20261101T120000Z\r\n"
    "DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20261110T090000\r\n"
    "DURATION:PT45M\r\n"
    "SUMMARY:Standup\\, daily\r\n"
    "CATEGORIES:Work\r\n"
    "X-OTHER-APP-COLOR:teal\r\n"
    "RRULE:FREQ=DAILY;UNTIL=20261120T080000Z\r\n"
    "EXDATE;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20261111T090000,20261112T090000\r\n"
    "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Ann:mailto:ann@example.org\r\n"
    "ORGANIZER;CN=Bo:mailto:bo@example.org\r\n"
    "BEGIN:VALARM\r\n"
    "ACTION:DISPLAY\r\n"
    "DESCRIPTION:Soon\r\n"
    "TRIGGER:-PT10M\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n";

TEST_F(IcalendarRecords, AnotherProgramsEventIsReadForWhatTheServiceNeeds) {
  auto event = ics::event_of(foreign_event, "work");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->id, "foreign-1");
  EXPECT_EQ(event->calendar_id, "work");
  EXPECT_EQ(event->title, "Standup, daily");
  EXPECT_EQ(event->time_zone, std::optional<std::string>("Europe/Berlin"));
  EXPECT_EQ(event->start, at("2026-11-10T09:00:00+01:00"));
  EXPECT_EQ(event->end, at("2026-11-10T09:45:00+01:00"));
  EXPECT_FALSE(event->all_day);
  EXPECT_EQ(event->rule, std::optional<std::string>("FREQ=DAILY;UNTIL=20261120T080000Z"));
  EXPECT_EQ(event->exceptions, (std::vector<double>{at("2026-11-11T09:00:00+01:00"), at("2026-11-12T09:00:00+01:00")}));
  ASSERT_EQ(event->attendees.size(), 1u);
  EXPECT_EQ(event->attendees[0], (calendar::rules::Attendee{std::string("Ann"), std::string("mailto:ann@example.org"), 2}));
}

TEST_F(IcalendarRecords, WritingBackChangesOnlyWhatTheAppChanged) {
  auto event = ics::event_of(foreign_event, "work");
  ASSERT_TRUE(event);
  event->title = "Standup";
  event->location = "Kitchen";
  auto text = ics::component_of(*event, std::string(foreign_event));
  ASSERT_TRUE(text) << text.error();
  for (const char* kept : {"CATEGORIES:Work", "X-OTHER-APP-COLOR:teal", "TRIGGER:-PT10M", "ORGANIZER;CN=Bo:mailto:bo@example.org",
                           "DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20261110T090000", "DURATION:PT45M",
                           "RRULE:FREQ=DAILY;UNTIL=20261120T080000Z", "SUMMARY:Standup", "LOCATION:Kitchen"})
    EXPECT_TRUE(has_line(*text, kept)) << kept << "\n" << *text;
  EXPECT_NE(text->find("ROLE=REQ-PARTICIPANT"), std::string::npos) << *text;

  // A new time is written in the event's zone and replaces the duration.
  event->start = at("2026-11-10T10:00:00+01:00");
  event->end = at("2026-11-10T11:00:00+01:00");
  auto moved = ics::component_of(*event, *text);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(has_line(*moved, "DTSTART;TZID=Europe/Berlin:20261110T100000")) << *moved;
  EXPECT_TRUE(has_line(*moved, "DTEND;TZID=Europe/Berlin:20261110T110000")) << *moved;
  EXPECT_EQ(moved->find("DURATION"), std::string::npos) << *moved;
  EXPECT_TRUE(has_line(*moved, "X-OTHER-APP-COLOR:teal")) << *moved;
  auto back = ics::event_of(*moved, "work");
  ASSERT_TRUE(back);
  EXPECT_EQ(calendar::record_of(*back), calendar::record_of(*event));
}

TEST_F(IcalendarRecords, ComponentsThatAreNotEventsReadAsNothing) {
  const std::string big = "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20261110T090000\r\nDESCRIPTION:" +
                          std::string(5u << 20, 'a') + "\r\nEND:VEVENT\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not iCalendar", "hello"},
      {"no UID", "BEGIN:VEVENT\r\nDTSTART:20261110T090000\r\nEND:VEVENT\r\n"},
      {"no start", "BEGIN:VEVENT\r\nUID:x\r\nSUMMARY:a\r\nEND:VEVENT\r\n"},
      {"a start that is no time", "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:soon\r\nEND:VEVENT\r\n"},
      {"a month 13", "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20261310T090000\r\nEND:VEVENT\r\n"},
      {"a task", "BEGIN:VTODO\r\nUID:x\r\nDTSTART:20261110T090000\r\nEND:VTODO\r\n"},
      {"unclosed", "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20261110"},
      {"larger than any event", big},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ics::event_of(text, "cal"));
  }
  // Inside a calendar, an unknown zone and an end before the start: still an event.
  auto wrapped = ics::event_of(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:w\r\nDTSTART;TZID=Mars/Olympus:20261110T090000\r\n"
      "DTEND:20261110T080000\r\nRRULE:NOT A RULE\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      "cal");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->id, "w");
  EXPECT_EQ(wrapped->time_zone, std::nullopt);
  EXPECT_EQ(wrapped->start, at("2026-11-10T09:00:00+01:00"));
  EXPECT_EQ(wrapped->end, wrapped->start);
  EXPECT_EQ(wrapped->rule, std::nullopt);
}

TEST_F(IcalendarRecords, ZoneNamesAreFoundBehindPrefixes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Europe/Berlin", "Europe/Berlin"},
      {"/freeassociation.sourceforge.net/Europe/Berlin", "Europe/Berlin"},
      {"/freeassociation.sourceforge.net/Tzfile/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"/citadel.org/20190101_1/Asia/Tokyo", "Asia/Tokyo"},
      {"Mars/Olympus", std::nullopt},
      {"", std::nullopt},
      {"////", std::nullopt},
  };
  for (const auto& [tzid, want] : cases) EXPECT_EQ(ics::zone_named_in(tzid), want) << tzid;
}

Reminder reminder(std::string id) {
  Reminder r;
  r.id = std::move(id);
  r.list_id = "todo";
  r.title = "Buy milk";
  r.order = at("2026-11-01T08:00:00Z");
  return r;
}

TEST_F(IcalendarRecords, RemindersTheServiceWritesComeBackAsTheyWere) {
  std::vector<std::pair<const char*, Reminder>> cases;
  cases.emplace_back("bare", reminder("a"));
  {
    Reminder r = reminder("b");
    r.due = reminders::DueParts{{2026, 11, 12}, std::nullopt, 0};
    r.notes = "two\nlines; one, two";
    r.url = "https://example.org/list";
    r.priority = 1;
    cases.emplace_back("due day, high", r);
  }
  {
    Reminder r = reminder("c");
    r.due = reminders::DueParts{{2026, 3, 29}, 2, 30};
    r.priority = 5;
    r.repeats = reminders::rules::Repeats{1, 2};
    cases.emplace_back("due time in the spring gap, every other week", r);
  }
  {
    Reminder r = reminder("d");
    r.done = true;
    r.done_at = at("2026-11-02T17:45:10+01:00");
    r.priority = 9;
    r.repeats = reminders::rules::Repeats{3, 1};
    cases.emplace_back("done, low, yearly", r);
  }
  for (auto& [what, r] : cases) {
    SCOPED_TRACE(what);
    auto text = ics::component_of(r, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    auto back = ics::reminder_of(*text, "todo");
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(reminders::record_of(*back), reminders::record_of(r)) << *text;
  }
  // Undone again: the completion goes.
  Reminder done = cases.back().second;
  auto text = ics::component_of(done, std::nullopt);
  ASSERT_TRUE(text);
  done.done = false;
  done.done_at.reset();
  auto undone = ics::component_of(done, *text);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->find("COMPLETED:"), std::string::npos) << *undone;
  EXPECT_TRUE(has_line(*undone, "STATUS:NEEDS-ACTION")) << *undone;
  EXPECT_EQ(reminders::record_of(*ics::reminder_of(*undone, "todo")), reminders::record_of(done));
}

TEST_F(IcalendarRecords, AnotherProgramsTaskIsReadAndKeptWhenWrittenBack) {
  constexpr const char* task =
      "BEGIN:VTODO\r\n"
      "UID:task-1\r\n"
      "DTSTAMP:20261101T120000Z\r\n"
      "CREATED:20261020T100000Z\r\n"
      "SUMMARY:Call Ann\r\n"
      "DUE;TZID=America/New_York:20261112T090000\r\n"
      "STATUS:COMPLETED\r\n"
      "PRIORITY:3\r\n"
      "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n"
      "CATEGORIES:Phone\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n"
      "END:VTODO\r\n";
  auto read = ics::reminder_of(task, "work");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, "task-1");
  EXPECT_EQ(read->list_id, "work");
  EXPECT_EQ(read->title, "Call Ann");
  // 09:00 in New York is 15:00 here.
  EXPECT_EQ(read->due, (reminders::DueParts{{2026, 11, 12}, 15, 0}));
  EXPECT_TRUE(read->done);
  EXPECT_EQ(read->done_at, std::nullopt);
  EXPECT_EQ(read->priority, 3u);
  ASSERT_TRUE(read->repeats);
  EXPECT_EQ(read->repeats->frequency, 1);
  EXPECT_EQ(read->repeats->interval, 1);
  EXPECT_EQ(read->order, at("2026-10-20T10:00:00Z"));

  read->title = "Call Ann back";
  auto text = ics::component_of(*read, std::string(task));
  ASSERT_TRUE(text) << text.error();
  for (const char* kept : {"DUE;TZID=America/New_York:20261112T090000", "STATUS:COMPLETED", "PRIORITY:3",
                           "RRULE:FREQ=WEEKLY;BYDAY=MO,WE", "CATEGORIES:Phone", "TRIGGER:-PT5M", "SUMMARY:Call Ann back"})
    EXPECT_TRUE(has_line(*text, kept)) << kept << "\n" << *text;

  for (const char* broken : {"", "BEGIN:VTODO\r\nSUMMARY:no uid\r\nEND:VTODO\r\n", "BEGIN:VEVENT\r\nUID:e\r\nEND:VEVENT\r\n"})
    EXPECT_FALSE(ics::reminder_of(broken, "work")) << broken;
  // Dates that are no dates read as no due date.
  auto odd = ics::reminder_of("BEGIN:VTODO\r\nUID:o\r\nDUE:20260231\r\nPRIORITY:12\r\nEND:VTODO\r\n", "work");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->priority, 0u);
}

}  // namespace
