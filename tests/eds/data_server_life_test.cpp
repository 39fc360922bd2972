// The stores on the data server through its ordinary life, as the engine reaches them on the
// "system" role: nothing of the person's read before they allow it, a calendar or address-book
// process that ends (a crash, an update) or hangs, a write answered as failed that lands later,
// ids the data server gives, a source that cannot be read, and the app ending meanwhile. Each test
// has a private bus and data server; another client writes beside the app, and the data server's
// processes are stopped and killed by the ids they have on that bus.

#include "app/entry_points.hpp"
#include "eds/eds.hpp"
#include "eds/seams.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/data_server_processes.hpp"
#include "support/default_source.hpp"
#include "support/other_address_book.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/calendar/calendar_store.hpp"
#include "system/calendar/events.hpp"
#include "system/calendar/service.hpp"
#include "system/contacts/book_store.hpp"
#include "system/contacts/people.hpp"
#include "system/contacts/service.hpp"
#include "system/reminders/service.hpp"
#include "system/role/system.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/retired_stores.hpp"

#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;
using testsupport::DataServerPart;
using Clock = std::chrono::steady_clock;

bool data_server_absent() {
  const char* asked = std::getenv("TOVRA_EDS");
  return asked && std::string_view(asked) == "absent";
}

// Another program on the data server's default calendar.
struct OtherCalendar {
  OtherCalendar() {
    auto found = testsupport::default_source(testsupport::DefaultKind::calendar);
    registry = found.registry;
    EXPECT_TRUE(found.source) << found.problem;
    if (!found.source) return;
    GError* error = nullptr;
    client = E_CAL_CLIENT(
        e_cal_client_connect_sync(found.source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error));
    EXPECT_TRUE(client) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(found.source);
  }
  ~OtherCalendar() {
    if (client) g_object_unref(client);
    if (registry) g_object_unref(registry);
  }
  bool create(const std::string& uid, const std::string& title) {
    const std::string text = "BEGIN:VEVENT\r\nUID:" + uid +
                             "\r\nDTSTART:20261110T120000Z\r\nDTEND:20261110T130000Z\r\nSUMMARY:" + title +
                             "\r\nEND:VEVENT\r\n";
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    GError* error = nullptr;
    const bool ok =
        e_cal_client_create_object_sync(client, component, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(component);
    return ok;
  }
  // The titles of every event the calendar holds.
  std::multiset<std::string> titles() {
    GSList* components = nullptr;
    GError* error = nullptr;
    std::multiset<std::string> out;
    if (!e_cal_client_get_object_list_sync(client, "#t", &components, nullptr, &error)) {
      ADD_FAILURE() << (error ? error->message : "");
      g_clear_error(&error);
      return out;
    }
    for (GSList* at = components; at; at = at->next) {
      const char* summary = i_cal_component_get_summary(static_cast<ICalComponent*>(at->data));
      out.insert(summary ? summary : "");
    }
    g_slist_free_full(components, g_object_unref);
    return out;
  }
  bool has(const std::string& uid) {
    ICalComponent* component = nullptr;
    GError* error = nullptr;
    const bool found = e_cal_client_get_object_sync(client, uid.c_str(), nullptr, &component, nullptr, &error);
    g_clear_error(&error);
    if (component) g_object_unref(component);
    return found;
  }
  ESourceRegistry* registry = nullptr;
  ECalClient* client = nullptr;
};

// The full names of every card of the default address book, as another program reads them.
std::multiset<std::string> names_in_book() {
  GError* error = nullptr;
  auto [registry, source, problem] = testsupport::default_source(testsupport::DefaultKind::address_book);
  auto* client = source ? E_BOOK_CLIENT(e_book_client_connect_sync(source, (guint32)-1, nullptr, &error)) : nullptr;
  std::multiset<std::string> out;
  GSList* contacts = nullptr;
  if (client &&
      e_book_client_get_contacts_sync(client, "(contains \"x-evolution-any-field\" \"\")", &contacts, nullptr, &error))
    for (GSList* at = contacts; at; at = at->next) {
      const char* name = static_cast<const char*>(e_contact_get_const(E_CONTACT(at->data), E_CONTACT_GIVEN_NAME));
      out.insert(name ? name : "");
    }
  else
    ADD_FAILURE() << (error ? error->message : source ? "no book" : problem.c_str());
  g_clear_error(&error);
  g_slist_free_full(contacts, g_object_unref);
  if (client) g_object_unref(client);
  if (source) g_object_unref(source);
  if (registry) g_object_unref(registry);
  return out;
}

json event_args(const std::string& title) {
  return {{"title", title}, {"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-10T10:00:00+01:00"}};
}
const json november = {{"start", "2026-11-01"}, {"end", "2026-12-01"}};

class DataServerLife : public testsupport::SystemRoleTest {
 protected:
  void SetUp() override {
    if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    SystemRoleTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stores::use_folder(home_));
  }

