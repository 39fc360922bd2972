// The Calendar service's pure rules: event and calendar JSON, occurrence ids, all-day ends, and
// the reading of edits and spans.

#include "rpc/protocol.hpp"
#include "system/calendar/rules.hpp"
#include "system/json_text.hpp"
#include "system/url_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace system_requests;
using namespace system_requests::calendar::rules;
using nlohmann::json;

// That is 08:00 UTC, nine hours (32400 seconds) after the 1794265200 used further down as local
// midnight of the same day.
constexpr double nov10_0900 = 1794297600;  // 2026-11-10T09:00:00+01:00

// Both ends share one offset here, so a test that crosses a clock change must set end_offset
// itself afterwards. Notes, url, location, attendees and time_zone stay at their defaults.
EventRecord timed(double start, double end, std::int32_t offset = 3600) {
  EventRecord event;
  event.event_id = "A";
  event.calendar_id = "home";
  event.title = "Standup";
  event.start = start;
  event.end = end;
  event.start_offset = offset;
  event.end_offset = offset;
  return event;
}

// The suffix is the start rounded to whole seconds and appears only when the event repeats.
// Clients hand these ids back, so parse_event_id must be able to read what is written here.
TEST(CalendarRules, OccurrenceIdsRoundHalvesAwayFromZero) {
  struct Case {
    double start;
    bool repeats;
    const char* id;
  };
  // The negative half tells the rounding rules apart: -12.5 must become -13, where adding a half
  // and flooring would give -12. The last row has the same 12.5 start but does not repeat, so its
  // id stays bare.
  const Case cases[] = {
      {12.4, true, "A@12"}, {12.5, true, "A@13"}, {-12.5, true, "A@-13"}, {-12.4, true, "A@-12"}, {12.5, false, "A"},
  };
  for (const auto& c : cases) {
    auto event = timed(c.start, c.start + 60);
    event.repeats = c.repeats;
    const auto out = event_json(event);
    EXPECT_EQ(out["id"], c.id) << c.start;
    EXPECT_EQ(out["series_id"], "A");
    EXPECT_EQ(out["repeats"], c.repeats);
  }
}

