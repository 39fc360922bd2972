// The Calendar and Reminders tools end to end: requests pushed by the stand-in engine on the
// "system" role, answered from the calendars and task lists of a private data server that each
// test seeds (the data server's own built-in ones turned off). The local zone is Stockholm's
// throughout.

#include "eds/eds.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/default_source.hpp"
#include "support/other_calendar_program.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/calendar/calendar_store.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/icalendar_records.hpp"
#include "system/calendar/service.hpp"
#include "system/reminders/items.hpp"
#include "system/reminders/service.hpp"
#include "system/reminders/vtodo.hpp"
#include "system/role/system.hpp"
#include "system/stores/local_stores.hpp"

#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

double at(const char* text) { return std::get<double>(moments::parse_moment(text).value()); }

// A calendar or list to seed, with what is in it.
struct Seeded {
  std::string id;
  std::string title;
  std::string parent;  // the account it shows under
  std::optional<std::string> color;
  bool writable = true;
  bool is_default = false;
  bool tasks = false;
  std::vector<std::string> components;
};

class CalendarRole : public testsupport::SystemRoleTest {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    SystemRoleTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stores::use_folder(home_));
  }
  void TearDown() override {
    SystemRoleTest::TearDown();
    if (registry_) g_object_unref(registry_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Serves both services; the person answers through `ask` (yes, unless told otherwise).
  void serve(const stores::AskAccess& ask = [](const stores::StoredService&) { return std::optional<bool>(true); }) {
    make_sources();
    calendar::Options calendar_options;
    calendar_options.ask = ask;
    reminders::Options reminders_options;
    reminders_options.ask = ask;
    reminders_options.now = [this] { return now_; };
    rows_.push_back(calendar::row(std::move(calendar_options)));
    rows_.push_back(reminders::row(std::move(reminders_options)));
    auto context = std::make_shared<Context>(default_context());
    context->services = rows_;
    ASSERT_TRUE(testsupport::serve_system_role(app_, *standin_, context));
  }

  // The access records, the app's own file.
  stores::SqliteRecordStore store() {
    auto opened = stores::SqliteRecordStore::open(stores::file_of(calendar::calendar_service));
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return std::move(*opened);
  }
  // What the data server holds, read by a store of the test's own.
  std::unique_ptr<ical::SourceStore> stored(bool tasks = false) {
    auto opened = tasks ? reminders::open_task_list_store(feed_, home_ / "test-access.sqlite")
                        : calendar::open_calendar_store(feed_, home_ / "test-access.sqlite");
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  // Two calendars (home, the default, and a read-only one) and two lists, access allowed.
  void seed() {
    auto s = store();
    ASSERT_TRUE(s.set_access("calendar", stores::Access::allowed));
    ASSERT_TRUE(s.set_access("reminders", stores::Access::allowed));
    seeded_ = {{"home", "Home", "Local", "#2d7ff9", true, true, false, {}},
               {"holidays", "Holidays", "Subscribed", std::nullopt, false, false, false, {}},
               {"todo", "To do", "Local", "#ff9500", true, true, true, {}},
               {"shared", "Shared", "Office", std::nullopt, false, false, true, {}}};
  }

  Seeded& seeded(const std::string& id) {
    for (auto& one : seeded_)
      if (one.id == id) return one;
    throw std::runtime_error("no seeded " + id);
  }
  void seed_event(calendar::Event event) {
    auto text = calendar::icalendar::component_of(event, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    seeded(event.calendar_id).components.push_back(*text);
  }
  void seed_reminder(const reminders::Reminder& reminder) {
    auto text = reminders::vtodo::component_of(reminder, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    seeded(reminder.list_id).components.push_back(*text);
  }

  void run_context() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  ESource* known(const std::string& uid) {
    ESource* found = nullptr;
    for (int i = 0; i < 12000 && !(found = e_source_registry_ref_source(registry_, uid.c_str())); ++i) {
      run_context();
      g_usleep(5000);
    }
    EXPECT_TRUE(found) << uid;
    return found;
  }

  // The seeded calendars and lists as sources of the data server, the built-in ones turned off; a
  // read-only one is a file the data server may only read, written before it is opened.
  void make_sources() {
    auto found = testsupport::default_source(testsupport::DefaultKind::calendar);
    registry_ = found.registry;
    ASSERT_TRUE(found.source) << found.problem;
    g_object_unref(found.source);
    GError* error = nullptr;
    for (const char* extension : {E_SOURCE_EXTENSION_CALENDAR, E_SOURCE_EXTENSION_TASK_LIST}) {
      GList* listed = e_source_registry_list_enabled(registry_, extension);
      for (GList* item = listed; item; item = item->next) {
        auto* source = E_SOURCE(item->data);
        e_source_set_enabled(source, FALSE);
        ASSERT_TRUE(e_source_write_sync(source, nullptr, &error)) << error->message;
      }
      g_list_free_full(listed, g_object_unref);
    }
    std::set<std::string> parents;
    for (const auto& one : seeded_) {
      const std::string parent = "account-" + one.parent;
      if (parents.insert(parent).second) {
        ESource* account = e_source_new_with_uid(parent.c_str(), nullptr, &error);
        e_source_set_display_name(account, one.parent.c_str());
        ASSERT_TRUE(e_source_registry_commit_source_sync(registry_, account, nullptr, &error)) << error->message;
        g_object_unref(account);
      }
      ESource* source = e_source_new_with_uid(one.id.c_str(), nullptr, &error);
      e_source_set_display_name(source, one.title.c_str());
      e_source_set_parent(source, parent.c_str());
      auto* extension =
          e_source_get_extension(source, one.tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR);
      e_source_backend_set_backend_name(E_SOURCE_BACKEND(extension), "local");
      if (one.color) e_source_selectable_set_color(E_SOURCE_SELECTABLE(extension), one.color->c_str());
      if (!one.writable) {
        const auto file = home_ / (one.id + ".ics");
        std::ofstream out(file, std::ios::binary);
        out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Seed//EN\r\n";
        for (const auto& component : one.components) out << component;
        out << "END:VCALENDAR\r\n";
        out.close();
        auto* local = E_SOURCE_LOCAL(e_source_get_extension(source, E_SOURCE_EXTENSION_LOCAL_BACKEND));
        GFile* path = g_file_new_for_path(file.c_str());
        e_source_local_set_custom_file(local, path);
        g_object_unref(path);
        e_source_local_set_writable(local, FALSE);
      }
      ASSERT_TRUE(e_source_registry_commit_source_sync(registry_, source, nullptr, &error)) << error->message;
      g_object_unref(source);
      ESource* made = known(one.id);
      ASSERT_TRUE(made);
      if (one.is_default) {
        if (one.tasks)
          e_source_registry_set_default_task_list(registry_, made);
        else
          e_source_registry_set_default_calendar(registry_, made);
      }
      if (one.writable && !one.components.empty()) {
        EClient* client = e_cal_client_connect_sync(
            made, one.tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr,
            &error);
        ASSERT_TRUE(client) << error->message;
        for (const auto& component : one.components) {
          ICalComponent* parsed = i_cal_component_new_from_string(component.c_str());
          // A zone of the calendar's own, as another program gives it one.
          if (component.starts_with("BEGIN:VTIMEZONE")) {
            ICalTimezone* zone = i_cal_timezone_new();
            ASSERT_TRUE(i_cal_timezone_set_component(zone, parsed));
            ASSERT_TRUE(e_cal_client_add_timezone_sync(E_CAL_CLIENT(client), zone, nullptr, &error)) << error->message;
            g_object_unref(zone);
            g_object_unref(parsed);
            continue;
          }
          // A changed occurrence is a change of its series, as another program writes it.
          if (component.find("RECURRENCE-ID") != std::string::npos)
            ASSERT_TRUE(e_cal_client_modify_object_sync(E_CAL_CLIENT(client), parsed, E_CAL_OBJ_MOD_THIS,
                                                        E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
                << error->message;
          else
            ASSERT_TRUE(e_cal_client_create_object_sync(E_CAL_CLIENT(client), parsed, E_CAL_OPERATION_FLAG_NONE,
                                                        nullptr, nullptr, &error))
                << error->message;
          g_object_unref(parsed);
        }
        g_object_unref(client);
      }
      g_object_unref(made);
    }
  }

  calendar::Event weekly(const char* id, const char* rule, const char* start, const char* calendar_id = "home") {
    calendar::Event event;
    event.id = id;
    event.calendar_id = calendar_id;
    event.title = "Standup";
    event.start = at(start);
    event.end = event.start + 1800;
    event.time_zone = "Europe/Stockholm";
    event.rule = rule;
    return event;
  }

  json ask(const std::string& service, const std::string& tool, const json& args = json::object()) {
    const auto id = ++last_id_;
    json params{{"id", id}, {"kind", "system.call"}, {"service", service}, {"tool", tool}, {"args", args}};
    auto answer = testsupport::ask_system_role(*standin_, params);
    EXPECT_FALSE(answer.is_null()) << tool;
    return answer;
  }
  json cal(const std::string& tool, const json& args = json::object()) { return ask("calendar", tool, args); }
  json rem(const std::string& tool, const json& args = json::object()) { return ask("reminders", tool, args); }
  static json answer(const json& whole) {
    EXPECT_TRUE(whole.contains("result") && whole["result"].contains("answer")) << whole.dump();
    return whole["result"].value("answer", json());
  }
  static json problem(const char* text) { return json{{"problem", text}}; }

  json events(const char* start, const char* end, json extra = json::object()) {
    extra["start"] = start;
    extra["end"] = end;
    return answer(cal("list_events", extra))["events"];
  }
  static std::vector<std::string> field(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key].get<std::string>());
    return out;
  }

  // What another program reads of an object: each component the calendar or list holds for the
  // UID, with folded lines joined.
  std::vector<std::string> read_elsewhere(const std::string& calendar, const std::string& uid, bool tasks = false) {
    std::vector<std::string> out;
    ESource* source = known(calendar);
    if (!source) return out;
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(
        source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error);
    g_object_unref(source);
    EXPECT_TRUE(client) << (error ? error->message : "");
    if (!client) return out;
    GSList* components = nullptr;
    if (e_cal_client_get_objects_for_uid_sync(E_CAL_CLIENT(client), uid.c_str(), &components, nullptr, &error)) {
      for (GSList* at = components; at; at = at->next) {
        gchar* text = i_cal_component_as_ical_string(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(at->data)));
        std::string line = text;
        g_free(text);
        for (auto fold = line.find("\r\n "); fold != std::string::npos; fold = line.find("\r\n ", fold))
          line.erase(fold, 3);
        out.push_back(std::move(line));
      }
      g_slist_free_full(components, g_object_unref);
    }
    g_clear_error(&error);
    g_object_unref(client);
    return out;
  }
  static bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\r\n") != std::string::npos;
  }

  GMainContext* context_ = nullptr;
  ESourceRegistry* registry_ = nullptr;
  stores::ChangeFeed feed_;
  std::vector<Seeded> seeded_;
  std::vector<SystemService> rows_;
  std::uint64_t last_id_ = 0;
  double now_ = at("2026-11-10T12:00:00+01:00");
};

TEST_F(CalendarRole, AFirstStoreGetsADefaultCalendarAndListThatNeverMeet) {
  ASSERT_TRUE(store().set_access("calendar", stores::Access::allowed));
  ASSERT_TRUE(store().set_access("reminders", stores::Access::allowed));
  serve();
  auto calendars = answer(cal("list_calendars"))["calendars"];
  ASSERT_EQ(calendars.size(), 1u);
  EXPECT_EQ(calendars[0]["title"], "Calendar");
  EXPECT_EQ(calendars[0]["writable"], true);
  auto lists = answer(rem("list_lists"))["lists"];
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["title"], "Reminders");
  EXPECT_NE(lists[0]["id"], calendars[0]["id"]);

  auto made = answer(cal(
      "create_event",
      {{"title", "Dentist"}, {"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-10T10:00:00+01:00"}}))["event"];
  EXPECT_EQ(made["calendar_id"], calendars[0]["id"]);
  EXPECT_EQ(made["time_zone"], "Europe/Stockholm");
  EXPECT_EQ(made["start"], "2026-11-10T09:00:00+01:00");
  EXPECT_EQ(made["repeats"], false);
  EXPECT_EQ(made["id"], made["series_id"]);
  // A list is not a calendar and a calendar is not a list.
  const auto list_id = lists[0]["id"].get<std::string>();
  const auto calendar_id = calendars[0]["id"].get<std::string>();
  EXPECT_EQ(cal("list_events", {{"start", "2026-11-10"}, {"end", "2026-11-11"}, {"calendars", {list_id}}}),
            problem(("There is no calendar \"" + list_id + "\".").c_str()));
  EXPECT_EQ(rem("list_reminders", {{"lists", {calendar_id}}}),
            problem(("There is no list \"" + calendar_id + "\".").c_str()));
  // A tool the row does not have is answered at once.
  EXPECT_EQ(cal("list_event"), problem("Calendar has no tool \"list_event\"."));
  EXPECT_EQ(rem("list_reminder"), problem("Reminders has no tool \"list_reminder\"."));
}

// As for Contacts: the access gate answers first, whatever the tool's name.
TEST_F(CalendarRole, TheAccessGateComesBeforeToolNames) {
  ASSERT_TRUE(store().set_access("calendar", stores::Access::denied));
  ASSERT_TRUE(store().set_access("reminders", stores::Access::denied));
  serve();
  const json denied = json::parse(R"({"result": {"denied": true}})");
  EXPECT_EQ(cal("list_event"), denied);
  EXPECT_EQ(rem("list_reminder"), denied);
  EXPECT_EQ(cal("list_calendars"), denied);
  ASSERT_TRUE(store().set_access("calendar", stores::Access::allowed));
  ASSERT_TRUE(store().set_access("reminders", stores::Access::allowed));
  EXPECT_EQ(cal("list_event"), problem("Calendar has no tool \"list_event\"."));
  EXPECT_EQ(rem("list_reminder"), problem("Reminders has no tool \"list_reminder\"."));
}

// Rules that repeat every minute or second: a short span years after the start lists every
// occurrence; a span that would hold more than a listing may is refused at once, with a reason.
TEST_F(CalendarRole, FrequentSeriesListTheirSpanOrSayItIsTooMuch) {
  seed();
  auto minutely = weekly("M", "FREQ=MINUTELY", "2020-01-01T00:00:00+01:00");
  minutely.end = minutely.start;
  seed_event(minutely);
  serve();
  const auto hour = events("2025-06-01T10:00:00+02:00", "2025-06-01T11:00:00+02:00");
  ASSERT_EQ(hour.size(), 60u);
  EXPECT_EQ(hour[0]["start"], "2025-06-01T10:00:00+02:00");
  EXPECT_EQ(hour[59]["id"], "M@" + std::to_string(static_cast<std::int64_t>(at("2025-06-01T10:59:00+02:00"))));

  for (int i = 0; i < 16; ++i) {
    auto secondly = weekly(("S" + std::to_string(i)).c_str(), "FREQ=SECONDLY", "2025-01-01T00:00:00+01:00");
    secondly.end = secondly.start;
    seed_event(secondly);
  }
  EXPECT_EQ(cal("list_events", {{"start", "2025-01-01"}, {"end", "2029-01-01"}}),
            problem("That span holds too many events to list; ask for a shorter one."));
}

// A series that starts at a fraction of a second names its occurrences by their rounded starts.
TEST_F(CalendarRole, OccurrenceIdsRoundTheSeriesOwnStarts) {
  seed();
  auto series = weekly("B", "FREQ=DAILY;COUNT=2", "1970-01-01T01:00:00+01:00");
  series.start = 12.5;
  series.end = 72.5;
  seed_event(series);
  serve();
  EXPECT_EQ(field(events("1970-01-01", "1970-01-03"), "id"), (std::vector<std::string>{"B@13", "B@86413"}));
}

TEST_F(CalendarRole, CreatesChangesAndDeletesSingleEvents) {
  seed();
  serve();
  // Days and no "all_day": an all-day event, stored to the last second of its last day.
  auto day = answer(cal("create_event", {{"title", "Trip"}, {"start", "2026-11-10"}, {"end", "2026-11-12"}}))["event"];
  EXPECT_EQ(day["all_day"], true);
  EXPECT_EQ(day["start"], "2026-11-10");
  EXPECT_EQ(day["end"], "2026-11-12");
  EXPECT_EQ(day["time_zone"], nullptr);
  EXPECT_EQ(day["calendar_id"], "home");
  auto stored = this->stored()->get("event", day["id"].get<std::string>()).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->end, at("2026-11-11T23:59:59+01:00"));

  auto meeting = answer(cal("create_event", {{"title", "Review"},
                                             {"start", "2026-11-10T09:00:00+01:00"},
                                             {"end", "2026-11-10T10:30:00+01:00"},
                                             {"url", "https://example.com/review"},
                                             {"notes", "Bring slides"}}))["event"];
  const std::string id = meeting["id"];
  // A new start keeps the length.
  auto moved = answer(cal("update_event", {{"id", id}, {"start", "2026-11-12T14:00:00+01:00"}}))["event"];
  EXPECT_EQ(moved["start"], "2026-11-12T14:00:00+01:00");
  EXPECT_EQ(moved["end"], "2026-11-12T15:30:00+01:00");
  EXPECT_EQ(moved["notes"], "Bring slides");

  // A failed edit leaves nothing behind, not even the changes made before the bad field.
  EXPECT_EQ(cal("update_event", {{"id", id}, {"title", "Renamed"}, {"time_zone", "Mars/Olympus"}}),
            problem("\"Mars/Olympus\" is not a time zone."));
  EXPECT_EQ(cal("update_event", {{"id", id}, {"title", "Renamed"}, {"url", "not a link"}}),
            problem("\"not a link\" is not a web address."));
  EXPECT_EQ(cal("update_event", {{"id", id}, {"calendar_id", "holidays"}}),
            problem("The calendar \"Holidays\" doesn't allow changes."));
  EXPECT_EQ(cal("update_event", {{"id", id}, {"calendar_id", "nowhere"}}),
            problem("There is no calendar \"nowhere\"."));
  auto listed = events("2026-11-12", "2026-11-13");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], moved);

  auto floating = answer(cal("update_event", {{"id", id}, {"time_zone", nullptr}, {"url", nullptr}}))["event"];
  EXPECT_EQ(floating["time_zone"], nullptr);
  EXPECT_EQ(floating["url"], nullptr);
  auto elsewhere = answer(cal("update_event", {{"id", id}, {"time_zone", "America/New_York"}}))["event"];
  EXPECT_EQ(elsewhere["start"], "2026-11-12T08:00:00-05:00");

  EXPECT_EQ(answer(cal("delete_event", {{"id", id}})), json::parse(R"({"deleted": true})"));
  const std::pair<json, const char*> problems[] = {
      {cal("delete_event", {{"id", id}}), "That event is no longer in the calendar."},
      {cal("update_event", {{"id", 5}}), "id is required."},
      {cal("update_event", {{"id", day["id"]}, {"span", "all"}}), "span is \"this\" or \"future\", not \"all\"."},
      {cal("create_event", {{"title", nullptr}, {"start", "2026-11-10"}, {"end", "2026-11-11"}}),
       "title, start and end are required."},
      {cal("create_event",
           {{"title", "x"}, {"start", "2026-11-10"}, {"end", "2026-11-11"}, {"calendar_id", "holidays"}}),
       "The calendar \"Holidays\" doesn't allow changes."},
      {cal("list_events", {{"end", "2026-11-11"}}), "start is required."},
      {cal("list_events", {{"start", 5}, {"end", "2026-11-11"}}), "start is required."},
      {cal("list_events", {{"start", "2026-11-10"}}), "end is required."},
      {cal("list_events", {{"start", "tomorrow"}, {"end", "2026-11-11"}}),
       "\"tomorrow\" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, such as 2026-11-10."},
  };
  for (const auto& [got, text] : problems) EXPECT_EQ(got, problem(text));
  // Only texts name calendars; an empty list of them finds nothing.
  EXPECT_EQ(events("2026-11-01", "2026-12-01", {{"calendars", json::array({5, "home"})}}).size(), 1u);
  EXPECT_EQ(events("2026-11-01", "2026-12-01", {{"calendars", json::array({5})}}).size(), 0u);
  EXPECT_EQ(events("2026-11-01", "2026-12-01", {{"calendars", nullptr}}).size(), 1u);
}