  void record(const char* service, stores::Access access) {
    auto kept = stores::SqliteRecordStore::open(stores::folder() / stores::access_file_name);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(kept->set_access(service, access));
  }

  // Calendar, Contacts and Reminders (with their change watches, which open a store the person
  // allowed), the person answering `allow_`.
  void serve(bool watched = true) {
    const stores::AskAccess ask = [this](const stores::StoredService&) { return std::optional<bool>(allow_.load()); };
    calendar::Options calendar_options;
    calendar_options.ask = ask;
    contacts::Options contacts_options;
    contacts_options.ask = ask;
    reminders::Options reminders_options;
    reminders_options.ask = ask;
    rows_ = {calendar::row(calendar_options), contacts::row(contacts_options), reminders::row(reminders_options)};
    if (watched)
      for (auto& row : rows_) row.watch_changes(report_changes(app_, row.name));
    auto context = std::make_shared<Context>(default_context());
    context->services = rows_;
    ASSERT_TRUE(testsupport::serve_system_role(app_, *standin_, context));
  }

  json request(const std::string& service, const std::string& tool, const json& args) {
    json params{{"id", ++last_id_}, {"kind", "system.call"}, {"service", service}, {"tool", tool}, {"args", args}};
    if (tool.empty()) params = {{"id", last_id_}, {"kind", "system.access"}, {"service", service}};
    return params;
  }
  // One call (without a tool: an access check) and its whole answer.
  json call(const std::string& service, const std::string& tool = "", const json& args = json::object()) {
    auto answer = testsupport::ask_system_role(*standin_, request(service, tool, args));
    EXPECT_FALSE(answer.is_null()) << service << " " << tool;
    return answer;
  }
  json answer_of(const std::string& service, const std::string& tool, const json& args = json::object()) {
    auto answer = call(service, tool, args);
    EXPECT_TRUE(answer.contains("result") && answer["result"].contains("answer"))
        << service << " " << tool << ": " << answer.dump();
    return answer["result"].value("answer", json());
  }
  // Sends a call without waiting; its id.
  std::uint64_t send(const std::string& service, const std::string& tool, const json& args) {
    push(request(service, tool, args));
    return last_id_;
  }
  // When each answer came (looked at every few milliseconds) and what it was, once all came.
  std::map<std::uint64_t, std::pair<Clock::time_point, json>> arrivals(const std::vector<std::uint64_t>& ids) {
    std::map<std::uint64_t, std::pair<Clock::time_point, json>> out;
    const auto until = Clock::now() + 120s;
    while (out.size() < ids.size() && Clock::now() < until) {
      for (const auto& answer : logged("shell.answer")) {
        const auto id = answer.value("id", std::uint64_t{0});
        if (std::find(ids.begin(), ids.end(), id) != ids.end() && !out.contains(id)) out[id] = {Clock::now(), answer};
      }
      std::this_thread::sleep_for(5ms);
    }
    return out;
  }
  std::size_t reports(const std::string& service) {
    std::size_t n = 0;
    for (const auto& params : logged("shell.systemChanged")) n += params.value("service", "") == service;
    return n;
  }
  static std::multiset<std::string> titles_of(const json& listing, const char* key, const char* field) {
    std::multiset<std::string> out;
    for (const auto& item : listing.value(key, json::array())) out.insert(item.value(field, ""));
    return out;
  }

  std::atomic<bool> allow_{true};
  std::vector<SystemService> rows_;
  std::uint64_t last_id_ = 0;
};