// The text after the last @ counts as a start only if all of it is a whole number that fits 64
// signed bits. Otherwise nothing is cut off and the full text is the series, so an id that merely
// contains an @ still names its event.
TEST(CalendarRules, ParseEventIdLooksOnlyAtTheLastAt) {
  struct Case {
    const char* id;
    const char* series;
    std::optional<double> start;
  };
  // "A@B@7" splits at the second @, while "A@7@x" does not fall back to the earlier one. In
  // "A@+-1" the accepted plus must not let a second sign through. 9223372036854775807 is the
  // largest 64-bit value, so one more turns the whole text back into a series.
  const Case cases[] = {
      {"A@12", "A", 12},
      {"A@+12", "A", 12},
      {"A@-12", "A", -12},
      {"A@B@7", "A@B", 7},
      {"@7", "", 7},
      {"A", "A", std::nullopt},
      {"A@", "A@", std::nullopt},
      {"A@-", "A@-", std::nullopt},
      {"A@+", "A@+", std::nullopt},
      {"A@+-1", "A@+-1", std::nullopt},
      {"A@12x", "A@12x", std::nullopt},
      {"A@ 12", "A@ 12", std::nullopt},
      {"A@1.5", "A@1.5", std::nullopt},
      {"A@99999999999999999999", "A@99999999999999999999", std::nullopt},
      {"A@9223372036854775807", "A", 9223372036854775807.0},
      {"A@-9223372036854775808", "A", -9223372036854775808.0},
      {"A@9223372036854775808", "A@9223372036854775808", std::nullopt},
      {"A@7@x", "A@7@x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_event_id(c.id), (EventId{c.series, c.start})) << c.id;
}

TEST(CalendarRules, TimedEventsCarryTheirZoneAndAnOffsetPerEnd) {
  // A night across the autumn change in Stockholm: +02:00 at the start, +01:00 at the end.
  auto event = timed(1792886400, 1792897200, 7200);  // 2026-10-25 00:00Z to 03:00Z
  // The two ends now differ: 00:00Z plus 7200 seconds reads 02:00, and 03:00Z plus 3600 reads
  // 04:00. The clock shows two hours for an event that lasts three, and using the start's offset
  // for both would print 05:00.
  event.end_offset = 3600;
  event.time_zone = "Europe/Stockholm";
  event.location = "Room 4";
  // The expected list shows the rules: statuses 1 to 4 are pending, accepted, declined and
  // tentative, and 5 comes out as unknown. The mailto: prefix is matched in lower case only, so
  // MAILTO: gives a null email, whereas a bare "mailto:" gives an empty text, not null.
  event.attendees = {{"Ada", "mailto:ada@example.com", 2},
                     {std::nullopt, "MAILTO:bo@example.com", 5},
                     {"Cy", "mailto:", 1},
                     {"Di", "https://example.com", 4},
                     {std::nullopt, std::nullopt, 3}};
  const auto out = event_json(event);
  EXPECT_EQ(out["start"], "2026-10-25T02:00:00+02:00");
  EXPECT_EQ(out["end"], "2026-10-25T04:00:00+01:00");
  EXPECT_EQ(out["time_zone"], "Europe/Stockholm");
  EXPECT_EQ(out["location"], "Room 4");
  EXPECT_EQ(out["notes"], nullptr);
  EXPECT_EQ(out["url"], nullptr);
  EXPECT_EQ(out["attendees"], json::parse(R"([
    {"email": "ada@example.com", "name": "Ada", "status": "accepted"},
    {"email": null, "name": null, "status": "unknown"},
    {"email": "", "name": "Cy", "status": "pending"},
    {"email": null, "name": "Di", "status": "tentative"},
    {"email": null, "name": null, "status": "declined"}])"));
  // Keys come out sorted, as the engine reads them.
  EXPECT_EQ(out.dump().substr(0, 12), R"({"all_day":f)");
}

// A listing writes each event straight into its answer: the same bytes as the event's value
// dumped as the answer line dumps it, escapes and texts that are not UTF-8 included.
TEST(CalendarRules, EventsWrittenStraightAreTheirValuesBytes) {
  // The two paths are compared with each other and not with fixed text, so a field added to
  // event_json must be added to write_event as well, at its sorted place.
  std::vector<EventRecord> cases;
  cases.push_back(timed(nov10_0900, nov10_0900 + 1800));
  {
    auto e = timed(nov10_0900, nov10_0900 + 1800);
    e.repeats = true;
    e.time_zone = "Europe/Stockholm";
    // A quote, a newline, a tab, a backslash and a control byte take different JSON escapes. The
    // empty notes below must stay an empty text and not turn into null.
    e.location = "Room \"4\"\n\tback\\slash \x01";
    e.notes = "";
    e.url = "https://example.com/?a=1&b=\u00e5";
    // Mixes a lone \xe9 and \xff with one valid four-byte character and an encoded surrogate,
    // which UTF-8 forbids. Both writers must treat the broken bytes alike and leave the valid
    // character whole.
    e.title = "caf\xe9 \xff \xf0\x9f\x8e\x89 \xed\xa0\x80";
    e.attendees = {{"Ada", "mailto:ada@example.com", 2},
                   {std::nullopt, "MAILTO:bo@example.com", 5},
                   {"Cy\x80", "mailto:", 1},
                   {"Di", "mailto:d\xfe", 4},
                   {std::nullopt, std::nullopt, 3}};
    cases.push_back(e);
  }
  {
    auto e = timed(1794265200, 1794265200 + 86399);
    e.all_day = true;
    e.time_zone = "Europe/Stockholm";
    cases.push_back(e);
  }
  {
    // Times far outside the calendar, an offset of 25 hours and empty ids take the paths where no
    // date can be formed.
    auto e = timed(-1e18, 1e18, 90000);
    e.all_day = true;
    e.event_id.clear();
    e.calendar_id.clear();
    cases.push_back(e);
  }
  // NaN and infinity have no date either, and a conversion to an integer without a check first
  // would be undefined behaviour.
  cases.push_back(timed(std::nan(""), std::numeric_limits<double>::infinity(), -3600));
  for (const auto& event : cases) {
    // The writer is used up by done(), which is called on an rvalue, so each event gets a fresh
    // one.
    JsonWriter out;
    write_event(out, event);
    EXPECT_EQ(std::move(out).done().text(), rpc::dump(event_json(event))) << event.title;
  }
}

// The end given out is exclusive: the first local midnight at or after the stored end. Stores may
// hold 23:59:59 or the midnight itself, and both must give the same date.
TEST(CalendarRules, AllDayEndsAreTheDayAfterTheLastDay) {
  struct Case {
    double end;
    std::int32_t offset;
    const char* text;
  };
  constexpr double nov10_midnight = 1794265200;  // 2026-11-10T00:00:00+01:00
  // With 3600 added, midnight plus 86399 is 23:59:59 on the 10th, so the answer is the 11th. Plus
  // 86400 is already the 11th and must not move on to the 12th. An offset of a full day either
  // way, or an unreachable date, gives an empty text.
  const Case cases[] = {
      {nov10_midnight + 86399, 3600, "2026-11-11"},  // 23:59:59 of the last day
      {nov10_midnight + 86400, 3600, "2026-11-11"},  // midnight after it
      {nov10_midnight + 86399.4, 3600, "2026-11-11"},
      {nov10_midnight + 2 * 86400 - 1, 3600, "2026-11-12"},
      {nov10_midnight + 86399, 86400, ""},  // an offset no zone has
      {nov10_midnight + 86399, -86400, ""},
      {1e18, 0, ""},  // beyond any calendar
  };
  // The offset is the first argument although the table lists the end first. Both are numbers, so
  // swapping them would still compile.
  for (const auto& c : cases) EXPECT_EQ(all_day_end(c.offset, c.end), c.text) << c.end;

  // The start is 23:00 UTC on the 9th, so the date is right only if the offset is added before the
  // day is taken.
  auto event = timed(nov10_midnight, nov10_midnight + 86399);
  event.all_day = true;
  event.time_zone = "Europe/Stockholm";  // all-day events float whatever the record says
  const auto out = event_json(event);
  EXPECT_EQ(out["start"], "2026-11-10");
  EXPECT_EQ(out["end"], "2026-11-11");
  EXPECT_EQ(out["time_zone"], nullptr);
  EXPECT_EQ(out["all_day"], true);
}

TEST(CalendarRules, CalendarJson) {
  EXPECT_EQ(calendar_json({"c1", "Home", "Local", "#ff0000", false}),
            json::parse(R"({"color": "#ff0000", "id": "c1", "source": "Local", "title": "Home", "writable": false})"));
  EXPECT_EQ(calendar_json({"c2", "Work", "", std::nullopt, true})["color"], nullptr);
}

// Colours as calendars' sources hold them, in whatever form the program that made them wrote.
TEST(CalendarRules, ColoursComeAsLowerCaseHex) {
  // Hex forms carry one to four digits per channel, so five digits cannot be split in three.
  // Channels outside 0 to 255 are clamped and halves round up: 300, -5 and 127.5 become ff, 00 and
  // 80, and 50% is 127.5 as well. Alpha is dropped, but rgb needs exactly three values and rgba
  // exactly four.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"#FFAA00", "#ffaa00"},
      {"#ffaa00", "#ffaa00"},
      {" #FfAa00 ", "#ffaa00"},
      {"#FA0", "#ffaa00"},
      {"#ffffaaaa0000", "#ffaa00"},
      {"#fffaaa000", "#ffaa00"},
      {"#80807f7f0000", "#807f00"},
      {"rgb(255,170,0)", "#ffaa00"},
      {"rgba(255, 170, 0, 0.5)", "#ffaa00"},
      {"rgb(100%, 50%, 0%)", "#ff8000"},
      {"rgb(300,-5,127.5)", "#ff0080"},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#ffaa0", std::nullopt},
      {"#ggaa00", std::nullopt},
      {"red", std::nullopt},
      {"rgb(255,170)", std::nullopt},
      {"rgb(255,170,0,1)", std::nullopt},
      {"rgba(255,170,0)", std::nullopt},
      {"rgb(a,b,c)", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hex_color(text), want) << text;
}

TEST(CalendarRules, ParseEditReadsKeysInOrderAndKeepsThreeStates) {
  struct Case {
    const char* args;
    const char* problem;
  };
  // Rows with several wrong keys pin the order of the checks, because the first problem found is
  // the one reported: all_day comes before title, calendar_id before title, start before end and
  // location before notes.
  const Case failures[] = {
      {R"({"all_day": "yes", "title": 5, "start": 1})", "all_day must be true or false."},
      {R"({"all_day": 1})", "all_day must be true or false."},
      {R"({"calendar_id": 5, "title": 5})", "calendar_id must be text."},
      {R"({"title": ["x"]})", "title must be text."},
      {R"({"start": 5, "end": 5})", "start must be a time or a date."},
      {R"({"end": true})", "end must be a time or a date."},
      {R"({"start": "tomorrow"})",
       R"("tomorrow" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, such as 2026-11-10.)"},
      {R"({"location": 1, "notes": 1})", "location must be text or null."},
      {R"({"url": false})", "url must be text or null."},
      {R"({"time_zone": {}})", "time_zone must be text or null."},
  };
  for (const auto& c : failures) {
    auto edit = parse_edit(json::parse(c.args));
    ASSERT_FALSE(edit.has_value()) << c.args;
    EXPECT_EQ(edit.error(), c.problem) << c.args;
  }

  // Null has two meanings. For title and all_day it is the same as leaving the key out, while for
  // notes it asks for the field to be cleared. An empty location is a value to set, and the absent
  // url is left alone.
  auto edit = parse_edit(json::parse(
      R"({"title": null, "notes": null, "location": "", "all_day": null, "start": "2026-11-10", "end": "2026-11-10T09:00:00+01:00", "time_zone": "Europe/Stockholm"})"));
  ASSERT_TRUE(edit.has_value()) << edit.error();
  EXPECT_FALSE(edit->title.has_value());
  EXPECT_FALSE(edit->all_day.has_value());
  EXPECT_EQ(edit->notes.kind, fields::NullableText::Kind::clear);
  EXPECT_EQ(edit->location, (fields::NullableText{fields::NullableText::Kind::set, ""}));
  EXPECT_EQ(edit->url.kind, fields::NullableText::Kind::leave);
  // A bare date stays a calendar day with no zone, while a time with its offset becomes seconds
  // since the epoch.
  EXPECT_EQ(edit->start, moments::Moment(moments::Day{2026, 11, 10}));
  EXPECT_EQ(edit->end, moments::Moment(nov10_0900));
  EXPECT_EQ(edit->time_zone.text, "Europe/Stockholm");
  // Not an object: nothing is given.
  EXPECT_TRUE(parse_edit(json::array()).has_value());
}

// A span that is missing, null or not text falls back to this_event, the narrower choice. Text
// that is neither word is refused, and case matters.
TEST(CalendarRules, ParseSpan) {
  EXPECT_EQ(parse_span(json::object()), Span::this_event);
  EXPECT_EQ(parse_span(json{{"span", nullptr}}), Span::this_event);
  EXPECT_EQ(parse_span(json{{"span", 3}}), Span::this_event);
  EXPECT_EQ(parse_span(json{{"span", "this"}}), Span::this_event);
  EXPECT_EQ(parse_span(json{{"span", "future"}}), Span::future);
  EXPECT_EQ(parse_span(json{{"span", "Future"}}).error(), R"(span is "this" or "future", not "Future".)");
}

TEST(CalendarRules, UrlsThatParse) {
  // Relative links and the empty text pass, since no scheme is required.
  for (const char* good : {"https://example.com/a?b=c#d", "mailto:ada@example.com", "example.com/path", "a%20b",
                           "tel:+46-8-123", "/relative", ""})
    EXPECT_TRUE(url_parses(good)) << good;
  // The refusals include escapes without two hex digits, a scheme that begins with a digit, a
  // second # and raw quotes or angle brackets.
  for (const char* bad :
       {"https://exa mple.com", "a%2", "a%zz", "1http://x", "ht tp://x", "x#a#b", "https://é.se", "a\"b", "<x>"})
    EXPECT_FALSE(url_parses(bad)) << bad;
}

// The characters decide, not the parts: a link is kept as given, relative or not, and a host in
// brackets is not looked into. Spaces, controls, letters beyond ASCII and the characters a URI
// never holds raw are refused, even where a lenient URI reader would take them.
TEST(CalendarRules, UrlEdges) {
  // Long enough to show that length alone is no ground for refusal, and that a space after 100,000
  // good characters is still found.
  const std::string many(100000, 'a');
  struct Case {
    std::string text;
    bool parses;
  };
  // The row with a zero byte gives its length, since a plain literal would end at that byte and
  // test just "a". ":x" and "+a:b" fail because a scheme must begin with a letter.
  const Case cases[] = {
      {"http://[::1]/", true},
      {"http://[fe80::1%25eth0]:8080/x", true},
      {"http://[::1]:99999/", true},  // the port is not read
      {"//host/path", true},
      {"?q=1", true},
      {"#top", true},
      {"../up", true},
      {"x:", true},
      {"a+b.c-d:e", true},
      {"http://h/a%2Fb%00", true},  // an escape of any byte
      {"http://%41/", true},
      {"https://example.com/" + many, true},
      {"https://example.com/" + many + " ", false},
      {"https://x ", false},
      {" https://x", false},
      {"file:///tmp/a b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"http://h/\x7f", false},
      {"http://h/\\", false},
      {"http://h/|", false},
      {"http://h/{}", false},
      {"http://h/^`", false},
      {"https://xn--e-sfa.se", true},
      {"https://\xc3\xa9.se", false},
      {":x", false},
      {"+a:b", false},
      {"a%", false},
      {"a%%41", false},
      {"a%4g", false},
      {"x#a?b/c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(url_parses(c.text), c.parses) << c.text.substr(0, 40);
}

}  // namespace
