// What the Calendar and Reminders tools answer on a fixture, on a private data server
// (tests/support/with-eds), never the person's own: calendars and lists of the data server, events
// and reminders another program wrote there (zones, floating and all-day times, attendees, series
// with excluded, added and changed occurrences, the birthdays calendar), then each tool asked, its
// errors too, with changes between the listings. Each request and its answer is a line; the ids the
// tools make are numbered in the order they first come, so two runs print the same.
// Usage: calendar-answers

#include "../common/store_folder.hpp"
#include "system/calendar/service.hpp"
#include "system/reminders/service.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/retired_stores.hpp"

#include <libebook/libebook.h>
#include <libecal/libecal.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace system_requests;
using nlohmann::json;

// main makes this context and makes it the thread's default before seed runs, because GLib objects
// take the default context that stands when they are made. Signals for the registry and the
// clients then wait here until it is run.
GMainContext* context = nullptr;

// FALSE keeps each turn from blocking, so the loop ends as soon as nothing is ready to run.
void run_context() {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// Set at the start of seed; known, make_source and write_into all need it.
ESourceRegistry* registry = nullptr;

// Looks up to 12,000 times with 5 ms between looks, about a minute, and runs the context each time
// so that waiting news of sources is taken in. The source comes back with a reference the caller
// must drop; when none turns up the program ends, so the result is never null.
ESource* known(const std::string& uid) {
  for (int i = 0; i < 12000; ++i) {
    if (ESource* found = e_source_registry_ref_source(registry, uid.c_str())) return found;
    run_context();
    g_usleep(5000);
  }
  std::fprintf(stderr, "the data server did not make %s\n", uid.c_str());
  std::exit(1);
}

// Ends the run at the first failed step, since the answers would otherwise be about a half-made
// fixture. The error may be null; "failed" is printed then.
void must(bool ok, GError* error, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "failed");
  std::exit(1);
}

// A calendar or list of this computer's own.
void make_source(const char* uid, const char* title, bool tasks, const char* color) {
  GError* error = nullptr;
  ESource* source = e_source_new_with_uid(uid, nullptr, &error);
  e_source_set_display_name(source, title);
  e_source_set_parent(source, "local-stub");
  // The extension is what makes the source a calendar or a task list, and the backend and colour
  // below are set on that same extension.
  auto* extension = e_source_get_extension(source, tasks ? E_SOURCE_EXTENSION_TASK_LIST : E_SOURCE_EXTENSION_CALENDAR);
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(extension), "local");
  e_source_selectable_set_color(E_SOURCE_SELECTABLE(extension), color);
  must(e_source_registry_commit_source_sync(registry, source, nullptr, &error), error, "a source was not made");
  g_object_unref(source);
  // Called for its wait alone: the source must be in the registry before write_into looks for it.
  // The reference it gives is dropped at once.
  g_object_unref(known(uid));
}

