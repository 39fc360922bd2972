// Events and reminders to iCalendar components and back: what the services write comes back as it
// was, and a component another program wrote is read for what the services need and keeps the
// rest when the app writes it back. The local zone is Stockholm's throughout.

#include "system/calendar/icalendar_records.hpp"
#include "support/other_calendar_program.hpp"
#include "system/ical/zones.hpp"
#include "system/moments.hpp"
#include "system/reminders/items.hpp"
#include "system/reminders/vtodo.hpp"

#include <libical/ical.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using namespace system_requests;
using calendar::Event;
using reminders::Reminder;
// Events and reminders as components, side by side.
namespace ics {
using namespace calendar::icalendar;
using calendar::icalendar::component_of;
using reminders::vtodo::component_of;
using reminders::vtodo::reminder_of;
}  // namespace ics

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
    for (auto at = text.find(fold); at != std::string::npos; at = text.find(fold, at))
      text.erase(at, std::strlen(fold));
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
  EXPECT_EQ(event->attendees[0],
            (calendar::rules::Attendee{std::string("Ann"), std::string("mailto:ann@example.org"), 2}));
}

TEST_F(IcalendarRecords, WritingBackChangesOnlyWhatTheAppChanged) {
  auto event = ics::event_of(foreign_event, "work");
  ASSERT_TRUE(event);
  event->title = "Standup";
  event->location = "Kitchen";
  auto text = ics::component_of(*event, std::string(foreign_event));
  ASSERT_TRUE(text) << text.error();
  for (const char* kept :
       {"CATEGORIES:Work", "X-OTHER-APP-COLOR:teal", "TRIGGER:-PT10M", "ORGANIZER;CN=Bo:mailto:bo@example.org",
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
  const std::string big =
      "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20261110T090000\r\nDESCRIPTION:" + std::string(5u << 20, 'a') +
      "\r\nEND:VEVENT\r\n";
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

// The store reads a component's identity and its event from one parse: both as read apart.
TEST_F(IcalendarRecords, OneReadGivesTheIdentityAndTheEventAsReadApart) {
  const std::string cases[] = {
      "",
      "hello",
      "BEGIN:VEVENT\r\nDTSTART:20261110T090000\r\nEND:VEVENT\r\n",
      "BEGIN:VEVENT\r\nUID:x\r\nSUMMARY:no start\r\nEND:VEVENT\r\n",
      "BEGIN:VTODO\r\nUID:task\r\nDTSTART:20261110T090000\r\nEND:VTODO\r\n",
      "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20261110T090000Z\r\nRECURRENCE-ID:20261103T090000Z\r\n"
      "SUMMARY:moved\r\nEND:VEVENT\r\n",
      "BEGIN:VEVENT\r\nUID:s\r\nDTSTART:20261110T090000Z\r\nRECURRENCE-ID:never\r\nEND:VEVENT\r\n",
      testsupport::daily_meeting,
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto read = ics::read_of(text, "cal");
    const auto identity = ics::identity_of(text);
    ASSERT_EQ(read.has_value(), identity.has_value());
    if (!read) continue;
    EXPECT_EQ(read->identity.uid, identity->uid);
    EXPECT_EQ(read->identity.recurrence, identity->recurrence);
    EXPECT_EQ(read->identity.recurrence_text, identity->recurrence_text);
    const auto event = ics::event_of(text, "cal");
    ASSERT_EQ(read->event.has_value(), event.has_value());
    if (event) {
      EXPECT_EQ(calendar::record_of(*read->event), calendar::record_of(*event));
    }
  }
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
    r.repeats = reminders::Repeats{1, 2};
    cases.emplace_back("due time in the spring gap, every other week", r);
  }
  {
    Reminder r = reminder("d");
    r.done = true;
    r.done_at = at("2026-11-02T17:45:10+01:00");
    r.priority = 9;
    r.repeats = reminders::Repeats{3, 1};
    cases.emplace_back("done, low, yearly", r);
  }
  for (auto& [what, r] : cases) {
    SCOPED_TRACE(what);
    auto text = ics::component_of(r, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    auto back = ics::reminder_of(*text, "todo");
    ASSERT_TRUE(back) << *text;
    // A due time is written as the instant it names: a clock time the spring gap skips comes back
    // as the clock time of that instant, the same answer.
    Reminder expected = r;
    if (expected.due && expected.due->hour == 2 && expected.due->day.month == 3) expected.due->hour = 3;
    EXPECT_EQ(reminders::record_of(*back), reminders::record_of(expected)) << *text;
    EXPECT_EQ(reminders::rules::reminder_json(reminders::reminder_record(*back)),
              reminders::rules::reminder_json(reminders::reminder_record(r)));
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

// A reminder's repeating is written as the rule other programs read: libical's own text, an
// interval only past one, and none larger than libical can read back.
TEST_F(IcalendarRecords, RemindersRepeatAsRulesOtherProgramsRead) {
  struct Case {
    reminders::rules::Repeats repeats;
    const char* line;
  };
  const Case cases[] = {
      {{0, 1}, "RRULE:FREQ=DAILY"},
      {{1, 2}, "RRULE:FREQ=WEEKLY;INTERVAL=2"},
      {{2, 0}, "RRULE:FREQ=MONTHLY"},
      {{3, -4}, "RRULE:FREQ=YEARLY"},
      {{7, 3}, "RRULE:FREQ=YEARLY;INTERVAL=3"},
      {{0, 40000}, "RRULE:FREQ=DAILY;INTERVAL=32767"},
  };
  for (const auto& c : cases) {
    Reminder r = reminder("r");
    r.repeats = c.repeats;
    auto text = ics::component_of(r, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(has_line(*text, c.line)) << *text;
    const auto back = ics::reminder_of(*text, "todo");
    ASSERT_TRUE(back && back->repeats) << *text;
    EXPECT_EQ(back->repeats->interval, std::clamp<std::int64_t>(c.repeats.interval, 1, 32767)) << c.line;
  }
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
  for (const char* kept :
       {"DUE;TZID=America/New_York:20261112T090000", "STATUS:COMPLETED", "PRIORITY:3", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE",
        "CATEGORIES:Phone", "TRIGGER:-PT5M", "SUMMARY:Call Ann back"})
    EXPECT_TRUE(has_line(*text, kept)) << kept << "\n" << *text;

  for (const char* broken :
       {"", "BEGIN:VTODO\r\nSUMMARY:no uid\r\nEND:VTODO\r\n", "BEGIN:VEVENT\r\nUID:e\r\nEND:VEVENT\r\n"})
    EXPECT_FALSE(ics::reminder_of(broken, "work")) << broken;
  // Dates that are no dates read as no due date.
  auto odd = ics::reminder_of("BEGIN:VTODO\r\nUID:o\r\nDUE:20260231\r\nPRIORITY:12\r\nEND:VTODO\r\n", "work");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->priority, 0u);
}

// What another program that reads and writes through libical (the data server does) makes of a
// component: parsed and written again.
std::string through_libical(const std::string& text) {
  icalcomponent* component = icalcomponent_new_from_string(text.c_str());
  if (!component) return {};
  char* written = icalcomponent_as_ical_string_r(component);
  std::string out = written;
  icalmemory_free_buffer(written);
  icalcomponent_free(component);
  return out;
}

// Texts are the engine's as they came: blanks at their ends and zero-length texts are values,
// which libical alone would drop, and they last through libical writing the component again.
TEST_F(IcalendarRecords, TextsComeBackAsWrittenThroughLibical) {
  struct Case {
    const char* what;
    std::string title;
    std::optional<std::string> location;
    std::optional<std::string> notes;
  };
  const Case cases[] = {
      {"blanks at both ends", "  C padded\t", " Room 4 ", "\tfirst\n  second  "},
      {"zero-length texts", "", "", ""},
      {"only blanks", "   ", "\t", " \n "},
      {"line ends with carriage returns", "a\rb", std::nullopt, "one\r\ntwo\r\n"},
      {"plain", "Planning; today, 10:00", "Room 4", std::nullopt},
      {"a long note with a blank at its end", "Notes", std::nullopt, std::string(200000, 'x') + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event e = timed("texts");
    e.title = c.title;
    e.location = c.location;
    e.notes = c.notes;
    auto text = ics::component_of(e, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    for (const auto& seen : {*text, through_libical(*text), through_libical(through_libical(*text))}) {
      auto back = ics::event_of(seen, "cal");
      ASSERT_TRUE(back) << seen;
      EXPECT_EQ(back->title, c.title) << seen;
      EXPECT_EQ(back->location, c.location) << seen;
      EXPECT_EQ(back->notes, c.notes) << seen;
    }
    Reminder r = reminder("texts");
    r.title = c.title;
    r.notes = c.notes;
    auto task = ics::component_of(r, std::nullopt);
    ASSERT_TRUE(task) << task.error();
    auto read = ics::reminder_of(through_libical(*task), "todo");
    ASSERT_TRUE(read) << *task;
    EXPECT_EQ(read->title, c.title) << *task;
    EXPECT_EQ(read->notes, c.notes) << *task;
  }
  // What is kept beside a long text is its blanks, not the text again; a long text libical would
  // change inside is left as libical keeps it, so the component stays readable.
  Event long_notes = timed("long");
  long_notes.notes = " " + std::string(200000, 'x') + " ";
  EXPECT_LT(ics::component_of(long_notes, std::nullopt)->size(), 210000u);
  long_notes.notes = std::string(100000, 'x') + "\r\n" + std::string(100000, 'y');
  auto inside = ics::event_of(through_libical(*ics::component_of(long_notes, std::nullopt)), "cal");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->notes, std::string(100000, 'x') + "\n" + std::string(100000, 'y'));

  // A text libical keeps as it is needs nothing beside it.
  Event plain = timed("plain");
  plain.location = "Room 4";
  EXPECT_EQ(ics::component_of(plain, std::nullopt)->find("X-"), std::string::npos);

  // Another program renames the event: its title is read, not the one kept beside the old one.
  Event padded = timed("padded");
  padded.title = "  C padded\t";
  const auto written = *ics::component_of(padded, std::nullopt);
  icalcomponent* component = icalcomponent_new_from_string(written.c_str());
  icalcomponent_set_summary(component, "Renamed");
  char* renamed = icalcomponent_as_ical_string_r(component);
  EXPECT_EQ(ics::event_of(renamed, "cal")->title, "Renamed") << renamed;
  icalmemory_free_buffer(renamed);
  icalcomponent_free(component);
}

// The instant another program reads for a time property: its UTC value, or its wall-clock time in
// libical's own copy of the zone its TZID names.
double read_elsewhere(const std::string& text, icalproperty_kind kind) {
  icalcomponent* component = icalcomponent_new_from_string(text.c_str());
  icalcomponent* event = icalcomponent_isa(component) == ICAL_VEVENT_COMPONENT
                             ? component
                             : icalcomponent_get_first_component(component, ICAL_VEVENT_COMPONENT);
  icalproperty* prop = icalcomponent_get_first_property(event, kind);
  icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(prop));
  icalparameter* tzid = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
  icaltimezone* zone = tzid ? icaltimezone_get_builtin_timezone(icalparameter_get_tzid(tzid)) : nullptr;
  const double out =
      static_cast<double>(icaltime_as_timet_with_zone(t, icaltime_is_utc(t) ? icaltimezone_get_utc_timezone() : zone));
  icalcomponent_free(component);
  return out;
}

// A clock time that comes twice, the night the clocks go back: each instant reads back as itself,
// here and in another program, and the event keeps its zone.
TEST_F(IcalendarRecords, TimesInTheRepeatedHourReadBackAsWritten) {
  struct Case {
    const char* zone;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"America/New_York", "2026-11-01T01:30:00-04:00", "2026-11-01T01:30:00-05:00"},
      {"America/New_York", "2026-11-01T01:30:00-05:00", "2026-11-01T02:30:00-05:00"},
      {"America/New_York", "2026-11-01T00:30:00-04:00", "2026-11-01T01:15:00-04:00"},
      {"Australia/Lord_Howe", "2026-04-05T01:45:00+11:00", "2026-04-05T01:45:00+10:30"},
      {"Australia/Lord_Howe", "2026-04-05T01:45:00+10:30", "2026-04-05T02:15:00+10:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.start + " to " + c.end);
    Event e = timed("fold");
    e.time_zone = c.zone;
    e.start = at(c.start);
    e.end = at(c.end);
    auto text = ics::component_of(e, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    for (const auto& seen : {*text, through_libical(*text)}) {
      auto back = ics::event_of(seen, "cal");
      ASSERT_TRUE(back) << seen;
      EXPECT_EQ(back->start, e.start) << seen;
      EXPECT_EQ(back->end, e.end) << seen;
      EXPECT_EQ(back->time_zone, e.time_zone) << seen;
      EXPECT_EQ(read_elsewhere(seen, ICAL_DTSTART_PROPERTY), e.start) << seen;
      EXPECT_EQ(read_elsewhere(seen, ICAL_DTEND_PROPERTY), e.end) << seen;
    }
  }
}

// Another program's clock time in the hour the clocks go back names no one instant: it is read as
// the desktop's calendar library reads it, whatever zone it names or when it floats.
TEST_F(IcalendarRecords, AnotherProgramsTimeInTheRepeatedHourIsWhereTheDesktopShowsIt) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  const auto event_text = [](const std::string& line) {
    return "BEGIN:VEVENT\r\nUID:other\r\n" + line + "\r\nSUMMARY:Other\r\nEND:VEVENT\r\n";
  };
  // Each line, and the line libical's own copy of its zone reads.
  const std::pair<const char*, const char*> lines[] = {
      {"DTSTART;TZID=America/New_York:20261101T013000", nullptr},
      {"DTSTART;TZID=/freeassociation.sourceforge.net/America/New_York:20261101T013000",
       "DTSTART;TZID=America/New_York:20261101T013000"},
      {"DTSTART;TZID=Australia/Lord_Howe:20260405T014500", nullptr},
      {"DTSTART;TZID=Europe/Stockholm:20261025T023000", nullptr},
      {"DTSTART;TZID=America/New_York:20261101T005900", nullptr},
      {"DTSTART;TZID=America/New_York:20261101T020000", nullptr},
  };
  for (const auto& [line, as_libical] : lines) {
    SCOPED_TRACE(line);
    auto event = ics::event_of(event_text(line), "cal");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->start, read_elsewhere(event_text(as_libical ? as_libical : line), ICAL_DTSTART_PROPERTY));
  }
  EXPECT_EQ(ics::event_of(event_text(lines[0].first), "cal")->start, at("2026-11-01T01:30:00-05:00"));
  // A floating time is the local zone's, read the same way.
  auto floating = ics::event_of(event_text("DTSTART:20261101T013000"), "cal");
  ASSERT_TRUE(floating);
  EXPECT_EQ(floating->start, at("2026-11-01T01:30:00-05:00"));
}

// Windows programs name zones by their Windows ids and display names, and a calendar may hold its
// own definition of a zone: each is read as the zone it is, here where the local zone is New
// York's.
TEST_F(IcalendarRecords, ZonesWindowsProgramsWriteAreReadAsTheirZones) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  const std::string definition =
      "BEGIN:VTIMEZONE\r\nTZID:Custom Standard Time\r\n"
      "BEGIN:STANDARD\r\nDTSTART:16011028T030000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
      "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
      "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  const auto event_text = [](const char* tzid, const char* start) {
    return std::string("BEGIN:VEVENT\r\nUID:w\r\nDTSTART;TZID=\"") + tzid + "\":" + start + "\r\nDURATION:PT1H\r\n" +
           "SUMMARY:Planning\r\nEND:VEVENT\r\n";
  };
  int asked = 0;
  const ics::ZoneLookup calendar = [&](const std::string& tzid) -> std::optional<std::string> {
    ++asked;
    if (tzid == "Custom Standard Time") return definition;
    return std::nullopt;
  };
  struct Case {
    const char* what;
    std::string text;
    bool with_calendar;
    std::optional<std::string> zone;
    const char* start;
  };
  const Case cases[] = {
      {"a Windows id", event_text("W. Europe Standard Time", "20261110T090000"), false, "Europe/Berlin",
       "2026-11-10T09:00:00+01:00"},
      {"another Windows id", event_text("Central European Standard Time", "20260710T090000"), false, "Europe/Warsaw",
       "2026-07-10T09:00:00+02:00"},
      {"a Windows display name",
       event_text("(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "20260710T090000"), false,
       "Europe/Amsterdam", "2026-07-10T09:00:00+02:00"},
      {"a zone defined in the text, in winter",
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + definition + event_text("Custom Standard Time", "20261110T090000") +
           "END:VCALENDAR\r\n",
       false, std::nullopt, "2026-11-10T09:00:00+01:00"},
      {"a zone the calendar defines, in summer", event_text("Custom Standard Time", "20260710T090000"), true,
       std::nullopt, "2026-07-10T09:00:00+02:00"},
      {"a zone nobody defines floats", event_text("Nowhere Standard Time", "20261110T090000"), true, std::nullopt,
       "2026-11-10T09:00:00-05:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto event = ics::event_of(c.text, "cal", c.with_calendar ? calendar : ics::ZoneLookup{});
    ASSERT_TRUE(event) << c.text;
    EXPECT_EQ(event->time_zone, c.zone);
    EXPECT_EQ(event->start, at(c.start));
    EXPECT_EQ(event->end, at(c.start) + 3600);
  }
  // The calendar is asked only for names neither the zone database nor Windows' names know.
  EXPECT_EQ(asked, 2);
  // What the app adds to a calendar for a zone is named as its events name it.
  const auto berlin = ical::zones::definition_of("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_TRUE(has_line(*berlin, "TZID:Europe/Berlin")) << *berlin;
  EXPECT_EQ(berlin->find("freeassociation"), std::string::npos) << *berlin;
  EXPECT_FALSE(ical::zones::definition_of("Mars/Olympus"));
}

// An occurrence changed apart and a series split off start from the series' own component: only
// what the edit says changes, what makes it repeat goes, and each is stamped as revised.
TEST_F(IcalendarRecords, AnOccurrenceAndANewSeriesStartFromTheirSeries) {
  const std::string meeting = testsupport::daily_meeting;
  const auto& kept = testsupport::meeting_lines_kept;
  auto series = ics::event_of(meeting, "work");
  ASSERT_TRUE(series);

  // Written back unchanged, nothing changes, its stamps neither.
  auto same = ics::component_of(*series, meeting);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, through_libical(meeting));

  Event moved = *series;
  moved.rule.reset();
  moved.exceptions.clear();
  moved.original = at("2026-11-13T09:00:00+01:00");
  moved.start = at("2026-11-13T10:00:00+01:00");
  moved.end = at("2026-11-13T10:30:00+01:00");
  moved.title = "Standup, later";
  auto occurrence = ics::component_of(moved, meeting);
  ASSERT_TRUE(occurrence) << occurrence.error();
  for (const char* line : kept) EXPECT_TRUE(has_line(*occurrence, line)) << line << "\n" << *occurrence;
  for (const char* line : {"UID:daily", "RECURRENCE-ID;TZID=Europe/Berlin:20261113T090000",
                           "DTSTART;TZID=Europe/Berlin:20261113T100000", "SUMMARY:Standup\\, later", "SEQUENCE:3"})
    EXPECT_TRUE(has_line(*occurrence, line)) << line << "\n" << *occurrence;
  for (const char* gone : {"RRULE", "RDATE", "EXDATE", "DTSTAMP:20261101T120000Z"})
    EXPECT_EQ(occurrence->find(gone), std::string::npos) << gone << "\n" << *occurrence;
  EXPECT_NE(occurrence->find("LAST-MODIFIED:"), std::string::npos) << *occurrence;
  auto read = ics::event_of(*occurrence, "work");
  ASSERT_TRUE(read);
  EXPECT_EQ(calendar::record_of(*read), calendar::record_of(moved));

  // Cut at the 15th: the extra date on the 25th goes with the later part, the exception on the
  // 12th stays with the earlier one.
  Event earlier = *series;
  Event later = *series;
  earlier.rule = "FREQ=DAILY;COUNT=6";
  calendar::cut_at(earlier, later, at("2026-11-15T09:00:00+01:00"));
  later.id = "daily-later";
  later.rule = "FREQ=DAILY;COUNT=5";
  later.start = at("2026-11-15T09:00:00+01:00");
  later.end = at("2026-11-15T09:30:00+01:00");
  later.title = "Sync";
  auto split = ics::component_of(later, meeting);
  ASSERT_TRUE(split) << split.error();
  for (const char* line : kept) EXPECT_TRUE(has_line(*split, line)) << line << "\n" << *split;
  for (const char* line : {"UID:daily-later", "RRULE:FREQ=DAILY;COUNT=5", "DTSTART;TZID=Europe/Berlin:20261115T090000",
                           "SUMMARY:Sync", "RDATE;TZID=Europe/Berlin:20261125T090000"})
    EXPECT_TRUE(has_line(*split, line)) << line << "\n" << *split;
  for (const char* gone : {"UID:daily\r\n", "EXDATE", "RECURRENCE-ID", "SEQUENCE", "DTSTAMP:20261101T120000Z"})
    EXPECT_EQ(split->find(gone), std::string::npos) << gone << "\n" << *split;
  EXPECT_NE(split->find("CREATED:"), std::string::npos) << *split;
  EXPECT_EQ(calendar::record_of(*ics::event_of(*split, "work")), calendar::record_of(later));
  auto cut = ics::component_of(earlier, meeting);
  ASSERT_TRUE(cut) << cut.error();
  for (const char* line : {"UID:daily", "RRULE:FREQ=DAILY;COUNT=6", "EXDATE;TZID=Europe/Berlin:20261112T090000"})
    EXPECT_TRUE(has_line(*cut, line)) << line << "\n" << *cut;
  EXPECT_EQ(cut->find("RDATE"), std::string::npos) << *cut;
}

}  // namespace