// An access check reads the app's own record: no source of the person's is opened for it, so the
// data server's processes are not even started, and a person who never allowed a service has
// nothing of it read. The first call after access is given opens that store alone.
TEST_F(DataServerLife, AnAccessCheckOpensNothingAndAStoreOpensAtTheFirstAllowedCall) {
  serve();
  for (const char* service : {"calendar", "reminders", "contacts"})
    EXPECT_EQ(call(service), json::parse(R"({"result": "not_asked"})")) << service;
  allow_ = false;
  EXPECT_EQ(call("contacts", "list_contacts"), json::parse(R"({"result": {"denied": true}})"));
  EXPECT_EQ(call("calendar", "list_calendars"), json::parse(R"({"result": {"denied": true}})"));
  EXPECT_EQ(call("contacts"), json::parse(R"({"result": "denied"})"));
  for (auto part : {DataServerPart::registry, DataServerPart::calendars, DataServerPart::address_books})
    EXPECT_EQ(testsupport::data_server_pid(part), 0) << static_cast<int>(part);
  EXPECT_FALSE(calendar::data_server_opened());
  EXPECT_FALSE(contacts::books_opened());

  record("calendar", stores::Access::allowed);
  EXPECT_EQ(call("calendar"), json::parse(R"({"result": "allowed"})"));
  EXPECT_TRUE(answer_of("calendar", "list_calendars").contains("calendars"));
  EXPECT_TRUE(calendar::data_server_opened());
  EXPECT_FALSE(reminders::data_server_opened());
  EXPECT_FALSE(contacts::books_opened());
}

// The calendar and address-book processes are killed while the stores are open (a crash, an
// update): another program's writes while they were away are read, told to the engine, and the
// app's own writes work again, with no restart of the app.
TEST_F(DataServerLife, ADataServerThatEndsIsConnectedAgainReadAgainAndWrittenTo) {
  record("calendar", stores::Access::allowed);
  record("contacts", stores::Access::allowed);
  serve();
  ASSERT_TRUE(answer_of("calendar", "create_event", event_args("Before")).contains("event"));
  ASSERT_TRUE(answer_of("contacts", "create_contact", {{"given_name", "Ada"}}).contains("contact"));

  ASSERT_TRUE(testsupport::kill_data_server(DataServerPart::calendars));
  ASSERT_TRUE(testsupport::kill_data_server(DataServerPart::address_books));
  const auto calendar_reports = reports("calendar"), contacts_reports = reports("contacts");
  {
    OtherCalendar other;  // the bus starts the processes again for it
    ASSERT_TRUE(other.create("while-away", "While away"));
    testsupport::OtherProgram book;
    book.add(testsupport::card({"UID:grace", "FN:Grace", "N:;Grace;;;"}));
  }
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        return titles_of(answer_of("calendar", "list_events", november), "events", "title").contains("While away");
      },
      120s));
  EXPECT_TRUE(testsupport::eventually(
      [&] { return titles_of(answer_of("contacts", "list_contacts"), "contacts", "given_name").contains("Grace"); },
      120s));
  EXPECT_TRUE(testsupport::eventually(
      [&] { return reports("calendar") > calendar_reports && reports("contacts") > contacts_reports; }, 120s));

  EXPECT_TRUE(answer_of("calendar", "create_event", event_args("After")).contains("event"));
  EXPECT_TRUE(answer_of("contacts", "create_contact", {{"given_name", "Linus"}}).contains("contact"));
  OtherCalendar other;
  EXPECT_EQ(other.titles().count("After"), 1u);
  EXPECT_EQ(names_in_book().count("Linus"), 1u);
}

