// The calendar and task-list store on a private data server: what the services write is in the
// data server (a second store reads it back), another program's change is in the copy and told
// to the feed without a call, what the app does not own survives its writes, and without the
// data server every call says so.

#include "system/calendar/calendar_store.hpp"
#include "eds/eds.hpp"
#include "support/data_server_processes.hpp"
#include "support/default_source.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/rules.hpp"
#include "system/moments.hpp"
#include "system/reminders/items.hpp"
#include "system/reminders/task_lists.hpp"
#include "system/stores/body_fields.hpp"
#include "system/stores/store_worker.hpp"

#include <libebook/libebook.h>
#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <thread>

namespace {

using namespace system_requests;
using ical::Kind;
using ical::SourceStore;
using nlohmann::json;
using stores::Record;

bool data_server_absent() {
  const char* asked = std::getenv("TOVRA_EDS");
  return asked && std::string_view(asked) == "absent";
}

double at(const char* text) { return std::get<double>(moments::parse_moment(text).value()); }

// Waits for a state with a generous deadline, running `step` between looks.
template <class Done, class Step>
bool wait_for(Done done, Step step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    g_usleep(5000);
  }
  return true;
}

// A thread-default context of the test's own, as a store worker has.
class CalendarStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    folder_ = std::filesystem::temp_directory_path() / ("tovra-cal-" + stores::new_id());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (!context_) return;
    stores_.clear();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    std::filesystem::remove_all(folder_);
  }

  SourceStore& open(Kind kind) {
    auto opened = kind == Kind::events ? calendar::open_calendar_store(feed_, folder_ / "access.sqlite")
                                       : reminders::open_task_list_store(feed_, folder_ / "access.sqlite");
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) throw std::runtime_error(opened.error());
    stores_.push_back(std::move(*opened));
    return *stores_.back();
  }

  std::string default_container(stores::RecordStore& store, const char* kind) {
    auto all = stores::all_containers(store, kind);
    EXPECT_TRUE(all);
    for (const auto& c : *all)
      if (c.is_default) return c.record.id;
    ADD_FAILURE() << "no default " << kind;
    return {};
  }

  void run_context() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  GMainContext* context_ = nullptr;
  std::filesystem::path folder_;
  stores::ChangeFeed feed_;
  std::vector<std::unique_ptr<SourceStore>> stores_;
};

// Another program: a client of its own on the data server's default calendar or task list.
struct OtherProgram {
  explicit OtherProgram(bool tasks) {
    auto found =
        testsupport::default_source(tasks ? testsupport::DefaultKind::task_list : testsupport::DefaultKind::calendar);
    registry = found.registry;
    ESource* source = found.source;
    EXPECT_TRUE(source) << found.problem;
    if (!source) return;
    GError* error = nullptr;
    client = E_CAL_CLIENT(
        e_cal_client_connect_sync(source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                  (guint32)-1, nullptr, &error));
    EXPECT_TRUE(client) << (error ? error->message : "");
    g_object_unref(source);
  }
  ~OtherProgram() {
    if (client) g_object_unref(client);
    if (registry) g_object_unref(registry);
  }
  bool create(const std::string& text) {
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    GError* error = nullptr;
    const bool ok =
        e_cal_client_create_object_sync(client, component, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(component);
    return ok;
  }
  bool modify(const std::string& text) {
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    GError* error = nullptr;
    const bool ok = e_cal_client_modify_object_sync(client, component, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                    nullptr, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(component);
    return ok;
  }
  bool remove(const std::string& uid) {
    GError* error = nullptr;
    const bool ok = e_cal_client_remove_object_sync(client, uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    return ok;
  }
  // A zone as Windows programs send theirs: Central European rules under the name they give the
  // zone, no IANA name.
  bool define_zone(const std::string& tzid) {
    const std::string definition =
        "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n" +
        "BEGIN:STANDARD\r\nDTSTART:16011028T030000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n"
        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n"
        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    ICalComponent* component = i_cal_component_new_from_string(definition.c_str());
    ICalTimezone* zone = i_cal_timezone_new();
    bool ok = i_cal_timezone_set_component(zone, component);
    g_object_unref(component);
    GError* error = nullptr;
    ok = ok && e_cal_client_add_timezone_sync(client, zone, nullptr, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(zone);
    return ok;
  }
  std::string text_of(const std::string& uid) {
    ICalComponent* component = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_object_sync(client, uid.c_str(), nullptr, &component, nullptr, &error)) {
      g_clear_error(&error);
      return {};
    }
    gchar* text = i_cal_component_as_ical_string(component);
    std::string out = text;
    g_free(text);
    g_object_unref(component);
    return out;
  }
  ESourceRegistry* registry = nullptr;
  ECalClient* client = nullptr;
};

calendar::Event event_in(const std::string& calendar_id, const char* id) {
  calendar::Event e;
  e.id = id;
  e.calendar_id = calendar_id;
  e.title = "Planning";
  e.start = at("2026-11-10T09:00:00+01:00");
  e.end = at("2026-11-10T10:00:00+01:00");
  return e;
}

// The changed occurrence of `series` that replaces the one that started at `from`.
calendar::Event moved_occurrence(const calendar::Event& series, double from, const char* start, const char* end) {
  calendar::Event moved = series;
  moved.rule.reset();
  moved.exceptions.clear();
  moved.original = from;
  moved.start = at(start);
  moved.end = at(end);
  return moved;
}

// The records of the event kinds, as a fresh full read finds them.
std::vector<Record> events_of(stores::RecordStore& store) {
  std::vector<Record> out;
  for (const char* kind : {calendar::event_kind, calendar::occurrence_kind}) {
    auto found = store.find({.kind = kind});
    EXPECT_TRUE(found);
    if (found) out.insert(out.end(), found->begin(), found->end());
  }
  return out;
}

TEST_F(CalendarStore, CalendarsAreTheDataServersSourcesWithItsDefault) {
  auto& store = open(Kind::events);
  auto calendars = stores::all_containers(store, calendar::calendar_kind);
  ASSERT_TRUE(calendars) << calendars.error();
  ASSERT_FALSE(calendars->empty());
  EXPECT_TRUE(calendars->front().is_default);
  EXPECT_TRUE(calendars->front().record.writable);
  EXPECT_FALSE(calendars->front().record.title.empty());
  // The lists are the other kind's; neither finds the other.
  EXPECT_TRUE(store.find({.kind = reminders::list_kind})->empty());
  auto& tasks = open(Kind::tasks);
  auto lists = stores::all_containers(tasks, reminders::list_kind);
  ASSERT_TRUE(lists);
  ASSERT_FALSE(lists->empty());
  EXPECT_TRUE(lists->front().is_default);
  EXPECT_NE(lists->front().record.id, calendars->front().record.id);
  EXPECT_TRUE(tasks.find({.kind = calendar::calendar_kind})->empty());
}

TEST_F(CalendarStore, EventsWrittenThroughTheStoreAreInTheDataServer) {
  auto& store = open(Kind::events);
  const auto home = default_container(store, calendar::calendar_kind);

  calendar::Event single = event_in(home, "single");
  single.time_zone = "America/New_York";
  single.location = "Room 4";
  single.url = "https://example.org/x";
  calendar::Event days = event_in(home, "days");
  days.all_day = true;
  days.start = at("2026-11-12T00:00:00+01:00");
  days.end = at("2026-11-13T23:59:59+01:00");
  calendar::Event series = event_in(home, "series");
  series.time_zone = "Europe/Stockholm";
  series.rule = "FREQ=WEEKLY;COUNT=4";
  const double moved_from = at("2026-11-17T09:00:00+01:00"), dropped = at("2026-11-24T09:00:00+01:00");
  series.exceptions = {moved_from, dropped};
  calendar::Event moved =
      moved_occurrence(series, moved_from, "2026-11-17T15:00:00+01:00", "2026-11-17T16:00:00+01:00");
  moved.title = "Planning, later";
  const std::vector<Record> written{calendar::record_of(single), calendar::record_of(days), calendar::record_of(series),
                                    calendar::record_of(moved)};
  std::vector<stores::Change> changes(written.begin(), written.end());
  ASSERT_TRUE(store.apply(changes));

  auto sorted = [](std::vector<Record> records) {
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
    return records;
  };
  EXPECT_EQ(sorted(events_of(store)), sorted(written));
  // A second store reads them from the data server alone; opening it is no change.
  int told = 0;
  feed_.subscribe([&] { ++told; });
  EXPECT_EQ(sorted(events_of(open(Kind::events))), sorted(written));
  EXPECT_EQ(told, 0);

  // The series changed as a whole keeps its changed occurrence.
  series.title = "Planning (all)";
  ASSERT_TRUE(store.apply({calendar::record_of(series)}));
  auto again = sorted(events_of(open(Kind::events)));
  EXPECT_EQ(again, sorted({calendar::record_of(single), calendar::record_of(days), calendar::record_of(series),
                           calendar::record_of(moved)}));

  // The changed occurrence taken away alone; then the series with everything of it.
  ASSERT_TRUE(store.apply({stores::Removal{calendar::occurrence_kind, calendar::record_of(moved).id}}));
  EXPECT_EQ(sorted(events_of(open(Kind::events))),
            sorted({calendar::record_of(single), calendar::record_of(days), calendar::record_of(series)}));
  ASSERT_TRUE(
      store.apply({stores::Removal{calendar::event_kind, "series"}, stores::Removal{calendar::event_kind, "days"}}));
  EXPECT_EQ(events_of(open(Kind::events)), std::vector<Record>{calendar::record_of(single)});
  EXPECT_EQ(events_of(store), std::vector<Record>{calendar::record_of(single)});
}

// A series moved to another calendar takes its changed occurrences along, whether the write names
// the series alone or also rewrites its occurrences (still naming the old calendar), as the
// service does when it shifts them.
TEST_F(CalendarStore, AMovedSeriesKeepsItsChangedOccurrences) {
  auto& store = open(Kind::events);
  const auto home = default_container(store, calendar::calendar_kind);
  struct Case {
    const char* name;
    bool rewrites_occurrences;
  };
  for (const Case& c : {Case{"series alone", false}, Case{"with its occurrences rewritten", true}}) {
    SCOPED_TRACE(c.name);
    const std::string away = "away-" + stores::new_id();
    ASSERT_TRUE(store.apply({calendar::calendar_record({away, "Away", "", "#0000aa", true}, false, 9)}));
    const std::string uid = "moving-" + stores::new_id();
    calendar::Event series = event_in(home, uid.c_str());
    series.time_zone = "Europe/Stockholm";
    series.rule = "FREQ=WEEKLY;COUNT=4";
    series.exceptions = {at("2026-11-17T09:00:00+01:00")};
    calendar::Event changed = moved_occurrence(series, at("2026-11-17T09:00:00+01:00"), "2026-11-17T15:00:00+01:00",
                                               "2026-11-17T16:00:00+01:00");
    changed.title = "Planning, later";
    auto made = store.apply({calendar::record_of(series), calendar::record_of(changed)});
    ASSERT_TRUE(made) << made.error();

    series.calendar_id = away;
    std::vector<stores::Change> move{calendar::record_of(series)};
    if (c.rewrites_occurrences) {
      move.emplace_back(stores::Removal{calendar::occurrence_kind, calendar::record_of(changed).id});
      move.emplace_back(calendar::record_of(changed));
    }
    auto moved = store.apply(move);
    ASSERT_TRUE(moved) << moved.error();

    calendar::Event changed_away = changed;
    changed_away.calendar_id = away;
    const std::vector<Record> expected{calendar::record_of(series), calendar::record_of(changed_away)};
    const auto of_uid = [&](stores::RecordStore& s) {
      std::vector<Record> out;
      for (auto& record : events_of(s))
        if (record.id == uid || stores::text_at(record.body, "series") == uid) out.push_back(std::move(record));
      std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.kind < b.kind; });
      return out;
    };
    EXPECT_EQ(of_uid(store), expected);
    EXPECT_EQ(of_uid(open(Kind::events)), expected);
  }
}

TEST_F(CalendarStore, AWriteToACalendarThatIsNotThereChangesNothing) {
  auto& store = open(Kind::events);
  const auto home = default_container(store, calendar::calendar_kind);
  auto written =
      store.apply({calendar::record_of(event_in(home, "first")), calendar::record_of(event_in("nowhere", "second"))});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "There is no calendar \"nowhere\".");
  // What passed before the failure is what the copy and the data server both hold.
  EXPECT_EQ(events_of(store), events_of(open(Kind::events)));
}