TEST_F(CalendarRole, RepeatingEventsChangeOneOccurrenceOrTheFuture) {
  seed();
  seed_event(weekly("S", "FREQ=WEEKLY;COUNT=10", "2026-03-16T09:00:00+01:00"));
  serve();
  auto all = events("2026-03-01", "2026-06-01");
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0]["id"], "S@" + std::to_string(static_cast<long long>(at("2026-03-16T09:00:00+01:00"))));
  EXPECT_EQ(all[2]["start"], "2026-03-30T09:00:00+02:00");  // past the spring change, still 09:00
  for (const auto& one : all) EXPECT_EQ(one["series_id"], "S");

  // "this": one occurrence changes, the others keep theirs.
  auto third = answer(cal("update_event", {{"id", all[2]["id"]}, {"title", "Planning"}}))["event"];
  EXPECT_EQ(third["title"], "Planning");
  EXPECT_EQ(third["id"], all[2]["id"]);
  EXPECT_EQ(third["repeats"], true);
  auto after_one = events("2026-03-01", "2026-06-01");
  ASSERT_EQ(after_one.size(), 10u);
  EXPECT_EQ(field(after_one, "title"),
            (std::vector<std::string>{"Standup", "Standup", "Planning", "Standup", "Standup", "Standup", "Standup",
                                      "Standup", "Standup", "Standup"}));
  // The changed occurrence is found again by its id.
  EXPECT_EQ(answer(cal("update_event", {{"id", all[2]["id"]}, {"location", "Room 2"}}))["event"]["location"], "Room 2");

  // "future" from the 4th: the first three stay in S, the other seven become a new series.
  auto later = answer(cal("update_event", {{"id", all[3]["id"]}, {"span", "future"}, {"title", "Sync"}}))["event"];
  const std::string new_series = later["series_id"];
  EXPECT_NE(new_series, "S");
  EXPECT_EQ(later["id"], new_series + "@" + std::to_string(static_cast<long long>(at("2026-04-06T09:00:00+02:00"))));
  auto split = events("2026-03-01", "2026-06-01");
  ASSERT_EQ(split.size(), 10u);
  const auto series_ids = field(split, "series_id");
  const std::multiset<std::string> series(series_ids.begin(), series_ids.end());
  EXPECT_EQ(series.count("S"), 3u);
  EXPECT_EQ(series.count(new_series), 7u);
  EXPECT_EQ(field(split, "title")[9], "Sync");
  EXPECT_EQ(stored()->get("event", "S").value()->body["rule"], "FREQ=WEEKLY;COUNT=3");

  // Deleting one occurrence, then the whole of the new series from its first occurrence.
  EXPECT_EQ(answer(cal("delete_event", {{"id", split[0]["id"]}})), json::parse(R"({"deleted": true})"));
  EXPECT_EQ(cal("delete_event", {{"id", split[0]["id"]}}), problem("That event is no longer in the calendar."));
  EXPECT_EQ(answer(cal("delete_event", {{"id", later["id"]}, {"span", "future"}})),
            json::parse(R"({"deleted": true})"));
  EXPECT_EQ(field(events("2026-03-01", "2026-06-01"), "title"), (std::vector<std::string>{"Standup", "Planning"}));
  // An occurrence id whose start is not an occurrence any more.
  EXPECT_EQ(cal("update_event", {{"id", "S@" + std::to_string(static_cast<long long>(at("2026-03-23T09:00:05+01:00")))},
                                 {"title", "x"}}),
            problem("That event is no longer in the calendar."));
  EXPECT_EQ(cal("update_event", {{"id", "S@" + std::to_string(static_cast<long long>(at("2026-03-23T09:00:00+01:00")))},
                                 {"title", "Found"}})["result"]["answer"]["event"]["title"],
            "Found");
}