// The calendar process hangs (stopped): each write is answered within one limit from its start,
// however many steps it takes and however many wait before it, and a listing the copy answers
// comes at once. Once the process goes on, what it took of the writes answered as failed is
// taken out again, so an engine that retries makes no twins.
TEST_F(DataServerLife, AHungCalendarAnswersEachRequestWithinOneLimitAndTakesBackWhatLandsLate) {
  const auto limit = 3s;
  record("calendar", stores::Access::allowed);
  serve();
  ASSERT_TRUE(answer_of("calendar", "create_event", event_args("Seen")).contains("event"));
  eds::set_call_limit_for_tests(limit);  // once open: the first start of the data server is slow
  std::vector<std::uint64_t> writes;
  std::uint64_t listing = 0;
  Clock::time_point sent;
  {
    testsupport::StoppedDataServer hung(DataServerPart::calendars);
    ASSERT_TRUE(hung.stopped());
    sent = Clock::now();
    for (const char* title : {"Lost 1", "Lost 2", "Lost 3"})
      writes.push_back(send("calendar", "create_event", event_args(title)));
    listing = send("calendar", "list_events", november);
    auto all = writes;
    all.push_back(listing);
    auto came = arrivals(all);
    ASSERT_EQ(came.size(), all.size());
    const auto& listed = came[listing];
    EXPECT_EQ(titles_of(listed.second.value("result", json()).value("answer", json()), "events", "title"),
              std::multiset<std::string>{"Seen"})
        << listed.second.dump();
    for (auto id : writes) {
      const auto& [when, answer] = came[id];
      EXPECT_LT(listed.first, when) << "the listing waited behind a write";
      ASSERT_TRUE(answer.contains("problem")) << answer.dump();
      EXPECT_NE(answer["problem"].get<std::string>().find("did not answer in time"), std::string::npos)
          << answer.dump();
      // One limit for the request, its wait for the others before it included: a busy machine
      // gets a second or two more, never a second limit.
      EXPECT_LT(when - sent, limit + 2s) << answer.dump();
    }
  }
  OtherCalendar other;
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        const auto held = other.titles();
        return held.count("Lost 1") + held.count("Lost 2") + held.count("Lost 3") == 0;
      },
      120s))
      << "left in the calendar";
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        return titles_of(answer_of("calendar", "list_events", november), "events", "title") ==
               std::multiset<std::string>{"Seen"};
      },
      120s));
  eds::set_call_limit_for_tests(10s);
}

// The time limit is the data server's, not the person's: a change sent while the person is still
// asked whether the app may use Contacts waits for the answer, then gets its full time.
TEST_F(DataServerLife, AChangeQueuedBehindAQuestionToThePersonKeepsItsTime) {
  const auto limit = 5s;
  testsupport::OtherProgram warm;  // the address book process runs, so the store opens quickly
  std::promise<void> answer;
  auto answered = answer.get_future().share();
  std::atomic<int> asked{0};
  contacts::Options options;
  options.ask = [&](const stores::StoredService&) -> std::optional<bool> {
    ++asked;
    answered.wait();
    return true;
  };
  rows_ = {contacts::row(options)};
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  ASSERT_TRUE(testsupport::serve_system_role(app_, *standin_, context));
  const auto first = send("contacts", "list_contacts", json::object());
  ASSERT_TRUE(testsupport::eventually([&] { return asked.load() == 1; }, 60s));
  eds::set_call_limit_for_tests(limit);
  const auto queued = send("contacts", "create_contact", {{"given_name", "Patient"}});
  ASSERT_TRUE(
      testsupport::eventually([&] { return stores::worker_for(contacts::contacts_service).pending() == 1; }, 60s));
  std::this_thread::sleep_for(limit + 1s);  // the person takes longer than the data server may
  answer.set_value();
  auto came = arrivals({first, queued});
  ASSERT_EQ(came.size(), 2u);
  EXPECT_TRUE(came[queued].second.contains("result")) << came[queued].second.dump();
  EXPECT_EQ(names_in_book().count("Patient"), 1u);
  eds::set_call_limit_for_tests(10s);
}