// A write is all or nothing: when the calendar refuses a call part-way through, what went in
// before is taken out again and the copy says what the calendar holds.
TEST_F(CalendarStore, AWriteTheCalendarRefusesPartWayLeavesNothingBehind) {
  auto& store = open(Kind::events);
  const auto home = default_container(store, calendar::calendar_kind);
  calendar::Event kept = event_in(home, "kept");
  calendar::Event other_one = event_in(home, "other-one");
  ASSERT_TRUE(store.apply({calendar::record_of(kept), calendar::record_of(other_one)}));
  OtherProgram other(false);
  const auto before = events_of(store);

  calendar::Event renamed = kept;
  renamed.title = "Renamed";
  calendar::Event added = event_in(home, "added");
  struct Case {
    const char* what;
    std::vector<stores::Change> changes;
    std::string refused;  // the call the calendar refuses
  };
  const Case cases[] = {
      {"a new event refused after a change", {calendar::record_of(renamed), calendar::record_of(added)}, "add"},
      {"a change refused after a new event", {calendar::record_of(added), calendar::record_of(renamed)}, "modify"},
      {"a removal refused after a change and a new event",
       {calendar::record_of(renamed), calendar::record_of(added), stores::Removal{calendar::event_kind, "other-one"}},
       "remove"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    {
      testsupport::RefusedCall refused(one.refused);
      EXPECT_FALSE(store.apply(one.changes));
    }
    EXPECT_EQ(events_of(store), before);
    EXPECT_NE(other.text_of("kept").find("SUMMARY:Planning"), std::string::npos) << other.text_of("kept");
    EXPECT_EQ(other.text_of("added"), "");
    EXPECT_NE(other.text_of("other-one"), "");
  }
  // The same write goes in whole once the calendar takes it.
  ASSERT_TRUE(store.apply({calendar::record_of(renamed), calendar::record_of(added)}));
  EXPECT_NE(other.text_of("kept").find("SUMMARY:Renamed"), std::string::npos);
  EXPECT_NE(other.text_of("added"), "");
}

TEST_F(CalendarStore, AnotherProgramsEventIsSeenAndTheFeedIsToldWithoutACall) {
  // The store lives on a worker, as in the app: its context runs between jobs.
  stores::ChangeFeed feed;
  std::atomic<int> told{0};
  feed.subscribe([&] { ++told; });
  const auto access = folder_ / "access.sqlite";
  auto worker = stores::StoreWorker<stores::RecordStore>::start(
      "Calendar",
      [&]() -> std::unique_ptr<stores::RecordStore> {
        auto opened = calendar::open_calendar_store(feed, access);
        return opened ? std::move(*opened) : nullptr;
      },
      [](stores::RecordStore&) { return true; });
  auto titles = [&] {
    std::vector<std::string> out;
    (void)worker->run([&](stores::RecordStore& store) -> Outcome {
      auto found = store.find({.kind = calendar::event_kind});
      if (!found) return std::unexpected(Failure::problem(found.error()));
      for (const auto& record : *found) out.push_back(record.body.value("title", ""));
      return json::object();
    });
    return out;
  };
  EXPECT_TRUE(titles().empty());
  told = 0;

  OtherProgram other(false);
  ASSERT_TRUE(
      other.create("BEGIN:VEVENT\r\nUID:outside-1\r\nDTSTAMP:20261101T120000Z\r\n"
                   "DTSTART;TZID=Europe/Berlin:20261110T090000\r\nDTEND;TZID=Europe/Berlin:20261110T100000\r\n"
                   "SUMMARY:From elsewhere\r\nX-OTHER:kept\r\nEND:VEVENT\r\n"));
  // No job is sent while waiting: the worker hears it on its own.
  ASSERT_TRUE(wait_for([&] { return told > 0; }, [] {}));
  EXPECT_EQ(titles(), std::vector<std::string>{"From elsewhere"});

  // The app's change keeps what it does not own.
  ASSERT_TRUE(worker->run([&](stores::RecordStore& store) -> Outcome {
    auto record = store.get(calendar::event_kind, "outside-1");
    if (!record || !*record) return std::unexpected(Failure::problem("not there"));
    calendar::Event event = calendar::event_of(**record);
    event.title = "Changed here";
    if (auto done = store.apply({calendar::record_of(event)}); !done)
      return std::unexpected(Failure::problem(done.error()));
    return json::object();
  }));
  const auto text = other.text_of("outside-1");
  EXPECT_NE(text.find("X-OTHER:kept"), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY:Changed here"), std::string::npos) << text;
  EXPECT_NE(text.find("DTSTART;TZID=Europe/Berlin:20261110T090000"), std::string::npos) << text;

  told = 0;
  ASSERT_TRUE(other.remove("outside-1"));
  ASSERT_TRUE(wait_for([&] { return told > 0; }, [] {}));
  EXPECT_TRUE(titles().empty());
  worker.reset();
}

// Calendars from Windows programs name zones by Windows ids and display names, or only by the
// calendar's own definition: each event is read at its instant in its zone, here where the local
// zone is New York's. The zone the app adds to a calendar is named as its events name it.
TEST_F(CalendarStore, ZonesOtherProgramsNameAreReadAsTheirZones) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  OtherProgram other(false);
  struct Case {
    const char* uid;
    const char* tzid;
    std::optional<std::string> zone;
    const char* start;
  };
  const Case cases[] = {
      {"windows-id", "W. Europe Standard Time", "Europe/Berlin", "2026-11-10T09:00:00+01:00"},
      {"windows-name", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "Europe/Amsterdam",
       "2026-07-10T09:00:00+02:00"},
      {"calendar-zone", "Custom Standard Time", std::nullopt, "2026-07-10T09:00:00+02:00"},
  };
  for (const auto& c : cases) {
    other.define_zone(c.tzid);
    const std::string wall = std::string(c.start).substr(0, 4) + std::string(c.start).substr(5, 2) +
                             std::string(c.start).substr(8, 2) + "T090000";
    ASSERT_TRUE(other.create(std::string("BEGIN:VEVENT\r\nUID:") + c.uid + "\r\nDTSTAMP:20261101T120000Z\r\n" +
                             "DTSTART;TZID=\"" + c.tzid + "\":" + wall + "\r\nDURATION:PT1H\r\nSUMMARY:Planning\r\n" +
                             "END:VEVENT\r\n"));
  }
  auto& store = open(Kind::events);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    auto record = store.get(calendar::event_kind, c.uid);
    ASSERT_TRUE(record && *record);
    const auto event = calendar::event_of(**record);
    EXPECT_EQ(event.time_zone, c.zone);
    EXPECT_EQ(event.start, at(c.start));
    EXPECT_EQ(event.end, at(c.start) + 3600);
  }

  calendar::Event berlin = event_in(default_container(store, calendar::calendar_kind), "berlin");
  berlin.time_zone = "Europe/Berlin";
  ASSERT_TRUE(store.apply({calendar::record_of(berlin)}));
  // The calendar's file, once the data server has written it.
  const auto calendars = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "evolution" / "calendar";
  std::string written;
  EXPECT_TRUE(wait_for(
      [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(calendars)) {
          if (entry.path().filename() != "calendar.ics") continue;
          std::ifstream in(entry.path(), std::ios::binary);
          written.assign(std::istreambuf_iterator<char>(in), {});
          if (written.find("UID:berlin") != std::string::npos) return true;
        }
        return false;
      },
      [&] { run_context(); }));
  EXPECT_NE(written.find("\nTZID:Europe/Berlin\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("freeassociation"), std::string::npos) << written;
}

// A large calendar is read by several threads at once: every event is read as it is written, in
// the calendar's own zone as in the time-zone database's, and a series split from its changed
// occurrence across those threads still takes that occurrence out.
TEST_F(CalendarStore, ALargeCalendarReadBySeveralThreadsIsReadWhole) {
  OtherProgram other(false);
  const std::string windows = "W. Europe Standard Time";
  ASSERT_TRUE(other.define_zone(windows));
  constexpr int singles = 1500, series = 300;
  struct Expected {
    double start;
    std::optional<std::string> zone;
  };
  std::map<std::string, Expected> expected;
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const auto send = [&](std::vector<std::string> texts, bool create) {
    GSList* list = nullptr;
    for (const auto& text : texts) list = g_slist_prepend(list, i_cal_component_new_from_string(text.c_str()));
    GError* error = nullptr;
    const bool ok = create ? e_cal_client_create_objects_sync(other.client, list, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                              nullptr, &error)
                           : e_cal_client_modify_objects_sync(other.client, list, E_CAL_OBJ_MOD_THIS,
                                                              E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    EXPECT_TRUE(ok) << error->message;
    g_clear_error(&error);
    g_slist_free_full(list, g_object_unref);
    return ok;
  };
  std::vector<std::string> batch;
  for (int i = 0; i < singles; ++i) {
    const std::string uid = "single-" + std::to_string(i), day = two(1 + i % 28);
    std::string start;
    if (i % 3 == 0) {
      start = "DTSTART;TZID=\"" + windows + "\":202611" + day + "T090000";
      expected[uid] = {at(("2026-11-" + day + "T09:00:00+01:00").c_str()), "Europe/Berlin"};
    } else if (i % 3 == 1) {
      start = "DTSTART;TZID=Europe/Berlin:202607" + day + "T090000";
      expected[uid] = {at(("2026-07-" + day + "T09:00:00+02:00").c_str()), "Europe/Berlin"};
    } else {
      start = "DTSTART:202603" + day + "T090000Z";
      expected[uid] = {at(("2026-03-" + day + "T09:00:00Z").c_str()), "UTC"};
    }
    batch.push_back("BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20261101T120000Z\r\n" + start +
                    "\r\nDURATION:PT1H\r\nSUMMARY:Single " + std::to_string(i) + "\r\nEND:VEVENT\r\n");
  }
  for (int i = 0; i < series; ++i)
    batch.push_back("BEGIN:VEVENT\r\nUID:series-" + std::to_string(i) +
                    "\r\nDTSTAMP:20261101T120000Z\r\nDTSTART;TZID=\"" + windows +
                    "\":20261102T080000\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY;COUNT=5\r\nSUMMARY:Weekly\r\n"
                    "END:VEVENT\r\n");
  for (std::size_t from = 0; from < batch.size(); from += 300)
    ASSERT_TRUE(send({batch.begin() + from, batch.begin() + std::min(batch.size(), from + 300)}, true));
  // The second week of each series moved to the afternoon.
  std::vector<std::string> moved;
  for (int i = 0; i < series; ++i)
    moved.push_back("BEGIN:VEVENT\r\nUID:series-" + std::to_string(i) +
                    "\r\nDTSTAMP:20261101T120000Z\r\nRECURRENCE-ID;TZID=\"" + windows +
                    "\":20261109T080000\r\nDTSTART;TZID=\"" + windows +
                    "\":20261109T150000\r\nDURATION:PT1H\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n");
  ASSERT_TRUE(send(moved, false));

  auto& store = open(Kind::events);
  const auto events = store.find({.kind = calendar::event_kind}).value();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(singles + series));
  const double original = at("2026-11-09T08:00:00+01:00");
  for (const auto& record : events) {
    SCOPED_TRACE(record.id);
    const auto event = calendar::event_of(record);
    if (record.id.starts_with("series-")) {
      EXPECT_EQ(event.start, at("2026-11-02T08:00:00+01:00"));
      EXPECT_EQ(event.exceptions, std::vector<double>{original});
      continue;
    }
    const auto& want = expected.at(record.id);
    EXPECT_EQ(event.start, want.start);
    EXPECT_EQ(event.end, want.start + 3600);
    EXPECT_EQ(event.time_zone, want.zone);
    EXPECT_EQ(event.title, "Single " + record.id.substr(7));
  }
  const auto occurrences = store.find({.kind = calendar::occurrence_kind}).value();
  ASSERT_EQ(occurrences.size(), static_cast<std::size_t>(series));
  for (const auto& record : occurrences) {
    const auto event = calendar::event_of(record);
    EXPECT_EQ(event.original, std::optional<double>(original)) << record.id;
    EXPECT_EQ(event.start, at("2026-11-09T15:00:00+01:00")) << record.id;
    EXPECT_EQ(event.title, "Moved") << record.id;
  }
}

// Another program took the event away a moment before the app did: the app's removal is done,
// not a failure, whether or not the data server's word of it came first.
TEST_F(CalendarStore, RemovingWhatAnotherProgramRemovedIsNoFailure) {
  auto& store = open(Kind::events);
  const auto home = default_container(store, calendar::calendar_kind);
  ASSERT_TRUE(store.apply({calendar::record_of(event_in(home, "gone-soon"))}));
  OtherProgram other(false);
  ASSERT_TRUE(other.remove("gone-soon"));
  EXPECT_TRUE(store.apply({stores::Removal{calendar::event_kind, "gone-soon"}}));
  EXPECT_EQ(store.get(calendar::event_kind, "gone-soon").value(), std::nullopt);
  std::string left;
  for (const auto& record : events_of(open(Kind::events)))
    left += record.kind + " " + record.id + " in " + record.parent + ": " + record.body.dump() + "\n";
  EXPECT_EQ(left, "");
}

TEST_F(CalendarStore, ANewCalendarIsASourceOfThisComputer) {
  auto& store = open(Kind::events);
  ASSERT_TRUE(store.apply({calendar::calendar_record({"made-here", "Trips", "", "#00aa00", true}, false, 9)}));
  auto seen = [](stores::RecordStore& s) {
    auto found = stores::container_named(s, calendar::calendar_kind, "made-here");
    EXPECT_TRUE(found);
    return found && *found ? std::optional<stores::StoredContainer>(**found) : std::nullopt;
  };
  for (stores::RecordStore* s :
       {static_cast<stores::RecordStore*>(&store), static_cast<stores::RecordStore*>(&open(Kind::events))}) {
    auto made = seen(*s);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->record.title, "Trips");
    EXPECT_EQ(made->record.source, "On This Computer");
    EXPECT_EQ(made->record.color, std::optional<std::string>("#00aa00"));
    EXPECT_TRUE(made->record.writable);
    EXPECT_FALSE(made->is_default);
  }
  // Events go into it like into any other.
  ASSERT_TRUE(store.apply({calendar::record_of(event_in("made-here", "trip"))}));
  EXPECT_EQ(*open(Kind::events).find({.kind = calendar::event_kind, .parents = std::vector<std::string>{"made-here"}}),
            std::vector<Record>{calendar::record_of(event_in("made-here", "trip"))});
}