TEST_F(CalendarRole, SeriesWithoutEndAndReadOnlyCalendars) {
  seed();
  seed_event(weekly("D", "FREQ=DAILY", "2020-01-01T08:00:00+01:00"));
  seed_event(weekly("H", "FREQ=WEEKLY", "2026-11-02T10:00:00+01:00", "holidays"));
  serve();
  auto november = events("2026-11-01", "2026-12-01");
  std::size_t daily = 0;
  for (const auto& one : november) daily += one["series_id"] == "D";
  EXPECT_EQ(daily, 30u);
  EXPECT_EQ(november[0]["start"], "2026-11-01T08:00:00+01:00");
  EXPECT_EQ(events("2026-11-01", "2026-12-01", {{"calendars", {"holidays"}}}).size(), 5u);
  // The refusal comes before the edit is read.
  EXPECT_EQ(cal("update_event", {{"id", events("2026-11-02", "2026-11-03", {{"calendars", {"holidays"}}})[0]["id"]},
                                 {"all_day", "yes"}}),
            problem("The calendar \"Holidays\" doesn't allow changes."));
  // "future" from the first occurrence is the whole series, moved with its start.
  auto first = events("2020-01-01", "2020-01-02")[0];
  auto whole = answer(
      cal("update_event", {{"id", first["id"]}, {"span", "future"}, {"start", "2020-01-01T07:30:00+01:00"}}))["event"];
  EXPECT_EQ(whole["series_id"], "D");
  EXPECT_EQ(whole["end"], "2020-01-01T08:00:00+01:00");
  EXPECT_EQ(events("2026-11-05", "2026-11-06")[0]["start"], "2026-11-05T07:30:00+01:00");
  // A listing covers at most four years of its span.
  auto decade = events("2026-01-01", "2036-01-01", {{"calendars", {"holidays"}}});
  EXPECT_EQ(decade.size(), 166u);
  EXPECT_LT(decade.back()["start"].get<std::string>(), "2030-01-01");
}

