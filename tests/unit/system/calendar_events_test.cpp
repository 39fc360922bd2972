// Calendar events as a store's copy holds them beside their records: the shape a listing reads
// must be the event its record reads back as, whatever odd values another program wrote.

#include "system/calendar/events.hpp"
#include "system/stores/change_feed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace system_requests;
using calendar::Event;

Event timed() {
  Event event;
  event.id = "series-1";
  event.calendar_id = "home";
  event.title = "Standup";
  event.start = 1794297600;
  event.end = 1794299400.25;
  event.time_zone = "Europe/Berlin";
  event.attendees.push_back({"Ann", "ann@example.com", 2});
  event.attendees.push_back({std::nullopt, std::nullopt, 0});
  return event;
}

// How many fields an aggregate has: how many initializers it takes.
struct AnyField {
  template <class T>
  operator T() const;  // NOLINT(google-explicit-constructor): stands for any field's value
};
template <class T, class... Given>
consteval std::size_t field_count() {
  if constexpr (requires { T{Given{}..., AnyField{}}; })
    return field_count<T, Given..., AnyField>();
  else
    return sizeof...(Given);
}

// A field added to an event is written, read, checked and kept in several places, and one missed
// is lost without a word: set it below, and the tests that follow fail until every place has it.
static_assert(field_count<Event>() == 20 && field_count<calendar::Onward>() == 6 &&
                  field_count<calendar::rules::Attendee>() == 3 && field_count<calendar::recurrence::Extra>() == 4 &&
                  field_count<calendar::recurrence::Dated>() == 3,
              "a field was added: give it a value in every_field(), and a text in each_text_bad()");

// A series with every field set (but its own zone, which is read and never written).
Event every_field() {
  Event event = timed();
  event.uid = "uid-1@example.com";
  event.all_day = false;
  event.location = "Room 4";
  event.notes = "Bring the notes";
  event.url = "https://example.com/standup";
  event.rule = "FREQ=WEEKLY;BYDAY=TU";
  event.exceptions = {1794902400};
  event.more.rules = {"FREQ=MONTHLY;BYMONTHDAY=1"};
  event.more.exception_rules = {"FREQ=YEARLY;BYMONTH=12"};
  event.more.dates = {{1795000000, false, 1795003600}, {20400, true, std::nullopt}};
  event.more.days_out = {20500};
  event.onward = {{1795507200, "Standup, later", "Room 5", "New notes", "https://example.com/later",
                   std::vector<calendar::rules::Attendee>{{"Bo", "bo@example.com", 1}}}};
  event.copied_from = "old";
  return event;
}

// The same with one text not UTF-8, for each text an event has: each must be mended where it is.
std::vector<Event> each_text_bad(const std::string& bad) {
  std::vector<Event> out;
  const auto texts = [](Event& e) {
    return std::pair<std::vector<std::string*>, std::vector<std::optional<std::string>*>>{
        {&e.id, &e.title, &e.more.rules[0], &e.more.exception_rules[0], &e.onward[0].title},
        {&e.uid, &e.time_zone, &e.location, &e.notes, &e.url, &e.rule, &e.copied_from, &e.onward[0].location,
         &e.onward[0].notes, &e.onward[0].url, &e.attendees[0].name, &e.attendees[0].url,
         &e.onward[0].attendees[0].name, &e.onward[0].attendees[0].url}};
  };
  Event sample = every_field();
  const auto [plain, optional] = texts(sample);
  for (std::size_t i = 0; i < plain.size() + optional.size(); ++i) {
    Event event = every_field();
    auto [p, o] = texts(event);
    if (i < p.size())
      *p[i] += bad;
    else
      *o[i - p.size()] = o[i - p.size()]->value_or("") + bad;
    out.push_back(std::move(event));
  }
  return out;
}

// The event as the store file gives it back: written, read, its body parsed.
Event through_the_store(const Event& event) {
  stores::ChangeFeed feed;
  auto store = stores::SqliteRecordStore::in_memory(feed).value();
  const auto record = calendar::record_of(event);
  EXPECT_TRUE(store.apply({record}));
  auto back = store.get(record.kind, record.id);
  EXPECT_TRUE(back && *back);
  return back && *back ? calendar::event_of(**back) : Event{};
}