// A calendar larger than one call could read within the limit is still read whole: it comes in
// parts, each of which the limit holds for, so its size never decides.
TEST_F(CalendarStore, ACalendarTooLargeForOneCallIsReadWholeInParts) {
  OtherProgram other(false);
  constexpr int count = 8000;
  const std::string notes(4000, 'n');  // large events: one call carries 32 MB
  GSList* batch = nullptr;
  for (int i = 0; i < count; ++i) {
    const std::string text = "BEGIN:VEVENT\r\nUID:many-" + std::to_string(i) +
                             "\r\nDTSTART:20261110T090000Z\r\nDTEND:20261110T100000Z\r\nSUMMARY:Event " +
                             std::to_string(i) + "\r\nDESCRIPTION:" + notes + "\r\nEND:VEVENT\r\n";
    batch = g_slist_prepend(batch, i_cal_component_new_from_string(text.c_str()));
    if (g_slist_length(batch) == 500 || i + 1 == count) {
      GError* error = nullptr;
      ASSERT_TRUE(
          e_cal_client_create_objects_sync(other.client, batch, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error))
          << error->message;
      g_slist_free_full(batch, g_object_unref);
      batch = nullptr;
    }
  }
  // How long one call reading it all takes here; the limit is set well below it.
  const auto start = std::chrono::steady_clock::now();
  GSList* all = nullptr;
  GError* error = nullptr;
  ASSERT_TRUE(e_cal_client_get_object_list_sync(other.client, "#t", &all, nullptr, &error)) << error->message;
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  g_slist_free_full(all, g_object_unref);
  // The calendars' backends are started by a first store, so the second's connections are quick.
  open(Kind::events);
  eds::set_call_limit_for_tests(std::max(whole / 3, std::chrono::milliseconds(500)));
  auto& store = open(Kind::events);
  EXPECT_EQ(store.find({.kind = calendar::event_kind}).value().size(), static_cast<std::size_t>(count))
      << "one call read it all in " << whole.count() << " ms";
  eds::set_call_limit_for_tests(std::chrono::seconds(10));
}