// Components written into a calendar or list by another program.
void write_into(const char* uid, bool tasks, const std::vector<std::string>& components) {
  ESource* source = known(uid);
  GError* error = nullptr;
  // The source type must match the kind of source, tasks or events. As the seconds to wait,
  // (guint32)-1 means not waiting for the backend to be connected.
  EClient* client = e_cal_client_connect_sync(
      source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error);
  must(client != nullptr, error, "a calendar did not open");
  for (const auto& text : components) {
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    // A changed occurrence carries the UID of its series, so it is written as a change to this one
    // occurrence and not as a new object. The series must therefore stand before it in the list,
    // as "weekly" does below.
    const bool ok = text.find("RECURRENCE-ID") == std::string::npos
                        ? e_cal_client_create_object_sync(E_CAL_CLIENT(client), component, E_CAL_OPERATION_FLAG_NONE,
                                                          nullptr, nullptr, &error)
                        : e_cal_client_modify_object_sync(E_CAL_CLIENT(client), component, E_CAL_OBJ_MOD_THIS,
                                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    must(ok, error, "a component was not taken");
    g_object_unref(component);
  }
  g_object_unref(client);
  g_object_unref(source);
}

// Each line passed in must end with its own CRLF, since END follows directly. The fixed DTSTAMP
// keeps the time of the run out of the fixture.
std::string event(const std::string& lines) {
  return "BEGIN:VEVENT\r\nDTSTAMP:20261101T120000Z\r\n" + lines + "END:VEVENT\r\n";
}
std::string task(const std::string& lines) {
  return "BEGIN:VTODO\r\nDTSTAMP:20261101T120000Z\r\n" + lines + "END:VTODO\r\n";
}

void seed() {
  GError* error = nullptr;
  registry = e_source_registry_new_sync(nullptr, &error);
  must(registry != nullptr, error, "no source registry");
  make_source("work", "Work", false, "#ff2d55");
  make_source("errands", "Errands", true, "#34c759");
  ESource* calendar = e_source_registry_ref_default_calendar(registry);
  ESource* list = e_source_registry_ref_default_task_list(registry);
  // The uids are copied into strings here because their text belongs to the sources, which are let
  // go next.
  const std::string home = e_source_get_uid(calendar), todo = e_source_get_uid(list);
  g_object_unref(calendar);
  g_object_unref(list);
  // "days" ends on an exclusive date, so it covers 12 and 13 November. "utc" starts at 23:00Z,
  // which is midnight on the 14th in Stockholm. On 1 November New York sets its clocks back, so
  // 01:30 comes twice that day. "weekly" counts eight Mondays from 2 to 30 November and on to 21
  // December; the 16th is excluded, Friday the 27th added and the 9th moved to 15:00. "daily"
  // falls on 1, 4, 7 November and so on without end.
  write_into(
      home.c_str(), false,
      {
          event(
              "UID:berlin\r\nDTSTART;TZID=Europe/Berlin:20261110T090000\r\nDTEND;TZID=Europe/Berlin:20261110T103000\r\n"
              "SUMMARY:Planning\r\nLOCATION:Room 4\r\nDESCRIPTION:Bring the numbers\\, all of them\r\n"
              "URL:https://example.org/plan\r\nATTENDEE;CN=Ann;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
              "ATTENDEE;PARTSTAT=DECLINED:mailto:bo@example.org\r\nATTENDEE;CN=Cy:MAILTO:cy@example.org\r\n"),
          event("UID:floating\r\nDTSTART:20261111T140000\r\nDTEND:20261111T150000\r\nSUMMARY:Floating\r\n"),
          event("UID:days\r\nDTSTART;VALUE=DATE:20261112\r\nDTEND;VALUE=DATE:20261114\r\nSUMMARY:Conference\r\n"),
          event("UID:utc\r\nDTSTART:20261113T230000Z\r\nDTEND:20261114T003000Z\r\nSUMMARY:Late call\r\n"),
          event("UID:prefixed\r\nDTSTART;TZID=/freeassociation.sourceforge.net/America/New_York:20261101T013000\r\n"
                "DURATION:PT45M\r\nSUMMARY:Twice an hour\r\n"),
          event("UID:weekly\r\nDTSTART;TZID=Europe/Stockholm:20261102T080000\r\nDTEND;TZID=Europe/"
                "Stockholm:20261102T083000\r\n"
                "SUMMARY:Standup\r\nRRULE:FREQ=WEEKLY;COUNT=8\r\nEXDATE;TZID=Europe/Stockholm:20261116T080000\r\n"
                "RDATE;TZID=Europe/Stockholm:20261127T080000\r\n"),
          event("UID:weekly\r\nRECURRENCE-ID;TZID=Europe/Stockholm:20261109T080000\r\n"
                "DTSTART;TZID=Europe/Stockholm:20261109T150000\r\nDTEND;TZID=Europe/Stockholm:20261109T160000\r\n"
                "SUMMARY:Standup moved\r\n"),
          event("UID:daily\r\nDTSTART;VALUE=DATE:20261101\r\nDTEND;VALUE=DATE:20261102\r\nSUMMARY:Water the plants\r\n"
                "RRULE:FREQ=DAILY;INTERVAL=3\r\n"),
      });
  // 18:00 in Tokyo is 10:00 in Stockholm, so "review" overlaps "berlin", which runs from 9:00 to
  // 10:30. "monthly" takes the last day of each month: 31 January, 28 February and on to 31
  // December, twelve in all, as the next would lie past UNTIL.
  write_into(
      "work", false,
      {
          event("UID:review\r\nDTSTART;TZID=Asia/Tokyo:20261110T180000\r\nDTEND;TZID=Asia/Tokyo:20261110T190000\r\n"
                "SUMMARY:  Review  \r\n"),
          event("UID:monthly\r\nDTSTART;TZID=Europe/Stockholm:20260131T100000\r\nDTEND;TZID=Europe/"
                "Stockholm:20260131T110000\r\n"
                "SUMMARY:Report\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-1;UNTIL=20270101T000000Z\r\n"),
      });
  // The four differ in what they carry: a due date without a time, a due time with a zone and a
  // rule, a completion, and no due at all. Their CREATED times are an hour apart, which gives them
  // a definite order. In iCalendar, priority 1 is high, 5 medium and 6 low.
  write_into(
      todo.c_str(), true,
      {
          task("UID:milk\r\nCREATED:20261101T080000Z\r\nSUMMARY:Milk\r\nDUE;VALUE=DATE:20261110\r\nPRIORITY:1\r\n"),
          task("UID:call\r\nCREATED:20261101T090000Z\r\nSUMMARY:Call the "
               "bank\r\nDUE;TZID=Europe/Stockholm:20261111T093000\r\n"
               "DESCRIPTION:About the "
               "loan\r\nURL:https://example.org/bank\r\nRRULE:FREQ=WEEKLY;INTERVAL=2\r\nPRIORITY:6\r\n"),
          task("UID:done\r\nCREATED:20261101T100000Z\r\nSUMMARY:Taxes\r\nSTATUS:COMPLETED\r\nCOMPLETED:"
               "20261105T120000Z\r\n"),
          task("UID:someday\r\nCREATED:20261101T110000Z\r\nSUMMARY:Someday\r\nPRIORITY:5\r\n"),
      });
  write_into("errands", true,
             {
                 task("UID:bike\r\nCREATED:20261102T080000Z\r\nSUMMARY:Fix the bike\r\nDUE:20261112T170000Z\r\n"),
             });
  // Three people with days, whose events the data server makes in the birthdays calendar.
  ESource* book_source = e_source_registry_ref_default_address_book(registry);
  EClient* book = e_book_client_connect_sync(book_source, (guint32)-1, nullptr, &error);
  must(book != nullptr, error, "no address book");
  // A full birth date, a birthday without a year, and an anniversary with no birthday: one event
  // each, which is the 3 waited for below. A card added here changes that count.
  for (const char* card :
       {"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ada\r\nFN:Ada Lovelace\r\nBDAY:1815-12-10\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bo\r\nFN:Bo\r\nBDAY:--11-12\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:cy\r\nFN:Cy\r\nX-EVOLUTION-ANNIVERSARY:2001-11-20\r\nEND:VCARD\r\n"}) {
    EContact* contact = e_contact_new_from_vcard(card);
    must(e_book_client_add_contact_sync(E_BOOK_CLIENT(book), contact, E_BOOK_OPERATION_FLAG_NONE, nullptr, nullptr,
                                        &error),
         error, "a person was not taken");
    g_object_unref(contact);
  }
  g_object_unref(book);
  g_object_unref(book_source);
  // Waited for until the data server has made their three events.
  ESource* days = known("birthdays");
  EClient* birthdays = e_cal_client_connect_sync(days, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error);
  must(birthdays != nullptr, error, "no birthdays calendar");
  // Gives up after some 1,200 looks 50 ms apart, a minute plus the time the reads take.
  for (int i = 0;; ++i) {
    GSList* all = nullptr;
    guint count = 0;
    // "#t" matches every object. A failed read leaves the count at 0 and is simply tried again.
    if (e_cal_client_get_object_list_sync(E_CAL_CLIENT(birthdays), "#t", &all, nullptr, nullptr)) {
      count = g_slist_length(all);
      g_slist_free_full(all, g_object_unref);
    }
    if (count == 3) break;
    if (i > 1200) {
      std::fprintf(stderr, "the birthdays calendar holds %u of 3\n", count);
      std::exit(1);
    }
    g_usleep(50000);
  }
  g_object_unref(birthdays);
  g_object_unref(days);
}

// The ids the tools made, numbered as they first come.
std::map<std::string, std::string> made_ids;

// Replaces each run of 32 lowercase hex digits and keeps the text around it, so whatever follows
// an id stays readable. Fixture ids such as "berlin" do not match and are printed as they are.
std::string numbered(std::string text) {
  static const std::regex hex("[0-9a-f]{32}");
  std::string out;
  std::sregex_iterator it(text.begin(), text.end(), hex), end;
  std::size_t at = 0;
  for (; it != end; ++it) {
    out += text.substr(at, it->position() - at);
    // emplace leaves an id it already holds alone. The first id becomes new-1; when it comes
    // again, the "new-2" built for it is thrown away and named still points to new-1.
    auto [named, added] = made_ids.emplace(it->str(), "new-" + std::to_string(made_ids.size() + 1));
    out += named->second;
    at = it->position() + it->length();
  }
  // The rest after the last id, or the whole text when there was none, as at is then still 0.
  return out + text.substr(at);
}

// Both are filled in by main before the first ask.
calendar::Options calendar_options;
reminders::Options reminders_options;

// Asks a tool and prints the request and its answer.
json ask(const char* service, const std::string& tool, const json& args = json::object()) {
  const bool calendar = std::string_view(service) == "calendar";
  // The bool named calendar does not hide the namespace here, because a name before :: is looked
  // up without regard to variables. Any service other than "calendar" goes to the reminders.
  auto out = calendar ? calendar::call(tool, args, calendar_options) : reminders::call(tool, args, reminders_options);
  json answer;
  if (out)
    answer = out->value();
  else
    answer = json{{"failure", out.error().text}};
  // The two calls to numbered may run in either order, so a made id must have been printed in an
  // earlier answer before a request sends it. The requests below take such ids from earlier
  // answers.
  std::printf("> %s %s %s\n< %s\n", service, tool.c_str(), numbered(args.dump()).c_str(),
              numbered(answer.dump()).c_str());
  // Goes back with its true ids, which later requests need; the numbers exist in the print alone.
  return answer;
}

// The id of the first item of a listing whose title is this.
std::string id_titled(const json& items, const char* title) {
  // The first match wins, so a caller narrows the listing until the title is there once. A null,
  // as left by a failed listing, has nothing to loop over and gives an empty id.
  for (const auto& item : items)
    if (item.value("title", "") == title) return item.value("id", "");
  return "";
}

// The requests build on each other: a changed, added or moved one alters the answers after it and
// the numbers of the ids.
void ask_calendar() {
  const auto cal = [](const std::string& tool, const json& args = json::object()) {
    return ask("calendar", tool, args);
  };
  cal("list_calendars");
  cal("list_events", {{"start", "2026-11-01"}, {"end", "2026-12-01"}});
  // The 5 stands among the calendars as an entry that is no text.
  cal("list_events", {{"start", "2026-01-01"}, {"end", "2027-01-01"}, {"calendars", {"work", 5}}});
  // Bounds with an offset cut through the day: the moved standup, "berlin" and "review" lie
  // inside. The calendars are given as null, not left out.
  cal("list_events",
      {{"start", "2026-11-09T00:00:00+01:00"}, {"end", "2026-11-10T12:00:00+01:00"}, {"calendars", nullptr}});
  // All three people's days fall in these two months: 12 and 20 November and 10 December.
  cal("list_events", {{"start", "2026-11-01"}, {"end", "2027-01-01"}, {"calendars", {"birthdays"}}});
  // From here on requests with something wrong: no end, a number as start, a word that is no date,
  // a calendar that does not exist, and a tool name lacking its last letter.
  cal("list_events", {{"start", "2026-11-01"}});
  cal("list_events", {{"start", 5}, {"end", "2026-12-01"}});
  cal("list_events", {{"start", "tomorrow"}, {"end", "2026-12-01"}});
  cal("list_events", {{"start", "2026-11-01"}, {"end", "2026-12-01"}, {"calendars", {"nowhere"}}});
  cal("list_event");
  // Made, changed and taken away.
  auto made = cal("create_event", {{"title", "Dentist"},
                                   {"start", "2026-11-10T09:00:00+01:00"},
                                   {"end", "2026-11-10T10:00:00+01:00"},
                                   {"location", "Main street 1"}});
  // Needs the create to have succeeded: without an event in the answer, value is called on a null
  // and throws.
  const std::string dentist = made["event"].value("id", "");
  cal("create_event", {{"title", "Holiday"}, {"start", "2026-11-20"}, {"end", "2026-11-22"}, {"calendar_id", "work"}});
  // Noon UTC is 07:00 in the zone given. The spaces around the title and the empty notes show how
  // such text is kept.
  cal("create_event", {{"title", " padded "},
                       {"notes", ""},
                       {"start", "2026-11-11T12:00:00Z"},
                       {"end", "2026-11-11T13:00:00Z"},
                       {"time_zone", "America/New_York"},
                       {"all_day", false}});
  cal("create_event", {{"title", "No end"}, {"start", "2026-11-11T12:00:00Z"}});
  cal("create_event", {{"title", "Bad zone"},
                       {"start", "2026-11-11T12:00:00Z"},
                       {"end", "2026-11-11T13:00:00Z"},
                       {"time_zone", "Mars/Base"}});
  // The new start, 11:00, lies after the end the event was made with, 10:00, and no end is sent,
  // so the answer shows what becomes of the end.
  cal("update_event", {{"id", dentist}, {"start", "2026-11-10T11:00:00+01:00"}});
  // A null field is a different request from an absent one, here for the zone and below for the
  // notes.
  cal("update_event", {{"id", dentist}, {"time_zone", nullptr}, {"url", "https://example.org/teeth"}});
  cal("update_event", {{"id", dentist}, {"calendar_id", "work"}});
  cal("update_event", {{"id", "berlin"}, {"notes", nullptr}, {"title", "Planning again"}});
  // The series: one occurrence changed apart, then the rest from a later one on.
  auto week = cal("list_events", {{"start", "2026-11-23"}, {"end", "2026-11-24"}})["events"];
  // The one-day listing holds a single "Standup", that of Monday the 23rd. No span is sent, and
  // the end goes from 08:30 to 09:00.
  cal("update_event",
      {{"id", id_titled(week, "Standup")}, {"title", "Standup, longer"}, {"end", "2026-11-23T09:00:00+01:00"}});
  auto later = cal("list_events", {{"start", "2026-11-30"}, {"end", "2026-12-01"}})["events"];
  // Listed afresh after the change above, so the id is that of the occurrence on the 30th as it
  // now stands.
  cal("update_event", {{"id", id_titled(later, "Standup")},
                       {"span", "future"},
                       {"title", "Standup, new time"},
                       {"start", "2026-11-30T08:30:00+01:00"}});
  cal("update_event", {{"id", "weekly@1"}, {"title", "Gone"}});
  cal("update_event", {{"id", "weekly"}, {"span", "sometimes"}});
  auto plants = cal("list_events", {{"start", "2026-11-07"}, {"end", "2026-11-08"}})["events"];
  // 7 November is the third day of the plants' series, so occurrences lie on both sides of the one
  // deleted.
  cal("delete_event", {{"id", id_titled(plants, "Water the plants")}});
  cal("delete_event", {{"id", "floating"}});
  // Asked again on purpose: the event is already gone.
  cal("delete_event", {{"id", "floating"}});
  // A span on an event that does not repeat.
  cal("delete_event", {{"id", "utc"}, {"span", "future"}});
  // Bare braces make a null json, not the empty object that is the default, so the tool is asked
  // with null as its arguments.
  cal("delete_event", {});
  // Shows what all the changes above left behind, beyond the moved part of the standup series.
  cal("list_events", {{"start", "2026-11-01"}, {"end", "2026-12-15"}});
  cal("list_events", {{"start", "2026-01-01"}, {"end", "2031-01-01"}, {"calendars", {"work"}}});
}

void ask_reminders() {
  const auto rem = [](const std::string& tool, const json& args = json::object()) {
    return ask("reminders", tool, args);
  };
  rem("list_lists");
  rem("list_reminders");
  // "Taxes" was completed on 5 November, after this date.
  rem("list_reminders", {{"done_since", "2026-11-01"}});
  rem("list_reminders", {{"lists", {"errands"}}});
  rem("list_reminders", {{"lists", {"nowhere"}}});
  rem("list_reminders", {{"done_since", "soon"}});
  rem("get_reminder", {{"id", "call"}});
  rem("get_reminder", {{"id", "gone"}});
  rem("get_reminder", {});
  auto made =
      rem("create_reminder", {{"title", "Eggs"}, {"due", "2026-11-12"}, {"priority", "high"}, {"notes", " a dozen "}});
  const std::string eggs = made["reminder"].value("id", "");
  // Goes to a list named by its id, with a url that is no address.
  rem("create_reminder",
      {{"title", "Dentist"}, {"due", "2026-11-12T08:15:00+01:00"}, {"list_id", "errands"}, {"url", "x"}});
  rem("create_reminder", {{"due", "2026-11-12"}});
  // Differs from the accepted spelling above by its capital letter alone.
  rem("create_reminder", {{"title", "Bad"}, {"priority", "High"}});
  rem("update_reminder", {{"id", eggs}, {"done", true}});
  // Clears two fields and moves the reminder in one request, after it has been marked done.
  rem("update_reminder", {{"id", eggs}, {"due", nullptr}, {"priority", nullptr}, {"list_id", "errands"}});
  // The due goes from a date alone to a date with a time.
  rem("update_reminder", {{"id", "milk"}, {"title", "Oat milk"}, {"due", "2026-11-15T18:00:00+01:00"}});
  // A text where the request above sends a boolean.
  rem("update_reminder", {{"id", "call"}, {"done", "yes"}});
  rem("update_reminder", {{"id", "call"}, {"list_id", "nowhere"}});
  rem("delete_reminder", {{"id", "someday"}});
  rem("delete_reminder", {{"id", "someday"}});
  rem("list_reminders", {{"done_since", "2026-01-01"}});
  rem("list_reminder");
}

}  // namespace

int main() {
  stores::set_up_sqlite();
  // Floating times and bare dates have no zone of their own, so the zone of the process is fixed
  // here, before anything reads a time.
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  context = g_main_context_new();
  g_main_context_push_thread_default(context);
  seed();
  const auto home = bench::fresh_store_folder("calendar-answers");
  bench::allow(stores::folder() / stores::access_file_name, "calendar");
  bench::allow(stores::folder() / stores::access_file_name, "reminders");
  // Says yes in a person's place, so the run never stops for an answer.
  calendar_options.ask = [](const stores::StoredService&) { return std::optional<bool>(true); };
  reminders_options.ask = calendar_options.ask;
  // A fixed clock keeps the time of the run out of the reminders' answers.
  reminders_options.now = [] { return 1794387600.0; };  // 2026-11-11T10:00:00+01:00
  // Both share made_ids, so swapping the two would renumber the ids in the print.
  ask_calendar();
  ask_reminders();
  std::filesystem::remove_all(home);
  return 0;
}