TEST_F(CalendarRole, RemindersListChangeAndComplete) {
  seed();
  // In a list that doesn't allow changes, so there from the start.
  seed_reminder(reminders::Reminder{"locked", "shared", "Shared task", std::nullopt, std::nullopt, std::nullopt, false,
                                    std::nullopt, 2, reminders::rules::Repeats{1, 2}, 3});
  serve();
  // Lists, like calendars, come in the order they were made.
  EXPECT_EQ(field(answer(rem("list_lists"))["lists"], "id"), (std::vector<std::string>{"todo", "shared"}));
  EXPECT_EQ(field(answer(cal("list_calendars"))["calendars"], "id"), (std::vector<std::string>{"home", "holidays"}));
  auto made = answer(
      rem("create_reminder",
          {{"title", "Call the bank"}, {"due", "2026-11-10T09:00:30+01:00"}, {"priority", "medium"}}))["reminder"];
  EXPECT_EQ(made["list_id"], "todo");
  EXPECT_EQ(made["due"], "2026-11-10T09:00:00+01:00");
  EXPECT_EQ(made["all_day"], false);
  EXPECT_EQ(made["priority"], "medium");
  EXPECT_EQ(made["done"], false);
  EXPECT_EQ(made["done_at"], nullptr);
  const std::string id = made["id"];
  auto day =
      answer(rem("create_reminder", {{"title", "Pay rent"}, {"due", "2026-11-10"}, {"list_id", "todo"}}))["reminder"];
  EXPECT_EQ(day["due"], "2026-11-10");
  EXPECT_EQ(day["all_day"], true);

  auto done = answer(rem("update_reminder", {{"id", id}, {"done", true}}))["reminder"];
  EXPECT_EQ(done["done_at"], "2026-11-10T12:00:00+01:00");
  now_ = at("2026-11-11T08:00:00+01:00");
  EXPECT_EQ(answer(rem("update_reminder", {{"id", id}, {"done", true}}))["reminder"]["done_at"],
            "2026-11-10T12:00:00+01:00");
  EXPECT_EQ(field(answer(rem("list_reminders"))["reminders"], "title"),
            (std::vector<std::string>{"Shared task", "Pay rent"}));
  EXPECT_EQ(field(answer(rem("list_reminders", {{"done_since", "2026-11-10"}}))["reminders"], "title"),
            (std::vector<std::string>{"Shared task", "Pay rent", "Call the bank"}));
  EXPECT_EQ(field(answer(rem("list_reminders", {{"done_since", "2026-11-11"}}))["reminders"], "title"),
            (std::vector<std::string>{"Shared task", "Pay rent"}));
  EXPECT_EQ(field(answer(rem("list_reminders", {{"done_since", 5}}))["reminders"], "title"),
            (std::vector<std::string>{"Shared task", "Pay rent"}));
  auto reopened = answer(
      rem("update_reminder", {{"id", id}, {"done", false}, {"priority", nullptr}, {"due", nullptr}}))["reminder"];
  EXPECT_EQ(reopened["done_at"], nullptr);
  EXPECT_EQ(reopened["priority"], nullptr);
  EXPECT_EQ(reopened["due"], nullptr);

  // A failed edit leaves the reminder as it was.
  EXPECT_EQ(rem("update_reminder", {{"id", id}, {"title", "Renamed"}, {"url", "a b"}}),
            problem("\"a b\" is not a web address."));
  EXPECT_EQ(rem("update_reminder", {{"id", id}, {"title", "Renamed"}, {"list_id", "shared"}}),
            problem("The list \"Shared\" doesn't allow changes."));
  EXPECT_EQ(answer(rem("get_reminder", {{"id", id}}))["reminder"]["title"], "Call the bank");

  // Ids of the other kind are not reminders, nor events.
  const auto event_id = answer(cal("create_event", {{"title", "Lunch"},
                                                    {"start", "2026-11-10T12:00:00+01:00"},
                                                    {"end", "2026-11-10T13:00:00+01:00"}}))["event"]["id"];
  EXPECT_EQ(rem("get_reminder", {{"id", event_id}}), problem("That reminder is no longer in Reminders."));
  EXPECT_EQ(cal("update_event", {{"id", id}, {"title", "x"}}), problem("That event is no longer in the calendar."));
  EXPECT_EQ(cal("delete_event", {{"id", id}}), problem("That event is no longer in the calendar."));

  EXPECT_EQ(rem("delete_reminder", {{"id", "locked"}}), problem("The list \"Shared\" doesn't allow changes."));
  EXPECT_EQ(rem("update_reminder", {{"id", "locked"}, {"priority", "urgent"}}),
            problem("The list \"Shared\" doesn't allow changes."));
  auto shared = answer(rem("list_reminders", {{"lists", json::array({1, "shared"})}}))["reminders"];
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]["priority"], "high");
  EXPECT_EQ(shared[0]["repeats"], json::parse(R"({"every": "week", "interval": 2})"));

  EXPECT_EQ(answer(rem("delete_reminder", {{"id", id}})), json::parse(R"({"deleted": true})"));
  const std::pair<json, const char*> problems[] = {
      {rem("delete_reminder", {{"id", id}}), "That reminder is no longer in Reminders."},
      {rem("get_reminder"), "id is required."},
      {rem("create_reminder", {{"notes", "x"}}), "title is required."},
      {rem("create_reminder", {{"title", "x"}, {"priority", "High"}}), "priority is high, medium, low or null."},
      {rem("create_reminder", {{"title", "x"}, {"list_id", "nowhere"}}), "There is no list \"nowhere\"."},
      {rem("list_reminders", {{"lists", {"nowhere"}}}), "There is no list \"nowhere\"."},
      {rem("list_reminders", {{"done_since", "soon"}}),
       "\"soon\" is not a time with its offset, such as 2026-11-10T09:00:00+01:00, or a date, such as 2026-11-10."},
  };
  for (const auto& [got, text] : problems) EXPECT_EQ(got, problem(text));
}

}  // namespace

namespace {

// Calendars and lists written by another program, none of them the default.
TEST_F(CalendarRole, WithoutADefaultANewItemNeedsItsCalendarOrList) {
  auto s = store();
  ASSERT_TRUE(s.set_access("calendar", stores::Access::allowed));
  ASSERT_TRUE(s.set_access("reminders", stores::Access::allowed));
  seeded_ = {{"work", "Work", "Office", std::nullopt, true, false, false, {}},
             {"errands", "Errands", "Office", std::nullopt, true, false, true, {}}};
  serve();
  const json event{{"title", "Lunch"}, {"start", "2026-11-10T12:00:00+01:00"}, {"end", "2026-11-10T13:00:00+01:00"}};
  EXPECT_EQ(cal("create_event", event), problem("Calendar has no default calendar; pass calendar_id."));
  EXPECT_EQ(rem("create_reminder", {{"title", "Milk"}}), problem("Reminders has no default list; pass list_id."));
  auto placed = event;
  placed["calendar_id"] = "work";
  EXPECT_EQ(answer(cal("create_event", placed))["event"]["calendar_id"], "work");
  EXPECT_EQ(answer(rem("create_reminder", {{"title", "Milk"}, {"list_id", "errands"}}))["reminder"]["list_id"],
            "errands");
  // Nothing was added beside them.
  EXPECT_EQ(answer(cal("list_calendars"))["calendars"].size(), 1u);
  EXPECT_EQ(answer(rem("list_lists"))["lists"].size(), 1u);
}

}  // namespace

namespace {

// An access check reads the record itself and opens nothing: it does not wait behind a tool that is
// waiting on the person's answer, and nothing of the calendars is read before the person allowed it.
TEST_F(CalendarRole, AnAccessCheckDoesNotWaitBehindAQuestionToThePerson) {
  seeded_ = {{"home", "Home", "Local", "#2d7ff9", true, true, false, {}},
             {"todo", "To do", "Local", "#ff9500", true, true, true, {}}};
  std::promise<void> answer;
  auto heard = answer.get_future().share();
  std::atomic<int> asking{0};
  const auto waiting = [&](const stores::StoredService&) -> std::optional<bool> {
    ++asking;
    heard.wait();
    return true;
  };
  serve(waiting);

  const auto access = [&](const char* service) {
    const json params{{"id", ++last_id_}, {"kind", "system.access"}, {"service", service}};
    return testsupport::ask_system_role(*standin_, params);
  };
  const auto wait = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
  };
  for (const char* service : {"calendar", "reminders"})
    EXPECT_EQ(access(service), json::parse(R"({"result": "not_asked"})")) << service;