TEST_F(CalendarStore, ACalendarAnotherProgramAddsOrTurnsOffIsSeen) {
  auto& store = open(Kind::events);
  std::atomic<int> told{0};
  feed_.subscribe([&] { ++told; });
  OtherProgram other(false);
  GError* error = nullptr;
  ESource* source = e_source_new_with_uid("outside-calendar", nullptr, &error);
  ASSERT_TRUE(source);
  e_source_set_display_name(source, "Team");
  e_source_set_parent(source, "local-stub");
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)),
                                    "local");
  ASSERT_TRUE(e_source_registry_commit_source_sync(other.registry, source, nullptr, &error)) << error->message;
  auto titled = [&](const char* title) {
    auto all = stores::all_containers(store, calendar::calendar_kind);
    return all && std::any_of(all->begin(), all->end(), [&](const auto& c) { return c.record.title == title; });
  };
  // The store also looks once a second, as the app's store worker has it do: under load a new
  // calendar may not open within its call limit, and a look tries it again.
  auto looked = std::chrono::steady_clock::now();
  const auto step = [&] {
    run_context();
    if (std::chrono::steady_clock::now() - looked < std::chrono::seconds(1)) return;
    (void)store.changed_elsewhere();
    looked = std::chrono::steady_clock::now();
  };
  ASSERT_TRUE(wait_for([&] { return titled("Team"); }, step));
  EXPECT_GT(told, 0);

  g_object_unref(source);

  told = 0;
  ESource* known = nullptr;
  ASSERT_TRUE(
      wait_for([&] { return (known = e_source_registry_ref_source(other.registry, "outside-calendar")) != nullptr; },
               [&] { run_context(); }));
  e_source_set_enabled(known, FALSE);
  ASSERT_TRUE(e_source_write_sync(known, nullptr, &error)) << error->message;
  g_object_unref(known);
  ASSERT_TRUE(wait_for([&] { return !titled("Team"); }, step));
  EXPECT_GT(told, 0);
}

// Cards of people `first` to `first + count - 1`, each with a birthday, for one call of the book.
GSList* people_with_birthdays(int first, int count) {
  GSList* batch = nullptr;
  for (int i = first; i < first + count; ++i) {
    char card[256];
    std::snprintf(card, sizeof card,
                  "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:person-%d\r\nFN:Person %d\r\nBDAY:1980-%02d-%02d\r\nEND:VCARD\r\n",
                  i, i, 1 + i % 12, 1 + i % 28);
    batch = g_slist_prepend(batch, e_contact_new_from_vcard(card));
  }
  return batch;
}