// The same for the address book: a listing and a person read from the copy are answered while a
// new person waits on the hung process, and the person it takes late is taken out again.
TEST_F(DataServerLife, AHungAddressBookAnswersReadsBesideAWaitingWriteAndTakesBackWhatLandsLate) {
  const auto limit = 3s;
  record("contacts", stores::Access::allowed);
  serve();
  const auto ada = answer_of("contacts", "create_contact", {{"given_name", "Ada"}});
  ASSERT_TRUE(ada.contains("contact")) << ada.dump();
  eds::set_call_limit_for_tests(limit);  // once open: the first start of the data server is slow
  const std::string ada_id = ada["contact"].value("id", "");
  {
    testsupport::StoppedDataServer hung(DataServerPart::address_books);
    ASSERT_TRUE(hung.stopped());
    const auto sent = Clock::now();
    const auto write = send("contacts", "create_contact", {{"given_name", "Lost"}});
    const auto listing = send("contacts", "list_contacts", json::object());
    const auto one = send("contacts", "get_contact", {{"id", ada_id}});
    auto came = arrivals({write, listing, one});
    ASSERT_EQ(came.size(), 3u);
    EXPECT_LT(came[listing].first, came[write].first);
    EXPECT_LT(came[one].first, came[write].first);
    EXPECT_EQ(titles_of(came[listing].second["result"]["answer"], "contacts", "given_name"),
              std::multiset<std::string>{"Ada"});
    EXPECT_TRUE(came[write].second.contains("problem")) << came[write].second.dump();
    EXPECT_LT(came[write].first - sent, limit + 2s);
  }
  EXPECT_TRUE(testsupport::eventually([&] { return names_in_book().count("Lost") == 0; }, 120s)) << "left in the book";
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        return titles_of(answer_of("contacts", "list_contacts"), "contacts", "given_name") ==
               std::multiset<std::string>{"Ada"};
      },
      120s));
  eds::set_call_limit_for_tests(10s);
}