// Events as other programs' components may make them: odd texts, odd numbers, fields only one
// kind of record keeps.
std::vector<std::pair<std::string, Event>> odd_events() {
  const std::string not_utf8 = "caf\xe9 \xff\xfe end";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    void (*change)(Event&, const std::string&, double, double);
  };
  const Case cases[] = {
      {"plain", [](Event&, const std::string&, double, double) {}},
      {"empty texts kept apart from missing ones",
       [](Event& e, const std::string&, double, double) {
         e.title.clear();
         e.location = "";
         e.notes = "  ";
         e.url.reset();
         e.time_zone.reset();
       }},
      {"all day", [](Event& e, const std::string&, double, double) { e.all_day = true; }},
      {"series with starts taken out",
       [](Event& e, const std::string&, double, double) {
         e.rule = "FREQ=WEEKLY;BYDAY=TU,TH";
         e.exceptions = {1794902400, 1795507200.5};
       }},
      {"a rule that does not read",
       [](Event& e, const std::string&, double, double) {
         e.rule = "FREQ=SOMETIMES";
         e.exceptions = {1794902400};
       }},
      {"starts taken out without a rule", [](Event& e, const std::string&, double, double) { e.exceptions = {1}; }},
      {"changed occurrence with what only a series keeps",
       [](Event& e, const std::string&, double, double) {
         e.original = 1794297600;
         e.rule = "FREQ=DAILY";
         e.exceptions = {2};
       }},
      {"continuing another record", [](Event& e, const std::string&, double, double) { e.copied_from = "old"; }},
      {"texts that are not UTF-8",
       [](Event& e, const std::string& bad, double, double) {
         e.title = bad;
         e.notes = bad;
         e.attendees[0].name = bad;
         e.attendees[1].url = bad;
       }},
      {"a changed occurrence whose series id is not UTF-8",
       [](Event& e, const std::string& bad, double, double) {
         e.id = bad;
         e.original = 1794297600;
       }},
      {"a rule that is not UTF-8",
       [](Event& e, const std::string& bad, double, double) { e.rule = "FREQ=DAILY;X=" + bad; }},
      {"numbers JSON cannot hold",
       [](Event& e, const std::string&, double nan, double inf) {
         e.end = inf;
         e.rule = "FREQ=DAILY;COUNT=3";
         e.exceptions = {nan, 5, -inf};
       }},
      {"a series with every field", [](Event& e, const std::string&, double, double) { e = every_field(); }},
      {"a changed occurrence with every field",
       [](Event& e, const std::string&, double, double) {
         e = every_field();
         e.original = 1795507200;
         e.this_and_future = true;
       }},
      {"a start that is not a number",
       [](Event& e, const std::string&, double nan, double) {
         e.start = nan;
         e.original = nan;
       }},
  };
  std::vector<std::pair<std::string, Event>> out;
  for (const auto& c : cases) {
    Event event = timed();
    c.change(event, not_utf8, nan, inf);
    out.emplace_back(c.name, std::move(event));
  }
  for (auto& event : each_text_bad(not_utf8))
    out.emplace_back("one text not UTF-8, case " + std::to_string(out.size()), std::move(event));
  return out;
}

TEST(CalendarEvents, AHeldEventIsWhatItsRecordReadsBackAs) {
  for (const auto& [name, event] : odd_events()) {
    const Event held = calendar::as_read_back(event);
    const Event stored = through_the_store(event);
    // NaN is never equal to itself: compared as the body would write it.
    EXPECT_EQ(calendar::record_of(held).body.dump(), calendar::record_of(stored).body.dump()) << name;
    if (std::isfinite(event.start) && std::isfinite(event.end)) {
      EXPECT_EQ(held, stored) << name;
    }
  }
}