// A program of its own on the default address book, adding people there.
struct Importer {
  Importer() {
    auto found = testsupport::default_source(testsupport::DefaultKind::address_book);
    registry = found.registry;
    EXPECT_TRUE(found.source) << found.problem;
    if (!found.source) return;
    GError* error = nullptr;
    book = e_book_client_connect_sync(found.source, static_cast<guint32>(-1), nullptr, &error);
    EXPECT_TRUE(book) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(found.source);
  }
  ~Importer() {
    if (book) g_object_unref(book);
    if (registry) g_object_unref(registry);
  }
  bool add(int first, int count) {
    GSList* batch = people_with_birthdays(first, count);
    GError* error = nullptr;
    const bool added = book && e_book_client_add_contacts_sync(E_BOOK_CLIENT(book), batch, E_BOOK_OPERATION_FLAG_NONE,
                                                               nullptr, nullptr, &error);
    EXPECT_TRUE(added) << (error ? error->message : "no book");
    g_clear_error(&error);
    g_slist_free_full(batch, g_object_unref);
    return added;
  }
  // How many people of the book have a birthday.
  std::size_t with_birthdays() {
    GSList* uids = nullptr;
    GError* error = nullptr;
    const bool read = book && e_book_client_get_contacts_uids_sync(E_BOOK_CLIENT(book), "(exists \"birth_date\")",
                                                                   &uids, nullptr, &error);
    EXPECT_TRUE(read) << (error ? error->message : "no book");
    g_clear_error(&error);
    const std::size_t count = g_slist_length(uids);
    g_slist_free_full(uids, g_free);
    return count;
  }
  ESourceRegistry* registry = nullptr;
  EClient* book = nullptr;
};

// A listing of a year of the birthdays calendar.
std::expected<std::vector<Record>, std::string> birthdays_in_a_year(SourceStore& store) {
  return store.find({.kind = calendar::event_kind,
                     .parents = std::vector<std::string>{"birthdays"},
                     .from = at("2027-01-01T00:00:00Z"),
                     .to = at("2028-01-01T00:00:00Z")});
}

constexpr std::string_view still_filling =
    "could not be read: the data server is still filling it from the address books (";

// The data server makes the birthdays calendar from the address book's people after it starts,
// so the store opens while it is still filling: what comes later is still in the copy.
TEST_F(CalendarStore, TheBirthdaysCalendarFillingAfterTheStoreOpensEndsWhole) {
  constexpr int people = 400;
  Importer other;
  ASSERT_TRUE(other.add(0, people));

  auto& store = open(Kind::events);
  auto birthdays = [&] {
    auto found = store.find({.kind = calendar::event_kind, .parents = std::vector<std::string>{"birthdays"}});
    return found ? found->size() : 0;
  };
  // Until it is whole, a listing that reads it says it is still filling, and never answers part of it.
  std::size_t said_filling = 0;
  EXPECT_TRUE(wait_for(
      [&] {
        auto listed = birthdays_in_a_year(store);
        if (!listed) {
          EXPECT_NE(listed.error().find(still_filling), std::string::npos) << listed.error();
          ++said_filling;
          return false;
        }
        EXPECT_EQ(listed->size(), static_cast<std::size_t>(people))
            << "part of the birthdays, with no word of the rest";
        return true;
      },
      [&] { run_context(); }))
      << "the copy holds " << birthdays() << " of " << people << " birthdays";
  EXPECT_EQ(birthdays(), static_cast<std::size_t>(people));
  // Other calendars, and the calendars themselves, are listed meanwhile as ever.
  std::printf("the listing said the calendar was filling %zu times\n", said_filling);
}

// Another program imports people into the address book while the store runs, long after it read
// the birthdays calendar whole: once the store has heard of people the calendar lacks a day of, a
// listing that reads the calendar says it is still filling, as at the first read, until the data
// server has made the events of them all, and never answers fewer people than it said it knew of.
TEST_F(CalendarStore, TheBirthdaysCalendarCatchingUpWithAnImportSaysSo) {
  constexpr int first_id = 100000, each = 500, calls = 4;
  Importer first;
  ASSERT_TRUE(first.add(first_id, 40));
  const auto before = first.with_birthdays();
  auto& store = open(Kind::events);
  ASSERT_TRUE(wait_for(
      [&] {
        auto listed = birthdays_in_a_year(store);
        return listed && listed->size() == before;
      },
      [&] { run_context(); }));

  // The import runs on a thread of its own, as another program would, while this one lists.
  std::atomic<bool> imported{false};
  std::thread importer([&] {
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    {
      Importer other;
      for (int call = 0; call < calls; ++call) (void)other.add(first_id + 40 + call * each, each);
    }
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
    imported = true;
  });
  const std::regex counts(R"(\((\d+) of (\d+) people so far\))");
  std::size_t known = 0;               // the most people the store said the books have
  std::map<std::string, int> answers;  // what the listings said, with how often
  const bool whole = wait_for(
      [&] {
        auto listed = birthdays_in_a_year(store);
        if (!listed) {
          std::smatch found;
          EXPECT_TRUE(std::regex_search(listed.error(), found, counts) &&
                      listed.error().find(still_filling) != std::string::npos)
              << listed.error();
          if (!found.empty()) known = std::max<std::size_t>(known, std::stoul(found[2]));
          ++answers["still filling"];
          return false;
        }
        ++answers[std::to_string(listed->size())];
        EXPECT_GE(listed->size(), known) << "part of the birthdays, with no word of the rest";
        return imported && listed->size() == before + calls * each;
      },
      [&] { run_context(); });
  importer.join();
  std::string said;
  for (const auto& [answer, times] : answers) said += " " + answer + " (" + std::to_string(times) + ")";
  EXPECT_TRUE(whole) << "listings said:" << said;
  // The data server makes the events a while after the book has the people, so there is a while
  // when the store knows of people the calendar lacks.
  EXPECT_GT(answers["still filling"], 0) << "listings said:" << said;
  std::printf("listings said:%s\n", said.c_str());
}

// The data server holds the notices of a change a moment before it files them into the views there
// are then, and a view made but not yet started passes over what it was told that way: objects
// another program changed just as the store opened are still in the copy.
TEST_F(CalendarStore, ObjectsChangedAsTheStoreOpensAreInTheCopy) {
  OtherProgram other(false);
  const std::string home = e_source_get_uid(e_client_get_source(E_CLIENT(other.client)));
  auto event = [](const std::string& uid, const std::string& title) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:20261110T090000Z\r\nDTEND:20261110T100000Z\r\nSUMMARY:" + title +
           "\r\nEND:VEVENT\r\n";
  };
  struct Hook {
    ~Hook() { ical::set_view_made_hook_for_tests({}); }
  } reset;
  bool changed = false;
  ical::set_view_made_hook_for_tests([&](const std::string& source) {
    if (changed || source != home) return;
    changed = true;
    for (const char* uid : {"early-1", "early-2", "early-3"}) other.create(event(uid, uid));
    other.modify(event("early-1", "early-1 renamed"));
    // Long past the moment the data server holds notices for.
    g_usleep(1'500'000);
  });
  auto& store = open(Kind::events);
  ASSERT_TRUE(changed);
  std::vector<std::string> titles;
  for (const auto& record : events_of(store)) titles.push_back(record.body.value("title", ""));
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"early-1 renamed", "early-2", "early-3"}));
}