// A data server that keeps objects under ids of its own (as an online account's does): the app
// answers with those ids and knows each new object once, by them.
TEST_F(DataServerLife, IdsTheDataServerGivesAreTheRecordsIds) {
  record("calendar", stores::Access::allowed);
  record("contacts", stores::Access::allowed);
  eds::seams().given_id = [](const std::string& id) { return "server-" + id; };
  serve();
  const auto made = answer_of("calendar", "create_event", event_args("Given"));
  const std::string event_id = made["event"].value("id", "");
  EXPECT_TRUE(event_id.starts_with("server-")) << made.dump();
  OtherCalendar other;
  EXPECT_TRUE(other.has(event_id));
  const auto listed = answer_of("calendar", "list_events", november);
  ASSERT_EQ(listed["events"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["events"][0].value("id", ""), event_id);
  auto changed = event_args("Given again");
  changed["id"] = event_id;
  EXPECT_TRUE(answer_of("calendar", "update_event", changed).contains("event"));
  EXPECT_EQ(other.titles(), std::multiset<std::string>{"Given again"});

  const auto person = answer_of("contacts", "create_contact", {{"given_name", "Grace"}});
  const std::string person_id = person["contact"].value("id", "");
  EXPECT_TRUE(person_id.starts_with("server-")) << person.dump();
  testsupport::OtherProgram book;
  EXPECT_NE(book.text(person_id), "");
  const auto people = answer_of("contacts", "list_contacts");
  ASSERT_EQ(people["contacts"].size(), 1u) << people.dump();
  EXPECT_EQ(people["contacts"][0].value("id", ""), person_id);
  EXPECT_EQ(answer_of("contacts", "get_contact", {{"id", person_id}})["contact"].value("given_name", ""), "Grace");
  eds::seams().given_id = nullptr;
}

// A calendar or address book that cannot be read (its backend does not open) is named by every
// answer, not left out of it; turned off, the others are served again.
TEST_F(DataServerLife, ASourceThatCannotBeReadIsNamedUntilItIsTurnedOff) {
  record("calendar", stores::Access::allowed);
  record("contacts", stores::Access::allowed);
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  ASSERT_TRUE(registry) << error->message;
  std::vector<ESource*> broken;
  for (auto [uid, title, extension] : {std::tuple{"broken-calendar", "Work", E_SOURCE_EXTENSION_CALENDAR},
                                       std::tuple{"broken-book", "Club", E_SOURCE_EXTENSION_ADDRESS_BOOK}}) {
    ESource* source = e_source_new_with_uid(uid, nullptr, &error);
    e_source_set_display_name(source, title);
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(static_cast<ESourceBackend*>(e_source_get_extension(source, extension)),
                                      "nonesuch");
    ASSERT_TRUE(e_source_registry_commit_source_sync(registry, source, nullptr, &error)) << error->message;
    broken.push_back(source);
  }
  serve();
  const auto calendars = call("calendar", "list_calendars");
  ASSERT_TRUE(calendars.contains("problem")) << calendars.dump();
  EXPECT_NE(calendars["problem"].get<std::string>().find("The calendar \"Work\" could not be read"), std::string::npos)
      << calendars.dump();
  const auto people = call("contacts", "list_contacts");
  ASSERT_TRUE(people.contains("problem")) << people.dump();
  EXPECT_NE(people["problem"].get<std::string>().find("The address book \"Club\" could not be read"), std::string::npos)
      << people.dump();

  // Turned off, as the desktop's settings do it: on the registry's own source.
  for (ESource* made : broken) {
    ESource* source = e_source_registry_ref_source(registry, e_source_get_uid(made));
    ASSERT_TRUE(source);
    e_source_set_enabled(source, FALSE);
    ASSERT_TRUE(e_source_write_sync(source, nullptr, &error)) << error->message;
    g_object_unref(source);
    g_object_unref(made);
  }
  g_object_unref(registry);
  EXPECT_TRUE(testsupport::eventually([&] { return !call("calendar", "list_calendars").contains("problem"); }, 120s));
  EXPECT_TRUE(testsupport::eventually([&] { return !call("contacts", "list_contacts").contains("problem"); }, 120s));
}

// The app ends while a store opens on a data server that does not answer: the request that opens
// it, and the ones waiting behind, are each answered within the exit's budget, and the store
// workers let the process go.
TEST_F(DataServerLife, EndingWhileAStoreOpensAnswersEveryRequestInTheExitsBudget) {
  eds::set_call_limit_for_tests(60s);  // longer than any wait here: only the exit ends it
  record("calendar", stores::Access::allowed);
  record("contacts", stores::Access::allowed);
  serve(false);          // the stores open at the calls below, not before
  OtherCalendar waking;  // the processes run, and hang from now on
  testsupport::OtherProgram book;
  testsupport::StoppedDataServer calendars(DataServerPart::calendars);
  testsupport::StoppedDataServer books(DataServerPart::address_books);
  ASSERT_TRUE(calendars.stopped() && books.stopped());
  std::vector<std::uint64_t> ids{send("calendar", "list_calendars", json::object()),
                                 send("calendar", "create_event", event_args("Late")),
                                 send("contacts", "list_contacts", json::object())};
  // The calendar store is opening (or a look opens it), and the second call waits behind.
  ASSERT_TRUE(
      testsupport::eventually([&] { return stores::worker_for(calendar::calendar_service).pending() >= 1; }, 60s));
  const auto ending = Clock::now();
  app::stop_waiting_work(app_, 5s);
  auto came = arrivals(ids);
  EXPECT_EQ(came.size(), ids.size());
  for (const auto& [id, arrival] : came) {
    EXPECT_LT(arrival.first - ending, 5s) << arrival.second.dump();
    EXPECT_TRUE(arrival.second.contains("problem")) << arrival.second.dump();
  }
  // The workers' threads let go at once, whatever the data server does.
  EXPECT_TRUE(stores::stop_workers(10s));
}

// The app ends while a write waits on a stopped calendar and address-book process. Each answer
// says the change may still be made and is taken back at the next start; what is owed is in the
// app home. The processes go on and take what they take; the next start takes it back, so an
// engine that makes the change again leaves it there once.
TEST_F(DataServerLife, AWriteOnItsWayWhenTheAppEndsIsTakenBackAtTheNextStart) {
  eds::set_call_limit_for_tests(60s);  // longer than any wait here: only the exit ends it
  record("calendar", stores::Access::allowed);
  record("contacts", stores::Access::allowed);
  serve();
  ASSERT_TRUE(answer_of("calendar", "create_event", event_args("Seen")).contains("event"));
  ASSERT_TRUE(answer_of("contacts", "create_contact", {{"given_name", "Ada"}}).contains("contact"));
  const auto calendar_owed = home_ / "take-back-calendar.json";
  const auto contacts_owed = home_ / "take-back-contacts.json";
  EXPECT_FALSE(std::filesystem::exists(calendar_owed));
  EXPECT_FALSE(std::filesystem::exists(contacts_owed));
  {
    testsupport::StoppedDataServer calendars(DataServerPart::calendars);
    testsupport::StoppedDataServer books(DataServerPart::address_books);
    ASSERT_TRUE(calendars.stopped() && books.stopped());
    const std::vector<std::uint64_t> writes{send("calendar", "create_event", event_args("Late")),
                                            send("contacts", "create_contact", {{"given_name", "Late"}})};
    // Kept before the calls go out.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return std::filesystem::exists(calendar_owed) && std::filesystem::exists(contacts_owed); }, 60s));
    std::this_thread::sleep_for(300ms);  // the calls on their way to the stopped processes
    // As the exit answers them (its calls are not cancelled here, so that this process can start
    // the stores again below; the process that ends lets them go).
    for (const auto* service : {&calendar::calendar_service, &contacts::contacts_service})
      (void)stores::worker_for(*service).stop(0ms);
    auto came = arrivals(writes);
    ASSERT_EQ(came.size(), writes.size());
    EXPECT_EQ(came[writes[0]].second.value("problem", ""),
              "Calendar stopped before answering. The change may still be made; the app takes it back when it starts "
              "again.");
    EXPECT_EQ(came[writes[1]].second.value("problem", ""),
              "Contacts stopped before answering. The change may still be made; the app takes it back when it starts "
              "again.");
  }
  // The processes go on: what they take of the writes is there for a moment, and still owed.
  for (const auto* service : {&calendar::calendar_service, &contacts::contacts_service})
    EXPECT_TRUE(stores::worker_for(*service).stop(60s));
  EXPECT_TRUE(std::filesystem::exists(calendar_owed));
  EXPECT_TRUE(std::filesystem::exists(contacts_owed));
  OtherCalendar other;
  const auto had_event = other.titles().count("Late");
  const auto had_person = names_in_book().count("Late");
  std::printf("the stopped processes took %zu event and %zu person\n", had_event, had_person);

  // The next start: its stores take back what is owed as they open.
  stores::ChangeFeed feed;
  {
    auto calendar = calendar::open_calendar_store(feed, home_ / stores::access_file_name);
    ASSERT_TRUE(calendar) << calendar.error();
    auto listed = (*calendar)->find({.kind = calendar::event_kind});
    ASSERT_TRUE(listed);
    std::multiset<std::string> titles;
    for (const auto& record : *listed) titles.insert(record.body.value("title", ""));
    EXPECT_EQ(titles, std::multiset<std::string>{"Seen"});
    auto book = contacts::open_book_store(feed, home_ / "contacts.sqlite", home_ / stores::access_file_name);
    auto people = book->find({.kind = contacts::person_kind});
    ASSERT_TRUE(people) << people.error();
    std::multiset<std::string> names;
    for (const auto& record : *people) names.insert(record.body.value("given_name", ""));
    EXPECT_EQ(names, std::multiset<std::string>{"Ada"});
  }
  EXPECT_EQ(other.titles(), std::multiset<std::string>{"Seen"});
  EXPECT_EQ(names_in_book(), std::multiset<std::string>{"Ada"});
  EXPECT_FALSE(std::filesystem::exists(calendar_owed));
  EXPECT_FALSE(std::filesystem::exists(contacts_owed));
  eds::set_call_limit_for_tests(10s);
}

// The app ends with its stores open and the data server hung: nothing of the stores' end waits on
// it (a view stopped waits the bus's 25 s each), so the process ends within its budget.
TEST_F(DataServerLife, EndingWithOpenStoresAndAHungDataServerWaitsForNothing) {
  record("calendar", stores::Access::allowed);
  record("contacts", stores::Access::allowed);
  serve();
  ASSERT_TRUE(answer_of("calendar", "list_calendars").contains("calendars"));
  ASSERT_TRUE(answer_of("contacts", "list_contacts").contains("contacts"));
  testsupport::StoppedDataServer calendars(DataServerPart::calendars);
  testsupport::StoppedDataServer books(DataServerPart::address_books);
  ASSERT_TRUE(calendars.stopped() && books.stopped());
  app::stop_waiting_work(app_, 1s);
  EXPECT_TRUE(stores::stop_workers(10s));
}

}  // namespace