  const json calls[] = {{{"id", 100},
                         {"kind", "system.call"},
                         {"service", "calendar"},
                         {"tool", "list_calendars"},
                         {"args", json::object()}},
                        {{"id", 101},
                         {"kind", "system.call"},
                         {"service", "reminders"},
                         {"tool", "list_lists"},
                         {"args", json::object()}}};
  for (const auto& call : calls) {
    auto sent =
        standin_->control({{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", call}}}});
    ASSERT_TRUE(sent && (*sent)["sent"] == 1);
  }
  ASSERT_TRUE(wait([&] { return asking.load() == 2; }));
  for (const char* service : {"calendar", "reminders"})
    EXPECT_EQ(access(service), json::parse(R"({"result": "not_asked"})")) << service;
  // Asked, not answered: nothing is opened yet.
  EXPECT_FALSE(calendar::data_server_opened());
  EXPECT_FALSE(reminders::data_server_opened());
  answer.set_value();
  for (int id : {100, 101}) EXPECT_TRUE(answered(id)) << id;
  for (const char* service : {"calendar", "reminders"})
    EXPECT_EQ(access(service), json::parse(R"({"result": "allowed"})")) << service;
}

// On a computer without the data server, the tools and the access check say what is missing, and
// never that access was refused.
TEST(CalendarRoleWithoutDataServer, ToolsAndTheAccessCheckSayTheDataServerIsMissing) {
  const char* asked = std::getenv("TOVRA_EDS");
  if (!asked || std::string_view(asked) != "absent")
    GTEST_SKIP() << "runs on a bus without the data server (the absent: tests)";
  const auto home = testsupport::make_temp_home();
  ASSERT_TRUE(stores::use_folder(home));
  calendar::Options calendar_options;
  calendar_options.ask = [](const stores::StoredService&) { return true; };
  reminders::Options reminders_options;
  reminders_options.ask = [](const stores::StoredService&) { return true; };
  const SystemService rows[] = {calendar::row(std::move(calendar_options)),
                                reminders::row(std::move(reminders_options))};
  struct Ask {
    std::size_t row;
    const char* tool;
    const char* args;
  };
  const Ask asks[] = {{0, "list_calendars", "{}"},
                      {0, "list_events", R"({"start": "2026-11-10", "end": "2026-11-11"})"},
                      {0, "no_such_tool", "{}"},
                      {1, "list_lists", "{}"},
                      {1, "create_reminder", R"({"title": "Milk"})"}};
  const std::string missing[] = {eds::missing_text("Calendar"), eds::missing_text("Reminders")};
  for (std::size_t row = 0; row < 2; ++row) {
    auto access = rows[row].access();
    ASSERT_FALSE(access.has_value()) << row;
    EXPECT_EQ(access.error(), missing[row]);
  }
  for (const auto& ask : asks) {
    auto out = rows[ask.row].call(ask.tool, json::parse(ask.args));
    ASSERT_FALSE(out.has_value()) << ask.tool;
    EXPECT_EQ(out.error(), Failure::problem(missing[ask.row])) << ask.tool;
  }
  std::filesystem::remove_all(home);
}

}  // namespace

namespace {

// "this" and "future" start from the series as another program wrote it: the changed occurrence
// and the new series keep its alarm, class, categories, organizer and own properties.
TEST_F(CalendarRole, OccurrencesAndNewSeriesKeepWhatOtherProgramsWrote) {
  seed();
  seeded("home").components.push_back(testsupport::daily_meeting);
  serve();
  // Ten days from the 9th, the 12th taken out.
  const auto all = events("2026-11-09", "2026-11-20");
  ASSERT_EQ(all.size(), 9u);
  const auto& kept = testsupport::meeting_lines_kept;

  auto moved =
      answer(cal("update_event",
                 {{"id", all[2]["id"]}, {"title", "Standup, later"}, {"start", "2026-11-11T10:00:00+01:00"}}))["event"];
  EXPECT_EQ(moved["series_id"], "daily");
  EXPECT_EQ(moved["start"], "2026-11-11T10:00:00+01:00");
  EXPECT_EQ(moved["end"], "2026-11-11T10:30:00+01:00");
  std::optional<std::string> occurrence;
  for (const auto& text : read_elsewhere("home", "daily"))
    if (text.find("RECURRENCE-ID") != std::string::npos) occurrence = text;
  ASSERT_TRUE(occurrence);
  for (const char* line : kept) EXPECT_TRUE(has_line(*occurrence, line)) << line << "\n" << *occurrence;
  for (const char* gone : {"RRULE", "RDATE", "EXDATE"})
    EXPECT_EQ(occurrence->find(gone), std::string::npos) << *occurrence;

  auto later = answer(cal("update_event", {{"id", all[5]["id"]}, {"span", "future"}, {"title", "Sync"}}))["event"];
  const std::string split = later["series_id"];
  ASSERT_NE(split, "daily");
  const auto texts = read_elsewhere("home", split);
  ASSERT_EQ(texts.size(), 1u);
  for (const char* line : kept) EXPECT_TRUE(has_line(texts[0], line)) << line << "\n" << texts[0];
  EXPECT_TRUE(has_line(texts[0], "SUMMARY:Sync")) << texts[0];
  // The extra date after the cut is one of the later occurrences: it goes with them.
  EXPECT_TRUE(has_line(texts[0], "RDATE;TZID=Europe/Berlin:20261125T090000")) << texts[0];
  // The series it came from keeps the rest, and the listing says what the data server holds.
  for (const auto& text : read_elsewhere("home", "daily")) {
    for (const char* line : kept) EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("RDATE"), std::string::npos) << text;
  }
  EXPECT_EQ(field(events("2026-11-09", "2026-11-26"), "title"),
            (std::vector<std::string>{"Standup", "Standup", "Standup, later", "Standup", "Standup", "Sync", "Sync",
                                      "Sync", "Sync", "Sync"}));
}

// All-day events last whole days, in the answer, the listing and the data server alike; an end
// before its start is refused and nothing is saved.
TEST_F(CalendarRole, AllDayEventsKeepTheirLastDayAndEndsComeAfterStarts) {
  seed();
  serve();
  struct Case {
    const char* what;
    json args;
    const char* start;
    const char* end;
    const char* dtend;
  };
  const Case cases[] = {
      {"times on one day",
       {{"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-10T10:00:00+01:00"}},
       "2026-11-10",
       "2026-11-11",
       "DTEND;VALUE=DATE:20261111"},
      {"times over two days",
       {{"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-11T10:00:00+01:00"}},
       "2026-11-10",
       "2026-11-12",
       "DTEND;VALUE=DATE:20261112"},
      {"an end at midnight",
       {{"start", "2026-11-10T22:00:00+01:00"}, {"end", "2026-11-11T00:00:00+01:00"}},
       "2026-11-10",
       "2026-11-11",
       "DTEND;VALUE=DATE:20261111"},
      {"days",
       {{"start", "2026-11-10"}, {"end", "2026-11-13"}},
       "2026-11-10",
       "2026-11-13",
       "DTEND;VALUE=DATE:20261113"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json args = c.args;
    args["title"] = c.what;
    args["all_day"] = true;
    auto made = answer(cal("create_event", args))["event"];
    EXPECT_EQ(made["start"], c.start);
    EXPECT_EQ(made["end"], c.end);
    const std::string id = made["id"];
    const auto listed = events(c.start, c.end);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], made);
    const auto texts = read_elsewhere("home", id);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has_line(texts[0], std::string("DTSTART;VALUE=DATE:") + "20261110")) << texts[0];
    EXPECT_TRUE(has_line(texts[0], c.dtend)) << texts[0];
    ASSERT_EQ(answer(cal("delete_event", {{"id", id}})), json::parse(R"({"deleted": true})"));
  }
  // A timed event made all-day keeps its day.
  auto timed = answer(
      cal("create_event",
          {{"title", "Late"}, {"start", "2026-11-10T22:00:00+01:00"}, {"end", "2026-11-10T23:00:00+01:00"}}))["event"];
  auto whole = answer(cal("update_event", {{"id", timed["id"]}, {"all_day", true}}))["event"];
  EXPECT_EQ(whole["start"], "2026-11-10");
  EXPECT_EQ(whole["end"], "2026-11-11");
  EXPECT_TRUE(has_line(read_elsewhere("home", timed["id"])[0], "DTEND;VALUE=DATE:20261111"));

  const std::pair<json, const char*> refused[] = {
      {{{"title", "Backwards"}, {"start", "2026-11-10T15:00:00+01:00"}, {"end", "2026-11-10T14:00:00+01:00"}},
       "a timed event"},
      {{{"title", "No days"}, {"start", "2026-11-10"}, {"end", "2026-11-10"}}, "days ending on the first"},
      {{{"title", "Backwards"}, {"start", "2026-11-10"}, {"end", "2026-11-09"}, {"all_day", true}}, "days backwards"},
  };
  for (const auto& [args, what] : refused)
    EXPECT_EQ(cal("create_event", args), problem("end must not be before start.")) << what;
  EXPECT_EQ(cal("update_event", {{"id", timed["id"]}, {"all_day", false}, {"end", "2026-11-09T10:00:00+01:00"}}),
            problem("end must not be before start."));
  // Only the one event, unchanged.
  const auto left = events("2026-11-01", "2026-12-01");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], whole);
  // A zero-length timed event is no problem.
  EXPECT_EQ(answer(cal("create_event", {{"title", "Moment"},
                                        {"start", "2026-11-12T09:00:00+01:00"},
                                        {"end", "2026-11-12T09:00:00+01:00"}}))["event"]["end"],
            "2026-11-12T09:00:00+01:00");
}

// A clock time that comes twice, the night the clocks go back, is the instant it was given: in
// the answer, the listing and for other programs.
TEST_F(CalendarRole, TimesInTheRepeatedHourAreTheInstantsGiven) {
  seed();
  serve();
  struct Case {
    const char* zone;
    const char* start;
    const char* end;
    const char* dtend;
  };
  const Case cases[] = {
      {"America/New_York", "2026-11-01T01:30:00-04:00", "2026-11-01T01:30:00-05:00",
       "DTEND;X-TOVRA-TZID=America/New_York:20261101T063000Z"},
      {"America/New_York", "2026-11-01T01:30:00-05:00", "2026-11-01T02:30:00-05:00",
       "DTEND;TZID=America/New_York:20261101T023000"},
      {"Australia/Lord_Howe", "2026-04-05T01:45:00+10:30", "2026-04-05T02:15:00+10:30",
       "DTEND;TZID=Australia/Lord_Howe:20260405T021500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.start);
    auto made = answer(
        cal("create_event", {{"title", "Fold"}, {"time_zone", c.zone}, {"start", c.start}, {"end", c.end}}))["event"];
    EXPECT_EQ(made["start"], c.start);
    EXPECT_EQ(made["end"], c.end);
    EXPECT_EQ(made["time_zone"], c.zone);
    const auto listed = events(c.start, c.end);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], made);
    const auto texts = read_elsewhere("home", made["id"]);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(has_line(texts[0], c.dtend)) << texts[0];
    ASSERT_EQ(answer(cal("delete_event", {{"id", made["id"]}})), json::parse(R"({"deleted": true})"));
  }
}