// Another program renames every event and series, changes one changed occurrence of each series
// and takes out another, in calls of many objects: the copy ends as the data server holds them.
TEST_F(CalendarStore, AnotherProgramsManyChangesEndAsTheDataServerHoldsThem) {
  OtherProgram other(false);
  constexpr int singles = 150, series = 100;
  const auto component = [](const std::string& uid, const std::string& title, const char* recurrence, const char* start,
                            bool repeats) {
    std::string text = "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20261101T120000Z\r\nDTSTART:" + start +
                       "\r\nDURATION:PT1H\r\nSUMMARY:" + title + "\r\n";
    if (recurrence) text += std::string("RECURRENCE-ID:") + recurrence + "\r\n";
    if (repeats) text += "RRULE:FREQ=WEEKLY;COUNT=6\r\n";
    return text + "END:VEVENT\r\n";
  };
  // Each call takes its components whole; the data server tells of them in few signals.
  const auto call = [&](std::vector<std::string> texts, auto send) {
    GSList* list = nullptr;
    for (auto it = texts.rbegin(); it != texts.rend(); ++it)
      list = g_slist_prepend(list, i_cal_component_new_from_string(it->c_str()));
    GError* error = nullptr;
    const bool ok = send(list, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    g_slist_free_full(list, g_object_unref);
  };
  const auto create = [&](std::vector<std::string> texts) {
    call(std::move(texts), [&](GSList* list, GError** error) {
      return e_cal_client_create_objects_sync(other.client, list, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, error);
    });
  };
  const auto modify = [&](std::vector<std::string> texts) {
    call(std::move(texts), [&](GSList* list, GError** error) {
      return e_cal_client_modify_objects_sync(other.client, list, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                              nullptr, error);
    });
  };
  const auto series_uid = [](int i) { return "series-" + std::to_string(i); };
  std::vector<std::string> made, occurrences, renamed, changed;
  for (int i = 0; i < singles; ++i) {
    made.push_back(component("single-" + std::to_string(i), "Single", nullptr, "20261110T090000Z", false));
    renamed.push_back(component("single-" + std::to_string(i), "Single renamed", nullptr, "20261110T090000Z", false));
  }
  for (int i = 0; i < series; ++i) {
    made.push_back(component(series_uid(i), "Weekly", nullptr, "20261102T080000Z", true));
    renamed.push_back(component(series_uid(i), "Weekly renamed", nullptr, "20261102T080000Z", true));
    occurrences.push_back(component(series_uid(i), "Moved", "20261109T080000Z", "20261109T150000Z", false));
    occurrences.push_back(component(series_uid(i), "Dropped", "20261116T080000Z", "20261116T150000Z", false));
    changed.push_back(component(series_uid(i), "Moved again", "20261109T080000Z", "20261109T170000Z", false));
  }
  create(made);
  modify(occurrences);

  auto& store = open(Kind::events);
  const auto titles = [](const std::vector<Record>& records) {
    std::map<std::string, int> out;
    for (const auto& record : records) ++out[record.kind + ": " + record.body.value("title", "")];
    return out;
  };
  ASSERT_EQ(titles(events_of(store)), (std::map<std::string, int>{{"event: Single", singles},
                                                                  {"event: Weekly", series},
                                                                  {"occurrence: Dropped", series},
                                                                  {"occurrence: Moved", series}}));

  modify(renamed);
  modify(changed);
  GSList* ids = nullptr;
  for (int i = 0; i < series; ++i)
    ids = g_slist_prepend(ids, e_cal_component_id_new(series_uid(i).c_str(), "20261116T080000Z"));
  GError* error = nullptr;
  EXPECT_TRUE(e_cal_client_remove_objects_sync(other.client, ids, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                               nullptr, &error))
      << (error ? error->message : "");
  g_clear_error(&error);
  g_slist_free_full(ids, e_cal_component_id_free);

  const std::map<std::string, int> expected{
      {"event: Single renamed", singles}, {"event: Weekly renamed", series}, {"occurrence: Moved again", series}};
  const auto sorted = [](std::vector<Record> records) {
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return std::tie(a.kind, a.id) < std::tie(b.kind, b.id); });
    return records;
  };
  EXPECT_TRUE(wait_for([&] { return titles(events_of(store)) == expected; },
                       [&] {
                         run_context();
                         (void)store.changed_elsewhere();
                       }))
      << ::testing::PrintToString(titles(events_of(store)));
  // Record for record what a store that reads it all afresh finds, the starts taken out included.
  const auto held = sorted(events_of(open(Kind::events)));
  EXPECT_EQ(titles(held), expected);
  EXPECT_EQ(sorted(events_of(store)), held);
  auto weekly = store.get(calendar::event_kind, series_uid(0));
  ASSERT_TRUE(weekly && *weekly);
  EXPECT_EQ(calendar::event_of(**weekly).exceptions.size(), 2u);

  // Changed back to what the copy held before, and a series removed whole with its occurrence: the
  // copy still ends as a fresh read finds it.
  modify(std::vector(made.begin(), made.begin() + 10));
  EXPECT_TRUE(other.remove(series_uid(1)));
  std::map<std::string, int> after = expected;
  after["event: Single"] = 10;
  after["event: Single renamed"] -= 10;
  after["event: Weekly renamed"] -= 1;
  after["occurrence: Moved again"] -= 1;
  EXPECT_TRUE(wait_for([&] { return titles(events_of(store)) == after; },
                       [&] {
                         run_context();
                         (void)store.changed_elsewhere();
                       }))
      << ::testing::PrintToString(titles(events_of(store)));
  EXPECT_EQ(sorted(events_of(store)), sorted(events_of(open(Kind::events))));
}