// A first load writes each body straight as text: the bytes the store writes for the record's body,
// and the rest of the record as record_of makes it.
TEST(CalendarEvents, ABodyWrittenAsTextIsTheRecordsBodyAsStored) {
  auto events = odd_events();
  const std::pair<const char*, void (*)(Event&)> more[] = {
      {"texts with escapes",
       [](Event& e) {
         e.title = "a \"quote\" \\ back\tslash\n\x01\x7f";
         e.location = "Caf\xc3\xa9 \xf0\x9f\x98\x80";
         e.url = "";
       }},
      {"numbers of every size",
       [](Event& e) {
         e.start = -0.0;
         e.end = 1e21;
         e.rule = "FREQ=DAILY";
         e.exceptions = {0.1, 1e-7, 123456789012345680.0, -1.5e300, 5e-324, 1794297600, 1e15, 1e16, 0.3};
       }},
      {"a changed occurrence with a fraction of a second",
       [](Event& e) {
         e.original = 1794297600.125;
         e.attendees.push_back({"", "mailto:x@example.com", -3});
       }},
      {"no attendees, a long rule",
       [](Event& e) {
         e.attendees.clear();
         e.rule = std::string(3000, 'R');
         e.notes = std::string(5000, 'n');
       }},
  };
  for (const auto& [name, change] : more) {
    Event event = timed();
    change(event);
    events.emplace_back(name, std::move(event));
  }
  for (const auto& [name, event] : events) {
    auto record = calendar::record_of(event);
    EXPECT_EQ(calendar::body_text_of(event), record.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << name;
    record.body = nlohmann::json();
    const auto frame = calendar::record_frame_of(event);
    // NaN in a span is never equal to itself: the same when both are NaN.
    const auto same = [](std::optional<double> a, std::optional<double> b) {
      return a.has_value() == b.has_value() && (!a || *a == *b || (std::isnan(*a) && std::isnan(*b)));
    };
    EXPECT_TRUE(frame.kind == record.kind && frame.id == record.id && frame.parent == record.parent) << name;
    EXPECT_TRUE(same(frame.start, record.start) && same(frame.end, record.end)) << name;
    EXPECT_TRUE(frame.body.is_null() && frame.words == record.words) << name;
  }
}
}  // namespace

// The stored body's bytes, as files already written hold them: key order, number forms, escapes,
// and invalid UTF-8 mended.
TEST(CalendarEvents, TheStoredBodyKeepsItsBytes) {
  Event series = timed();
  series.title = std::string("a \"q\" \\ /\t\n\x01\x7f\0z", 15);
  series.location = "Caf\xc3\xa9 \xf0\x9f\x98\x80";
  series.notes = "bad \xff end";
  series.all_day = true;
  series.time_zone.reset();
  series.attendees.clear();
  series.rule = "FREQ=DAILY";
  series.exceptions = {0.1, 1e-7, -0.0, 1e21, 5e-324, 1e16};
  series.copied_from = "old";
  Event changed = timed();
  changed.original = 1794297600.125;
  changed.url = "https://example.com/a?b=c";
  changed.rule = "FREQ=DAILY";  // an occurrence keeps no rule
  const std::pair<Event, std::string> cases[] = {
      {timed(), R"({"all_day":false,"attendees":[{"name":"Ann","status":2,"url":"ann@example.com"},)"
                R"({"name":null,"status":0,"url":null}],"end":1794299400.25,"location":null,"notes":null,)"
                R"("start":1794297600.0,"time_zone":"Europe/Berlin","title":"Standup","url":null})"},
      {series,
       "{\"all_day\":true,\"attendees\":[],\"copied_from\":\"old\",\"end\":1794299400.25,"
       "\"exceptions\":[0.1,1e-07,-0.0,1e+21,5e-324,1e+16],\"location\":\"Caf\xc3\xa9 \xf0\x9f\x98\x80\","
       "\"notes\":\"bad \xef\xbf\xbd end\",\"rule\":\"FREQ=DAILY\",\"start\":1794297600.0,\"time_zone\":null,"
       "\"title\":\"a \\\"q\\\" \\\\ /\\t\\n\\u0001\x7f\\u0000z\",\"url\":null}"},
      {changed, R"({"all_day":false,"attendees":[{"name":"Ann","status":2,"url":"ann@example.com"},)"
                R"({"name":null,"status":0,"url":null}],"end":1794299400.25,"location":null,"notes":null,)"
                R"("original":1794297600.125,"series":"series-1","start":1794297600.0,"time_zone":"Europe/Berlin",)"
                R"("title":"Standup","url":"https://example.com/a?b=c"})"},
  };
  for (const auto& [event, bytes] : cases) EXPECT_EQ(calendar::body_text_of(event), bytes);
}