// Titles, locations and notes are used as they come, blanks and zero-length texts too, and read
// back so from the data server.
TEST_F(CalendarRole, TextsAreKeptAsGiven) {
  seed();
  serve();
  auto made = answer(cal("create_event", {{"title", "  C padded\t"},
                                          {"location", ""},
                                          {"notes", "  two\nlines  "},
                                          {"start", "2026-11-10T09:00:00+01:00"},
                                          {"end", "2026-11-10T10:00:00+01:00"}}))["event"];
  EXPECT_EQ(made["title"], "  C padded\t");
  EXPECT_EQ(made["location"], "");
  EXPECT_EQ(made["notes"], "  two\nlines  ");
  EXPECT_EQ(events("2026-11-10", "2026-11-11")[0], made);
  auto record = stored()->get("event", made["id"].get<std::string>()).value();
  ASSERT_TRUE(record);
  EXPECT_EQ(calendar::rules::event_json(calendar::event_record(calendar::event_of(*record))), made);
  // Other programs read what libical keeps.
  EXPECT_TRUE(has_line(read_elsewhere("home", made["id"])[0], "SUMMARY:C padded"))
      << read_elsewhere("home", made["id"])[0];
  auto blank = answer(cal("update_event", {{"id", made["id"]}, {"location", "   "}, {"notes", ""}}))["event"];
  EXPECT_EQ(blank["location"], "   ");
  EXPECT_EQ(blank["notes"], "");
  EXPECT_EQ(events("2026-11-10", "2026-11-11")[0], blank);

  auto milk = answer(rem("create_reminder", {{"title", " Milk "}, {"notes", ""}}))["reminder"];
  EXPECT_EQ(milk["title"], " Milk ");
  EXPECT_EQ(milk["notes"], "");
  EXPECT_EQ(answer(rem("list_reminders"))["reminders"][0], milk);
  auto task = stored(true)->get("reminder", milk["id"].get<std::string>()).value();
  ASSERT_TRUE(task);
  EXPECT_EQ(reminders::rules::reminder_json(reminders::reminder_record(reminders::reminder_of(*task))), milk);
}

// Colours as other programs write them are told in one form, #rrggbb in lower case.
TEST_F(CalendarRole, ColoursAreLowerCaseHex) {
  auto s = store();
  ASSERT_TRUE(s.set_access("calendar", stores::Access::allowed));
  ASSERT_TRUE(s.set_access("reminders", stores::Access::allowed));
  seeded_ = {{"home", "Home", "Local", "#FFAA00", true, true, false, {}},
             {"work", "Work", "Local", "rgb(28,113,216)", true, false, false, {}},
             {"todo", "To do", "Local", "#FA0", true, true, true, {}}};
  serve();
  const auto calendars = answer(cal("list_calendars"))["calendars"];
  EXPECT_EQ(field(calendars, "color"), (std::vector<std::string>{"#ffaa00", "#1c71d8"}));
  EXPECT_EQ(answer(rem("list_lists"))["lists"][0]["color"], "#ffaa00");
}

// A rule libical will not walk (weeks of the year in a rule that is not yearly) repeats nothing: the
// event is its first occurrence, as the desktop's calendar lists it, and listings that meet it are
// answered.
TEST_F(CalendarRole, RulesThatCannotBeWorkedOutLeaveTheFirstOccurrence) {
  seed();
  seed_event(weekly("W", "FREQ=HOURLY;BYWEEKNO=20", "2026-01-01T09:00:00+01:00"));
  serve();
  EXPECT_EQ(field(events("2026-01-01", "2026-06-01"), "start"),
            (std::vector<std::string>{"2026-01-01T09:00:00+01:00"}));
  EXPECT_TRUE(events("2026-05-01", "2026-06-01").empty());
}

}  // namespace

namespace {

// What another program needs of an edit: SEQUENCE raised by a change of time or rule and kept by
// any other change (RFC 5545, on which invitations and CalDAV peers rely), and a reminder's due
// time as an instant with its zone, read back as it was given.
TEST_F(CalendarRole, EditsRaiseTheSequenceOnlyForTimesAndRulesAndDueTimesCarryTheirZone) {
  seed();
  seed_event(weekly("S", "FREQ=WEEKLY;COUNT=10", "2026-11-02T09:00:00+01:00"));
  seeded("home").components.push_back(testsupport::daily_meeting);
  serve();
  const auto sequence_of = [](const std::string& text) -> int {
    const auto at = text.find("\nSEQUENCE:");
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + 10));
  };
  const auto series_text = [&](const std::string& calendar, const std::string& uid) {
    for (const auto& text : read_elsewhere(calendar, uid))
      if (text.find("RECURRENCE-ID") == std::string::npos) return text;
    return std::string();
  };
  auto made = answer(cal(
      "create_event",
      {{"title", "Review"}, {"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-10T10:00:00+01:00"}}))["event"];
  const std::string id = made["id"];
  EXPECT_EQ(sequence_of(series_text("home", id)), 0);
  struct Step {
    const char* what;
    json edit;
    int sequence;
  };
  const Step steps[] = {
      {"a new title", {{"title", "Review, again"}}, 0},
      {"notes and a place", {{"notes", "Slides"}, {"location", "Room 2"}}, 0},
      {"a new start", {{"start", "2026-11-10T10:00:00+01:00"}}, 1},
      {"a new end", {{"end", "2026-11-10T12:00:00+01:00"}}, 2},
      {"another zone", {{"time_zone", "America/New_York"}}, 3},
      {"all day", {{"all_day", true}}, 4},
      {"a new title again", {{"title", "Review, third"}}, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    json args = step.edit;
    args["id"] = id;
    ASSERT_TRUE(answer(cal("update_event", args)).contains("event"));
    EXPECT_EQ(sequence_of(series_text("home", id)), step.sequence) << series_text("home", id);
  }
  // A series' rule ends where a "future" change splits it; taking one occurrence out is a change of
  // its dates too.
  const auto all =
      answer(cal("list_events", {{"start", "2026-11-01"}, {"end", "2027-02-01"}, {"calendars", {"home"}}}))["events"];
  std::vector<json> standups, daily;
  for (const auto& event : all) {
    if (event["series_id"] == "S") standups.push_back(event);
    if (event["series_id"] == "daily") daily.push_back(event);
  }
  ASSERT_EQ(standups.size(), 10u);
  ASSERT_EQ(daily.size(), 10u);  // ten days, one taken out, and an extra date
  // Another program's series at its SEQUENCE 2: an occurrence changed apart keeps it, unless its
  // time changed.
  const auto override_of = [&](const std::string& start) {
    for (const auto& text : read_elsewhere("home", "daily"))
      if (text.find("RECURRENCE-ID") != std::string::npos && text.find(start) != std::string::npos) return text;
    return std::string();
  };
  ASSERT_TRUE(answer(cal("update_event", {{"id", daily[1]["id"]}, {"title", "Standup, renamed"}})).contains("event"));
  EXPECT_EQ(sequence_of(override_of("20261110T090000")), 2) << override_of("20261110T090000");
  ASSERT_TRUE(
      answer(cal("update_event", {{"id", daily[2]["id"]}, {"start", "2026-11-11T11:00:00+01:00"}})).contains("event"));
  EXPECT_EQ(sequence_of(override_of("20261111T090000")), 3) << override_of("20261111T090000");
  EXPECT_EQ(sequence_of(series_text("home", "daily")), 2) << series_text("home", "daily");
  ASSERT_TRUE(answer(cal("update_event", {{"id", standups[1]["id"]}, {"title", "Later"}})).contains("event"));
  EXPECT_EQ(sequence_of(series_text("home", "S")), 0) << series_text("home", "S");
  ASSERT_EQ(answer(cal("delete_event", {{"id", standups[3]["id"]}})), json::parse(R"({"deleted": true})"));
  EXPECT_EQ(sequence_of(series_text("home", "S")), 1) << series_text("home", "S");
  ASSERT_TRUE(answer(cal("update_event", {{"id", standups[6]["id"]}, {"span", "future"}, {"title", "Sync"}}))
                  .contains("event"));
  EXPECT_EQ(sequence_of(series_text("home", "S")), 2) << series_text("home", "S");

  // A due time is written as its instant with the zone it was meant in, and read back the same.
  auto due = answer(rem("create_reminder", {{"title", "Post"}, {"due", "2026-12-17T17:00:00+01:00"}}))["reminder"];
  EXPECT_EQ(due["due"], "2026-12-17T17:00:00+01:00");
  const std::string reminder = due["id"];
  const auto task = read_elsewhere("todo", reminder, true);
  ASSERT_EQ(task.size(), 1u);
  EXPECT_TRUE(has_line(task[0], "DUE;TZID=Europe/Stockholm:20261217T170000")) << task[0];
  EXPECT_EQ(answer(rem("get_reminder", {{"id", reminder}}))["reminder"], due);
  EXPECT_EQ(answer(rem("list_reminders"))["reminders"][0]["due"], "2026-12-17T17:00:00+01:00");
  ASSERT_TRUE(answer(rem("update_reminder", {{"id", reminder}, {"title", "Post the cards"}})).contains("reminder"));
  EXPECT_EQ(sequence_of(read_elsewhere("todo", reminder, true)[0]), 0);
  auto day = answer(rem("update_reminder", {{"id", reminder}, {"due", "2026-12-18"}}))["reminder"];
  EXPECT_EQ(day["due"], "2026-12-18");
  EXPECT_TRUE(has_line(read_elsewhere("todo", reminder, true)[0], "DUE;VALUE=DATE:20261218"));
  EXPECT_EQ(sequence_of(read_elsewhere("todo", reminder, true)[0]), 1);
}

}  // namespace