// The app writes an object twice before the data server's word of the first write comes: that
// word, heard last, never stands in for the second write.
// The events are held in memory alone and answer a store's queries: for every query, the same
// events and records in the same order as a SQLite store of the same records finds, after the
// first load and after another program's changes, adding, changing and removing.
TEST_F(CalendarStore, TheHeldEventsAnswerAsAStoreOfTheirRecords) {
  OtherProgram other(false);
  const auto vevent = [](const std::string& uid, const std::string& rest) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20261101T120000Z\r\n" + rest + "END:VEVENT\r\n";
  };
  // Two at one start (told apart by id), a series with a start taken out and one changed, a rule
  // that does not read, an all-day event, people invited.
  ASSERT_TRUE(other.create(vevent("b-same", "DTSTART:20261110T090000Z\r\nDTEND:20261110T100000Z\r\nSUMMARY:B\r\n")));
  ASSERT_TRUE(other.create(vevent("a-same", "DTSTART:20261110T090000Z\r\nDTEND:20261110T093000Z\r\nSUMMARY:A\r\n")));
  ASSERT_TRUE(other.create(vevent("weekly",
                                  "DTSTART;TZID=Europe/Berlin:20261102T080000\r\nDURATION:PT1H\r\n"
                                  "RRULE:FREQ=WEEKLY;COUNT=8\r\nEXDATE;TZID=Europe/Berlin:20261109T080000\r\n"
                                  "SUMMARY:Weekly\r\n")));
  {
    ICalComponent* moved = i_cal_component_new_from_string(
        vevent("weekly",
               "RECURRENCE-ID;TZID=Europe/Berlin:20261116T080000\r\n"
               "DTSTART;TZID=Europe/Berlin:20261116T150000\r\nDURATION:PT1H\r\nSUMMARY:Moved\r\n")
            .c_str());
    GError* error = nullptr;
    EXPECT_TRUE(e_cal_client_modify_object_sync(other.client, moved, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                                nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(moved);
  }
  ASSERT_TRUE(other.create(vevent("odd-rule",
                                  "DTSTART:20261112T120000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=NEVER\r\n"
                                  "SUMMARY:Odd\r\n")));
  ASSERT_TRUE(other.create(vevent("all-day",
                                  "DTSTART;VALUE=DATE:20261120\r\nDTEND;VALUE=DATE:20261122\r\n"
                                  "SUMMARY:Away\r\nATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n")));
  auto& store = open(Kind::events);
  const std::string home = default_container(store, calendar::calendar_kind);
  const auto same = [&](const char* when) {
    using Ids = std::vector<std::string>;
    const std::vector<stores::Query> queries{
        {.kind = calendar::event_kind},
        {.kind = calendar::occurrence_kind},
        {.kind = calendar::event_kind, .from = at("2026-11-10T09:15:00Z"), .to = at("2026-11-12T12:00:00Z")},
        {.kind = calendar::event_kind, .from = at("2026-12-01T00:00:00Z"), .to = at("2027-01-01T00:00:00Z")},
        {.kind = calendar::occurrence_kind, .from = at("2026-11-16T13:00:00Z"), .to = at("2026-11-16T15:00:00Z")},
        {.kind = calendar::event_kind, .parents = Ids{home}, .from = at("2026-11-01T00:00:00Z")},
        {.kind = calendar::event_kind, .parents = Ids{"elsewhere"}},
        {.kind = calendar::event_kind, .ids = Ids{"weekly", "a-same", "gone"}},
    };
    // The same records in a store of SQLite's own, whose query says what each should find.
    stores::ChangeFeed unheard;
    auto plain = stores::SqliteRecordStore::in_memory(unheard);
    ASSERT_TRUE(plain) << plain.error();
    std::vector<stores::Change> all;
    for (const char* kind : {calendar::event_kind, calendar::occurrence_kind}) {
      auto records = store.find({.kind = kind});
      ASSERT_TRUE(records) << when;
      all.insert(all.end(), records->begin(), records->end());
    }
    ASSERT_TRUE(plain->apply(all)) << when;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      auto held = store.find_held(queries[i]);
      auto found = store.find(queries[i]);
      auto expected = plain->find(queries[i]);
      ASSERT_TRUE(held && *held && found && expected) << when << " " << i;
      EXPECT_EQ(*found, *expected) << when << " " << i;
      std::vector<calendar::Event> from_held, from_records;
      for (const auto* one : **held) from_held.push_back(dynamic_cast<const calendar::HeldEvent&>(*one).event);
      for (const auto& record : *expected) from_records.push_back(calendar::event_of(record));
      EXPECT_EQ(from_held, from_records) << when << " " << i;
      if (i == 1) {
        EXPECT_EQ(from_held.size(), 1u) << when;
      }
    }
    for (const char* id : {"weekly", "a-same", "all-day", "gone"}) {
      auto got = store.get(calendar::event_kind, id);
      auto expected = plain->get(calendar::event_kind, id);
      ASSERT_TRUE(got && expected) << when << " " << id;
      EXPECT_EQ(*got, *expected) << when << " " << id;
    }
  };
  same("first load");

  ASSERT_TRUE(other.create(vevent("later", "DTSTART:20261110T090000Z\r\nDTEND:20261210T090000Z\r\nSUMMARY:Long\r\n")));
  ASSERT_TRUE(other.modify(vevent("a-same", "DTSTART:20261211T090000Z\r\nDTEND:20261211T093000Z\r\nSUMMARY:A2\r\n")));
  ASSERT_TRUE(other.remove("odd-rule"));
  ASSERT_TRUE(wait_for(
      [&] {
        auto odd = store.get(calendar::event_kind, "odd-rule");
        auto moved = store.get(calendar::event_kind, "a-same");
        return odd && !*odd && moved && *moved && (**moved).body.value("title", "") == "A2";
      },
      [&] {
        run_context();
        (void)store.changed_elsewhere();
      }));
  same("after changes");

  // A word that changes nothing an answer reads (a new stamp) tells the feed nothing; one that
  // does tells it once.
  std::atomic<int> told{0};
  feed_.subscribe([&] { ++told; });
  ASSERT_TRUE(other.modify(vevent("all-day",
                                  "LAST-MODIFIED:20261201T120000Z\r\nDTSTART;VALUE=DATE:20261120\r\n"
                                  "DTEND;VALUE=DATE:20261122\r\nSUMMARY:Away\r\n"
                                  "ATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n")));
  ASSERT_TRUE(other.modify(vevent("b-same", "DTSTART:20261110T090000Z\r\nDTEND:20261110T100000Z\r\nSUMMARY:B2\r\n")));
  const auto settle = [&] {
    run_context();
    (void)store.changed_elsewhere();
  };
  ASSERT_TRUE(wait_for(
      [&] {
        auto renamed = store.get(calendar::event_kind, "b-same");
        return renamed && *renamed && (**renamed).body.value("title", "") == "B2";
      },
      settle));
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       std::chrono::steady_clock::now() < until; g_usleep(20000))
    settle();
  EXPECT_EQ(told, 1);
  same("after a change and a new stamp");
}

TEST_F(CalendarStore, WordOfAnEarlierWriteNeverUndoesALaterOne) {
  auto& store = open(Kind::events);
  const auto home = default_container(store, calendar::calendar_kind);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    calendar::Event event = event_in(home, ("twice-" + std::to_string(round)).c_str());
    event.title = "First";
    ASSERT_TRUE(store.apply({calendar::record_of(event)}));
    event.title = "Second";
    ASSERT_TRUE(store.apply({calendar::record_of(event)}));
    // Each signal as it comes, the copy looked at after each.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(context_, FALSE);
      auto record = store.get(calendar::event_kind, event.id);
      ASSERT_TRUE(record && *record);
      ASSERT_EQ((*record)->body.value("title", ""), "Second");
      g_usleep(2000);
    }
  }
}

TEST_F(CalendarStore, RemindersAreTasksOfTheDataServersLists) {
  auto& store = open(Kind::tasks);
  const auto list = default_container(store, reminders::list_kind);
  reminders::Reminder milk;
  milk.id = "milk";
  milk.list_id = list;
  milk.title = "Buy milk";
  milk.order = at("2026-11-01T08:00:00Z");
  milk.due = reminders::DueParts{{2026, 11, 12}, 9, 30};
  milk.priority = 1;
  reminders::Reminder call = milk;
  call.id = "call";
  call.title = "Call Ann";
  call.due = reminders::DueParts{{2026, 11, 13}, std::nullopt, 0};
  call.done = true;
  call.done_at = at("2026-11-02T10:00:00Z");
  call.repeats = reminders::rules::Repeats{2, 1};
  call.order = at("2026-11-01T08:00:01Z");
  ASSERT_TRUE(store.apply({reminders::record_of(milk), reminders::record_of(call)}));
  const std::vector<Record> want{reminders::record_of(milk), reminders::record_of(call)};
  EXPECT_EQ(*open(Kind::tasks).find({.kind = reminders::reminder_kind}), want);

  OtherProgram other(true);
  const auto text = other.text_of("milk");
  EXPECT_NE(text.find("DUE;TZID=Europe/Stockholm:20261112T093000"), std::string::npos) << text;
  EXPECT_NE(text.find("PRIORITY:1"), std::string::npos) << text;

  ASSERT_TRUE(store.apply({stores::Removal{reminders::reminder_kind, "milk"}}));
  EXPECT_EQ(*open(Kind::tasks).find({.kind = reminders::reminder_kind}),
            std::vector<Record>{reminders::record_of(call)});
  EXPECT_TRUE(other.text_of("milk").empty());
}

TEST_F(CalendarStore, AccessIsTheAppsOwnRecord) {
  auto& store = open(Kind::events);
  EXPECT_EQ(store.access("calendar"), stores::Access::not_asked);
  ASSERT_TRUE(store.set_access("calendar", stores::Access::allowed));
  EXPECT_EQ(open(Kind::tasks).access("calendar"), stores::Access::allowed);
  EXPECT_EQ(open(Kind::tasks).access("reminders"), stores::Access::not_asked);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "access.sqlite"));
}