namespace {

// The starts the data server's own library gives an object's occurrences in [from, to), as the
// desktop's calendar shows them: an instant, or a day as minus its digits (-20261110).
std::multiset<std::pair<std::string, std::int64_t>> shown_by_data_server(ESourceRegistry* registry,
                                                                         const std::string& calendar,
                                                                         const std::vector<std::string>& uids,
                                                                         const char* from, const char* to) {
  std::multiset<std::pair<std::string, std::int64_t>> out;
  GError* error = nullptr;
  ESource* source = e_source_registry_ref_source(registry, calendar.c_str());
  EClient* client =
      source ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error)
             : nullptr;
  if (source) g_object_unref(source);
  EXPECT_TRUE(client) << (error ? error->message : "no such calendar");
  g_clear_error(&error);
  if (!client) return out;
  // As a calendar program sets it: floating times are the person's zone's.
  e_cal_client_set_default_timezone(E_CAL_CLIENT(client), i_cal_timezone_get_builtin_timezone("Europe/Stockholm"));
  struct Seen {
    std::string uid;
    std::multiset<std::pair<std::string, std::int64_t>>* out;
  };
  for (const auto& uid : uids) {
    ICalComponent* component = nullptr;
    if (!e_cal_client_get_object_sync(E_CAL_CLIENT(client), uid.c_str(), nullptr, &component, nullptr, &error)) {
      ADD_FAILURE() << uid << ": " << (error ? error->message : "");
      g_clear_error(&error);
      continue;
    }
    Seen seen{uid, &out};
    e_cal_client_generate_instances_for_object_sync(
        E_CAL_CLIENT(client), component, static_cast<time_t>(at(from)), static_cast<time_t>(at(to)), nullptr,
        [](ICalComponent*, ICalTime* start, ICalTime*, gpointer data, GCancellable*, GError**) -> gboolean {
          auto* seen = static_cast<Seen*>(data);
          // A floating time is shown in the person's zone; a day is its date.
          ICalTimezone* zone = i_cal_time_get_timezone(start);
          if (!zone && !i_cal_time_is_utc(start)) zone = i_cal_timezone_get_builtin_timezone("Europe/Stockholm");
          seen->out->emplace(seen->uid, i_cal_time_is_date(start)
                                            ? -(i_cal_time_get_year(start) * 10000 + i_cal_time_get_month(start) * 100 +
                                                i_cal_time_get_day(start))
                                            : i_cal_time_as_timet_with_zone(start, zone));
          return TRUE;
        },
        &seen);
    g_object_unref(component);
  }
  g_object_unref(client);
  return out;
}

// Another program's clock times in the hour the clocks go back are listed where the desktop's
// calendar shows them: a single event, and a series' occurrence that meets the fold, in the
// event's zone and in the local one.
TEST_F(CalendarRole, AnotherProgramsTimesInTheRepeatedHourAreWhereTheDesktopShowsThem) {
  seed();
  const auto event = [](const char* uid, const char* start, const char* end, const char* rule) {
    std::string text = std::string("BEGIN:VEVENT\r\nUID:") + uid + "\r\nDTSTAMP:20261001T120000Z\r\n" + start + "\r\n" +
                       end + "\r\nSUMMARY:" + uid + "\r\n";
    if (rule) text += std::string("RRULE:") + rule + "\r\n";
    return text + "END:VEVENT\r\n";
  };
  auto& home = seeded("home").components;
  home.push_back(event("fold", "DTSTART;TZID=America/New_York:20261101T013000",
                       "DTEND;TZID=America/New_York:20261101T020000", nullptr));
  home.push_back(event("nightly", "DTSTART;TZID=America/New_York:20261030T013000",
                       "DTEND;TZID=America/New_York:20261030T014500", "FREQ=DAILY;COUNT=5"));
  home.push_back(event("local", "DTSTART;TZID=Europe/Stockholm:20261023T023000",
                       "DTEND;TZID=Europe/Stockholm:20261023T030000", "FREQ=DAILY;COUNT=4"));
  home.push_back(event("floating", "DTSTART:20261025T021500", "DTEND:20261025T022000", nullptr));
  serve();
  const char* from = "2026-10-20T00:00:00Z";
  const char* to = "2026-11-10T00:00:00Z";
  std::multiset<std::pair<std::string, std::int64_t>> listed;
  for (const auto& one : events(from, to))
    listed.emplace(one["series_id"], std::llround(at(one["start"].get<std::string>().c_str())));
  const auto shown = shown_by_data_server(registry_, "home", {"fold", "nightly", "local", "floating"}, from, to);
  EXPECT_EQ(listed, shown);
  EXPECT_TRUE(listed.contains({"fold", std::llround(at("2026-11-01T06:30:00Z"))}));
  EXPECT_TRUE(listed.contains({"nightly", std::llround(at("2026-11-01T06:30:00Z"))}));
  EXPECT_TRUE(listed.contains({"local", std::llround(at("2026-10-25T01:30:00Z"))}));
}

}  // namespace

namespace {

// A start as an answer gives it, in the form shown_by_data_server gives one.
std::int64_t start_as_shown(const json& event) {
  const std::string text = event["start"];
  if (text.size() == 10) return -std::stoll(text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2));
  return std::llround(at(text.c_str()));
}

// What the app writes shows where its answers say, read by a second client as the desktop's
// calendar reads it: a timed event, a two-day all-day event and a series with an occurrence
// moved, in the event's zone and another.
TEST_F(CalendarRole, WhatTheAppWritesIsWhereAnotherProgramShowsIt) {
  seed();
  seed_event(weekly("S", "FREQ=DAILY;COUNT=6", "2026-11-09T07:00:00+01:00"));
  serve();
  std::vector<std::string> ids{"S"};
  const auto made = [&](const json& args) { ids.push_back(answer(cal("create_event", args))["event"]["series_id"]); };
  made({{"title", "Timed"}, {"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-10T10:30:00+01:00"}});
  made({{"title", "Away"}, {"start", "2026-11-12"}, {"end", "2026-11-14"}});
  made({{"title", "Call"},
        {"start", "2026-11-11T08:00:00-05:00"},
        {"end", "2026-11-11T08:30:00-05:00"},
        {"time_zone", "America/New_York"}});
  // The series with one occurrence moved, and split from its fifth on.
  const auto daily =
      answer(cal("list_events", {{"start", "2026-11-09"}, {"end", "2026-11-20"}, {"calendars", {"home"}}}))["events"];
  std::vector<json> occurrences;
  for (const auto& one : daily)
    if (one["series_id"] == "S") occurrences.push_back(one);
  ASSERT_EQ(occurrences.size(), 6u);
  ASSERT_TRUE(answer(cal("update_event", {{"id", occurrences[1]["id"]}, {"start", "2026-11-10T11:00:00+01:00"}}))
                  .contains("event"));
  auto split =
      answer(cal("update_event", {{"id", occurrences[4]["id"]}, {"span", "future"}, {"title", "Later"}}))["event"];
  ids.push_back(split["series_id"]);
  const char* from = "2026-11-01T00:00:00Z";
  const char* to = "2026-12-01T00:00:00Z";
  std::multiset<std::pair<std::string, std::int64_t>> listed;
  for (const auto& one : events(from, to)) listed.emplace(one["series_id"], start_as_shown(one));
  EXPECT_EQ(listed, shown_by_data_server(registry_, "home", ids, from, to));
  EXPECT_TRUE(listed.contains({"S", std::llround(at("2026-11-10T11:00:00+01:00"))}));
  EXPECT_TRUE(listed.contains({ids[2], -20261112}));
}

}  // namespace