TEST_F(CalendarStore, TheFirstStartCopiesTheOldPrivateStoreAndMovesItAside) {
  const auto old_file = folder_ / "events.sqlite";
  calendar::Event single = event_in("old-calendar", "old-single");
  calendar::Event series = event_in("old-calendar", "old-series");
  series.rule = "FREQ=DAILY;COUNT=3";
  const double moved_from = at("2026-11-11T09:00:00+01:00");
  series.exceptions = {moved_from};
  calendar::Event moved =
      moved_occurrence(series, moved_from, "2026-11-11T11:00:00+01:00", "2026-11-11T12:00:00+01:00");
  reminders::Reminder milk;
  milk.id = "old-milk";
  milk.list_id = "old-list";
  milk.title = "Buy milk";
  milk.order = at("2026-11-01T08:00:00Z");
  {
    auto old = stores::SqliteRecordStore::open(old_file);
    ASSERT_TRUE(old) << old.error();
    ASSERT_TRUE(old->apply(
        {calendar::calendar_record({"old-calendar", "Calendar", "On This Computer", "#2d7ff9", true}, true, 0),
         reminders::list_record({"old-list", "Reminders", "On This Computer", "#ff9500", true}, true, 0),
         calendar::record_of(single), calendar::record_of(series), calendar::record_of(moved),
         reminders::record_of(milk)}));
    ASSERT_TRUE(old->set_access("calendar", stores::Access::allowed));
    ASSERT_TRUE(old->set_access("reminders", stores::Access::denied));
  }
  auto events = calendar::open_on_data_server(feed_, folder_);
  auto tasks = reminders::open_on_data_server(feed_, folder_);
  // Each opens at its first use.
  EXPECT_TRUE(std::filesystem::exists(old_file));
  EXPECT_EQ(events->access("calendar"), stores::Access::allowed);
  EXPECT_EQ(tasks->access("reminders"), stores::Access::denied);
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "events.sqlite.retired"));

  const auto home = default_container(*events, calendar::calendar_kind);
  const auto list = default_container(*tasks, reminders::list_kind);
  for (auto* e : {&single, &series, &moved}) e->calendar_id = home;
  milk.list_id = list;
  auto got = events_of(*events);
  std::sort(got.begin(), got.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
  EXPECT_EQ(
      got, (std::vector<Record>{calendar::record_of(series), calendar::record_of(moved), calendar::record_of(single)}));
  EXPECT_EQ(*tasks->find({.kind = reminders::reminder_kind}), std::vector<Record>{reminders::record_of(milk)});

  // Nothing is copied twice: a later start finds no file to copy.
  events.reset();
  auto later = calendar::open_on_data_server(feed_, folder_);
  auto again = events_of(*later);
  std::sort(again.begin(), again.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
  EXPECT_EQ(again, got);
}

// The old private store is copied in by the request that first opens the store, on its worker: the
// copy's writes owe nothing once made, so the next start takes nothing of them back.
TEST_F(CalendarStore, AnOldPrivateStoreCopiedInByARequestOwesNothingAfterwards) {
  calendar::Event single = event_in("old-calendar", "old-single");
  {
    auto old = stores::SqliteRecordStore::open(folder_ / "events.sqlite");
    ASSERT_TRUE(old) << old.error();
    ASSERT_TRUE(old->apply(
        {calendar::calendar_record({"old-calendar", "Calendar", "On This Computer", "#2d7ff9", true}, true, 0),
         calendar::record_of(single)}));
    ASSERT_TRUE(old->set_access("calendar", stores::Access::allowed));
  }
  auto worker = stores::StoreWorker<stores::RecordStore>::start(
      "Calendar", [&] { return calendar::open_on_data_server(feed_, folder_); },
      [](stores::RecordStore&) { return true; });
  const auto listed = worker->run([](stores::RecordStore& store) -> Outcome {
    auto found = store.find({.kind = calendar::event_kind});
    if (!found) return std::unexpected(Failure::problem(found.error()));
    return json(found->size());
  });
  ASSERT_TRUE(listed) << listed.error().text;
  EXPECT_EQ(*listed, json(1));
  worker.reset();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "take-back-calendar.json"));
  auto later = calendar::open_on_data_server(feed_, folder_);
  ASSERT_EQ(events_of(*later).size(), 1u);
}

// The data server was not there when the store was opened and starts later: a later request
// finds it, with no new store and no restart of the app.
TEST(CalendarStoreLateDataServer, TheStoreServesOnceTheDataServerIsThere) {
  const char* services = std::getenv("TOVRA_EDS_SERVICES");
  if (!data_server_absent() || !services)
    GTEST_SKIP() << "runs in the eds_late entry, on a bus that learns of the data server later";
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const auto folder = std::filesystem::temp_directory_path() / ("tovra-cal-" + stores::new_id());
  std::filesystem::create_directories(folder);
  stores::ChangeFeed feed;
  {
    auto store = calendar::open_on_data_server(feed, folder);
    auto first = store->find({.kind = calendar::calendar_kind});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), eds::missing_text("Calendar"));
    EXPECT_FALSE(calendar::data_server_opened());

    // The data server is installed now: the bus reads its service folder again.
    ASSERT_TRUE(testsupport::install_data_server(services));

    std::string last;
    EXPECT_TRUE(wait_for(
        [&] {
          auto found = store->find({.kind = calendar::calendar_kind});
          if (!found) last = found.error();
          return found && !found->empty();
        },
        [&] {
          while (g_main_context_iteration(context, FALSE)) {
          }
        }))
        << last;
    EXPECT_TRUE(calendar::data_server_opened());
  }
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  std::filesystem::remove_all(folder);
}

TEST(CalendarStoreWithoutDataServer, OpeningSaysTheDataServerIsMissing) {
  if (!data_server_absent()) GTEST_SKIP() << "runs on a bus without the data server (the absent: tests)";
  stores::ChangeFeed feed;
  const auto folder = std::filesystem::temp_directory_path() / ("tovra-cal-" + stores::new_id());
  for (auto [kind, service] : {std::pair{Kind::events, "Calendar"}, std::pair{Kind::tasks, "Reminders"}}) {
    auto opened = kind == Kind::events ? calendar::open_calendar_store(feed, folder / "access.sqlite")
                                       : reminders::open_task_list_store(feed, folder / "access.sqlite");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), eds::missing_text(service));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// Another program changes an event and the app changes it before it has heard of that (a calendar
// tells its views a little late): the app's edit is made on the event as the calendar has it, so
// both changes stay. An event another program removed meanwhile is not made again.
TEST_F(CalendarStore, AnEditJustAfterAnotherProgramsKeepsTheirChange) {
  auto& store = open(Kind::events);
  OtherProgram other(false);
  const auto vevent = [](const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:race\r\nDTSTAMP:20261101T120000Z\r\n"
           "DTSTART;TZID=Europe/Berlin:20261110T090000\r\nDTEND;TZID=Europe/Berlin:20261110T100000\r\n"
           "RRULE:FREQ=DAILY;COUNT=3\r\n" +
           lines + "END:VEVENT\r\n";
  };
  ASSERT_TRUE(other.create(vevent("SUMMARY:Plan\r\nLOCATION:Room 1\r\n")));
  const auto held = [&](const char* kind, const std::string& id) {
    auto found = calendar::event_named(store, kind, id);
    return found ? *found : std::nullopt;
  };
  ASSERT_TRUE(wait_for([&] { return held(calendar::event_kind, "race").has_value(); }, [&] { run_context(); }));

  // Its place and notes change elsewhere; here, before a word of it, the title, and one
  // occurrence's title.
  ASSERT_TRUE(other.modify(vevent("SUMMARY:Plan\r\nLOCATION:Room 2\r\nDESCRIPTION:Bring slides\r\n")));
  auto series = *held(calendar::event_kind, "race");
  EXPECT_EQ(series.location, "Room 1");
  series.title = "Planning";
  ASSERT_TRUE(store.apply({calendar::record_of(series)}));
  const auto text = other.text_of("race");
  for (const char* line : {"SUMMARY:Planning", "LOCATION:Room 2", "DESCRIPTION:Bring slides"})
    EXPECT_NE(text.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << text;

  ASSERT_TRUE(other.modify(vevent("SUMMARY:Planning\r\nLOCATION:Room 3\r\n")));
  calendar::Event one = *held(calendar::event_kind, "race");
  one.rule.reset();
  one.exceptions.clear();
  one.original = at("2026-11-11T09:00:00+01:00");
  one.start = *one.original;
  one.end = one.start + 3600;
  one.title = "Planning, once";
  series = *held(calendar::event_kind, "race");
  series.exceptions.push_back(*one.original);
  ASSERT_TRUE(store.apply({calendar::record_of(series), calendar::record_of(one)}));
  run_context();
  auto changed = held(calendar::occurrence_kind, calendar::rules::occurrence_id("race", *one.original));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->title, "Planning, once");
  EXPECT_EQ(changed->location, "Room 3");

  ASSERT_TRUE(other.remove("race"));
  series = *held(calendar::event_kind, "race");
  series.title = "Too late";
  const auto gone = store.apply({calendar::record_of(series)});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), calendar::rules::event_gone);
  EXPECT_TRUE(other.text_of("race").empty());
}

}  // namespace