namespace {

// A series another program wrote with what the app's own series never have: a day taken out (a
// date on a timed series), dates of its own beside its rule, and a change made for one occurrence
// and every later one. Each edit of the app changes what it says and leaves the rest as written.
TEST_F(CalendarRole, SeriesOtherProgramsWroteKeepWhatTheyRepeatByThroughEdits) {
  seed();
  const auto vevent = [](const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:club\r\nDTSTAMP:20261101T120000Z\r\nSUMMARY:Club\r\n" + lines + "END:VEVENT\r\n";
  };
  seeded("home").components = {
      vevent("DTSTART;TZID=Europe/Stockholm:20261102T180000\r\nDTEND;TZID=Europe/Stockholm:20261102T190000\r\n"
             "RRULE:FREQ=WEEKLY;COUNT=6\r\nEXDATE;VALUE=DATE:20261109\r\n"
             "RDATE;TZID=Europe/Stockholm:20261105T180000\r\n"),
      "BEGIN:VEVENT\r\nUID:club\r\nDTSTAMP:20261101T120000Z\r\nSUMMARY:Club, new room\r\nLOCATION:Room 9\r\n"
      "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/Stockholm:20261123T180000\r\n"
      "DTSTART;TZID=Europe/Stockholm:20261123T180000\r\nDTEND;TZID=Europe/Stockholm:20261123T190000\r\n"
      "END:VEVENT\r\n"};
  serve();
  const auto all = events("2026-11-01", "2026-12-31");
  EXPECT_EQ(field(all, "start"), (std::vector<std::string>{"2026-11-02T18:00:00+01:00", "2026-11-05T18:00:00+01:00",
                                                           "2026-11-16T18:00:00+01:00", "2026-11-23T18:00:00+01:00",
                                                           "2026-11-30T18:00:00+01:00", "2026-12-07T18:00:00+01:00"}));
  EXPECT_EQ(field(all, "title"),
            (std::vector<std::string>{"Club", "Club", "Club", "Club, new room", "Club, new room", "Club, new room"}));
  EXPECT_EQ(all[4]["location"], "Room 9");

  // One occurrence taken out: an EXDATE more; the day another program took out stays as it wrote it.
  ASSERT_EQ(answer(cal("delete_event", {{"id", all[2]["id"]}})), json::parse(R"({"deleted": true})"));
  std::string series;
  for (const auto& text : read_elsewhere("home", "club"))
    if (text.find("RECURRENCE-ID") == std::string::npos) series = text;
  for (const char* line : {"EXDATE;VALUE=DATE:20261109", "EXDATE;TZID=Europe/Stockholm:20261116T180000",
                           "RDATE;TZID=Europe/Stockholm:20261105T180000"})
    EXPECT_TRUE(has_line(series, line)) << line << "\n" << series;
  EXPECT_NE(series.find(":FREQ=WEEKLY;COUNT=6\r\n"), std::string::npos) << series;
  // The extra date changed apart, then every later one from the 30th: the changed occurrence for
  // itself keeps the texts it showed, the later ones the edit's.
  auto moved = answer(cal("update_event", {{"id", all[1]["id"]}, {"start", "2026-11-05T19:00:00+01:00"}}))["event"];
  EXPECT_EQ(moved["start"], "2026-11-05T19:00:00+01:00");
  auto later = answer(cal("update_event", {{"id", all[4]["id"]}, {"span", "future"}, {"title", "Club, moved"}}));
  ASSERT_TRUE(later.contains("event")) << later.dump();
  const auto now = events("2026-11-01", "2026-12-31");
  EXPECT_EQ(field(now, "start"), (std::vector<std::string>{"2026-11-02T18:00:00+01:00", "2026-11-05T19:00:00+01:00",
                                                           "2026-11-23T18:00:00+01:00", "2026-11-30T18:00:00+01:00",
                                                           "2026-12-07T18:00:00+01:00"}));
  EXPECT_EQ(field(now, "title"),
            (std::vector<std::string>{"Club", "Club", "Club, new room", "Club, moved", "Club, moved"}));
  EXPECT_EQ(now[3]["location"], "Room 9");
}

// An invitation in two accounts' calendars: the same object is listed in each, under the UID in
// the first and an id of its own in the second; an edit or a removal of one leaves the other.
TEST_F(CalendarRole, TheSameEventInTwoCalendarsIsListedAndChangedInEach) {
  seed();
  seeded_.push_back({"work", "Work", "Office", std::nullopt, true, false, false, {}});
  const std::string invitation =
      "BEGIN:VEVENT\r\nUID:invite\r\nDTSTAMP:20261101T120000Z\r\nSUMMARY:Review\r\n"
      "DTSTART;TZID=Europe/Stockholm:20261110T100000\r\nDTEND;TZID=Europe/Stockholm:20261110T110000\r\n"
      "RRULE:FREQ=DAILY;COUNT=2\r\nEND:VEVENT\r\n";
  seeded("home").components = {invitation};
  seeded("work").components = {invitation};
  serve();
  const auto all = events("2026-11-10", "2026-11-12");
  ASSERT_EQ(all.size(), 4u) << all.dump();
  EXPECT_EQ(field(all, "calendar_id"), (std::vector<std::string>{"home", "work", "home", "work"}));
  EXPECT_EQ(field(all, "series_id"), (std::vector<std::string>{"invite", "invite#work", "invite", "invite#work"}));
  // Listed again, the same ids.
  EXPECT_EQ(events("2026-11-10", "2026-11-12"), all);

  auto renamed = answer(cal("update_event", {{"id", all[1]["id"]}, {"span", "future"}, {"title", "Review at work"}}));
  EXPECT_EQ(renamed["event"]["series_id"], "invite#work");
  EXPECT_EQ(renamed["event"]["calendar_id"], "work");
  EXPECT_EQ(field(events("2026-11-10", "2026-11-12"), "title"),
            (std::vector<std::string>{"Review", "Review at work", "Review", "Review at work"}));
  for (const auto& text : read_elsewhere("home", "invite")) EXPECT_TRUE(has_line(text, "SUMMARY:Review")) << text;
  for (const auto& text : read_elsewhere("work", "invite")) EXPECT_TRUE(has_line(text, "UID:invite")) << text;

  ASSERT_EQ(answer(cal("delete_event", {{"id", all[0]["id"]}, {"span", "future"}})),
            json::parse(R"({"deleted": true})"));
  EXPECT_TRUE(read_elsewhere("home", "invite").empty());
  // The one calendar that holds it now lists it under its UID; the id it had there still names it.
  const auto left = events("2026-11-10", "2026-11-12");
  EXPECT_EQ(field(left, "series_id"), (std::vector<std::string>{"invite", "invite"}));
  EXPECT_EQ(field(left, "title"), (std::vector<std::string>{"Review at work", "Review at work"}));
  auto again = answer(cal("update_event", {{"id", all[3]["id"]}, {"title", "Last review"}}));
  EXPECT_EQ(again["event"]["title"], "Last review") << again.dump();
  EXPECT_EQ(again["event"]["calendar_id"], "work");
}

// Events at the same time come back in one order however often they are listed: by title.
TEST_F(CalendarRole, EventsAtOneTimeKeepTheirOrder) {
  seed();
  for (const char* title : {"Zeta", "Alpha", "Mu"}) {
    calendar::Event day;
    day.id = stores::new_id();
    day.calendar_id = "home";
    day.title = title;
    day.all_day = true;
    day.start = at("2026-11-10T00:00:00+01:00");
    day.end = at("2026-11-10T23:59:59+01:00");
    seed_event(day);
  }
  serve();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(field(events("2026-11-10", "2026-11-11"), "title"), (std::vector<std::string>{"Alpha", "Mu", "Zeta"}));
}

}  // namespace

namespace {

// A task whose due time names a zone only its list defines (+05:45 here): changing its title
// leaves the due time where it was for every program, the app too after a restart, as no zone the
// task does not name is given to the list with the change. So for an event in such a zone.
TEST_F(CalendarRole, AZoneOnlyACalendarDefinesStaysItsOwnThroughEdits) {
  seed();
  const std::string zone =
      "BEGIN:VTIMEZONE\r\nTZID:Himalaya Custom\r\nBEGIN:STANDARD\r\nDTSTART:19860101T000000\r\n"
      "TZOFFSETFROM:+0545\r\nTZOFFSETTO:+0545\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
  seeded("todo").components = {zone,
                               "BEGIN:VTODO\r\nUID:trek\r\nDTSTAMP:20261101T120000Z\r\nSUMMARY:Permit\r\n"
                               "DUE;TZID=Himalaya Custom:20261110T120000\r\nEND:VTODO\r\n"};
  seeded("home").components = {zone,
                               "BEGIN:VEVENT\r\nUID:call\r\nDTSTAMP:20261101T120000Z\r\nSUMMARY:Call\r\n"
                               "DTSTART;TZID=Himalaya Custom:20261110T120000\r\n"
                               "DTEND;TZID=Himalaya Custom:20261110T130000\r\nEND:VEVENT\r\n"};
  serve();
  // 12:00 at +05:45 is 07:15 in Stockholm; an event is told in its own zone, as the list defines it.
  const auto due = [&] { return answer(rem("get_reminder", {{"id", "trek"}}))["reminder"]["due"]; };
  EXPECT_EQ(due(), "2026-11-10T07:15:00+01:00");
  EXPECT_EQ(field(events("2026-11-10", "2026-11-11"), "start"),
            (std::vector<std::string>{"2026-11-10T12:00:00+05:45"}));
  ASSERT_TRUE(answer(rem("update_reminder", {{"id", "trek"}, {"title", "Permit, paid"}})).contains("reminder"));
  ASSERT_TRUE(answer(cal("update_event", {{"id", "call"}, {"title", "Call home"}})).contains("event"));
  // What another program reads: the due time and the start still in the list's own zone.
  const auto instant_elsewhere = [&](const std::string& calendar, const std::string& uid, bool tasks,
                                     ICalPropertyKind kind) -> double {
    ESource* source = known(calendar);
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(
        source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error);
    g_object_unref(source);
    if (!client) return 0;
    ICalComponent* component = nullptr;
    double out = 0;
    if (e_cal_client_get_object_sync(E_CAL_CLIENT(client), uid.c_str(), nullptr, &component, nullptr, &error)) {
      ICalProperty* prop = i_cal_component_get_first_property(component, kind);
      ICalTime* time = kind == I_CAL_DUE_PROPERTY ? i_cal_property_get_due(prop) : i_cal_property_get_dtstart(prop);
      ICalParameter* tzid = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER);
      ICalTimezone* in = nullptr;
      if (tzid)
        e_cal_client_get_timezone_sync(E_CAL_CLIENT(client), i_cal_parameter_get_tzid(tzid), &in, nullptr, nullptr);
      out = static_cast<double>(i_cal_time_as_timet_with_zone(time, in));
      if (tzid) g_object_unref(tzid);
      g_object_unref(time);
      g_object_unref(prop);
      g_object_unref(component);
    }
    g_clear_error(&error);
    g_object_unref(client);
    return out;
  };
  EXPECT_EQ(instant_elsewhere("todo", "trek", true, I_CAL_DUE_PROPERTY), at("2026-11-10T12:00:00+05:45"));
  EXPECT_EQ(instant_elsewhere("home", "call", false, I_CAL_DTSTART_PROPERTY), at("2026-11-10T12:00:00+05:45"));
  EXPECT_EQ(due(), "2026-11-10T07:15:00+01:00");
}

}  // namespace
