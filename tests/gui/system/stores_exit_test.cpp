// The real shell ending (SIGTERM) while a write waits on a stopped calendar and address-book
// process of a data server of the test's own: the engine is told the change may still be made and
// is taken back at the next start, the processes go on (SIGCONT) and take what they take, and the
// next start of the shell leaves the person's data without it. Runs under support/with-eds (the
// "gui_stores" test), so the data server and the shell share home folders no one else uses.

#include "gui/shell_process.hpp"

#include "support/data_server_processes.hpp"
#include "support/default_source.hpp"
#include "system/stores/record_store.hpp"

#include <libebook/libebook.h>
#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;
using testsupport::DataServerPart;
namespace fs = std::filesystem;

// What another program reads of the default calendar's titles and the default book's given names,
// through the data server's processes (so after any call they still had queued).
std::multiset<std::string> titles_elsewhere() {
  std::multiset<std::string> out;
  GError* error = nullptr;
  auto [registry, source, problem] = testsupport::default_source(testsupport::DefaultKind::calendar);
  EClient* client =
      source ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error)
             : nullptr;
  GSList* components = nullptr;
  if (client && e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), "#t", &components, nullptr, &error))
    for (GSList* at = components; at; at = at->next) {
      const char* summary = i_cal_component_get_summary(static_cast<ICalComponent*>(at->data));
      out.insert(summary ? summary : "");
    }
  else
    ADD_FAILURE() << (error ? error->message : source ? "no calendar" : problem.c_str());
  g_slist_free_full(components, g_object_unref);
  g_clear_error(&error);
  if (client) g_object_unref(client);
  if (source) g_object_unref(source);
  if (registry) g_object_unref(registry);
  return out;
}

std::multiset<std::string> names_elsewhere() {
  std::multiset<std::string> out;
  GError* error = nullptr;
  auto [registry, source, problem] = testsupport::default_source(testsupport::DefaultKind::address_book);
  EClient* client = source ? e_book_client_connect_sync(source, (guint32)-1, nullptr, &error) : nullptr;
  GSList* contacts = nullptr;
  if (client && e_book_client_get_contacts_sync(E_BOOK_CLIENT(client), "(contains \"x-evolution-any-field\" \"\")",
                                                &contacts, nullptr, &error))
    for (GSList* at = contacts; at; at = at->next) {
      const char* name = static_cast<const char*>(e_contact_get_const(E_CONTACT(at->data), E_CONTACT_GIVEN_NAME));
      out.insert(name ? name : "");
    }
  else
    ADD_FAILURE() << (error ? error->message : source ? "no address book" : problem.c_str());
  g_slist_free_full(contacts, g_object_unref);
  g_clear_error(&error);
  if (client) g_object_unref(client);
  if (source) g_object_unref(source);
  if (registry) g_object_unref(registry);
  return out;
}

class ShellStores : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TOVRA_GUI_STORES")) GTEST_SKIP() << "runs as gui_stores, on a data server of its own";
    // The shell's data folder is the one the data server was given, as on a desktop.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    folder_ = fs::path(data).parent_path();
    const auto home = folder_ / "data" / "tovra-app";
    fs::create_directories(home);
    auto access = system_requests::stores::SqliteRecordStore::open(home / "access.sqlite");
    ASSERT_TRUE(access) << access.error();
    for (const char* service : {"calendar", "contacts"})
      ASSERT_TRUE(access->set_access(service, system_requests::stores::Access::allowed));
  }

  std::unique_ptr<ShellProcess> start() {
    auto shell = ShellProcess::started({.folder = folder_});
    const json role = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
    if (!eventually([&] { return shell->engine_control({{"subscribers", role}}).value("count", 0) == 1; }))
      throw std::runtime_error("the system role did not attach");
    return shell;
  }
  // Pushes a call on the system role; its id.
  std::uint64_t send(ShellProcess& shell, const std::string& service, const std::string& tool, const json& args) {
    json push = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
    push["params"] = {
        {"id", ++last_id_}, {"kind", "system.call"}, {"service", service}, {"tool", tool}, {"args", args}};
    EXPECT_EQ(shell.engine_control({{"push", push}})["sent"], 1);
    return last_id_;
  }
  // The answer the engine heard for a request, or null.
  static json heard(const ShellProcess& shell, std::uint64_t id) {
    for (const auto& entry : shell.engine_requests())
      if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", std::uint64_t{0}) == id)
        return entry["params"];
    return nullptr;
  }
  json call(ShellProcess& shell, const std::string& service, const std::string& tool, const json& args) {
    const auto id = send(shell, service, tool, args);
    json answer;
    EXPECT_TRUE(eventually([&] { return !(answer = heard(shell, id)).is_null(); }, std::chrono::minutes(2))) << tool;
    return answer;
  }

  fs::path folder_;
  // Shared by the tests: the stand-in's record of what it heard outlives one test's shell, so an id
  // used again would find an earlier test's answer.
  static inline std::uint64_t last_id_ = 0;
};

TEST_F(ShellStores, AWriteOnItsWayWhenTheShellEndsIsTakenBackAtTheNextStart) {
  const json event = {{"title", "Late"}, {"start", "2026-11-10T09:00:00+01:00"}, {"end", "2026-11-10T10:00:00+01:00"}};
  const auto home = folder_ / "data" / "tovra-app";
  {
    auto shell = start();
    // The stores open, and the data server's processes run.
    auto seen = event;
    seen["title"] = "Seen";
    ASSERT_TRUE(call(*shell, "calendar", "create_event", seen).contains("result"));
    ASSERT_TRUE(call(*shell, "contacts", "create_contact", {{"given_name", "Ada"}}).contains("result"));
    testsupport::StoppedDataServer calendars(DataServerPart::calendars);
    testsupport::StoppedDataServer books(DataServerPart::address_books);
    ASSERT_TRUE(calendars.stopped() && books.stopped());
    const auto write = send(*shell, "calendar", "create_event", event);
    const auto person = send(*shell, "contacts", "create_contact", {{"given_name", "Late"}});
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(home / "take-back-calendar.json") && fs::exists(home / "take-back-contacts.json"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the calls on their way
    EXPECT_EQ(shell->terminate(), 0);
    EXPECT_EQ(heard(*shell, write),
              (json{{"id", write},
                    {"problem",
                     "Calendar stopped before answering. The change may still be made; the app takes it back "
                     "when it starts again."}}));
    EXPECT_EQ(heard(*shell, person),
              (json{{"id", person},
                    {"problem",
                     "Contacts stopped before answering. The change may still be made; the app takes it back "
                     "when it starts again."}}));
  }
  // The processes went on and took what they took; the next start takes it back.
  const auto titles_meanwhile = titles_elsewhere();
  const auto names_meanwhile = names_elsewhere();
  std::printf("meanwhile the calendar holds %zu and the book %zu of the late writes\n", titles_meanwhile.count("Late"),
              names_meanwhile.count("Late"));
  auto shell = start();
  const auto listed = call(*shell, "calendar", "list_events", {{"start", "2026-11-01"}, {"end", "2026-12-01"}});
  ASSERT_TRUE(listed.contains("result")) << listed.dump();
  std::multiset<std::string> titles;
  for (const auto& one : listed["result"]["answer"]["events"]) titles.insert(one.value("title", ""));
  EXPECT_EQ(titles, std::multiset<std::string>{"Seen"});
  const auto people = call(*shell, "contacts", "list_contacts", json::object());
  ASSERT_TRUE(people.contains("result")) << people.dump();
  std::multiset<std::string> names;
  for (const auto& one : people["result"]["answer"]["contacts"]) names.insert(one.value("given_name", ""));
  EXPECT_EQ(names, std::multiset<std::string>{"Ada"});
  EXPECT_EQ(titles_elsewhere(), std::multiset<std::string>{"Seen"});
  EXPECT_EQ(names_elsewhere(), std::multiset<std::string>{"Ada"});
  EXPECT_FALSE(fs::exists(home / "take-back-calendar.json"));
  EXPECT_FALSE(fs::exists(home / "take-back-contacts.json"));
  // Made again by the engine, it is there once.
  ASSERT_TRUE(call(*shell, "calendar", "create_event", event).contains("result"));
  ASSERT_TRUE(call(*shell, "contacts", "create_contact", {{"given_name", "Late"}}).contains("result"));
  EXPECT_EQ(titles_elsewhere().count("Late"), 1u);
  EXPECT_EQ(names_elsewhere().count("Late"), 1u);
}

// What the desktop's own programs see of the app's contacts: a middle name the full name leaves out
// finds the person, and a rename refiles the card under the new name.
TEST_F(ShellStores, ANameSearchAndARenameAsTheDesktopSeesThem) {
  auto [registry, source, problem] = testsupport::default_source(testsupport::DefaultKind::address_book);
  ASSERT_TRUE(source) << problem;
  GError* error = nullptr;
  EClient* client = e_book_client_connect_sync(source, (guint32)-1, nullptr, &error);
  ASSERT_TRUE(client) << (error ? error->message : "");
  const auto add = [&](const char* vcard) {
    EContact* contact = e_contact_new_from_vcard(vcard);
    EXPECT_TRUE(e_book_client_add_contact_sync(E_BOOK_CLIENT(client), contact, E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                               nullptr, &error));
    g_object_unref(contact);
  };
  add("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:anna\r\nN:Svensson;Anna;Maria;;\r\nFN:Anna Svensson\r\n"
      "X-EVOLUTION-FILE-AS:Svensson\\, Anna\r\nEND:VCARD\r\n");
  add("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:karl\r\nN:Berg;Karl;;;\r\nFN:Karl Maria Berg\r\nEND:VCARD\r\n");
  auto shell = start();
  const auto found = call(*shell, "contacts", "search_contacts", {{"query", "maria"}});
  ASSERT_TRUE(found.contains("result") && found["result"]["answer"]["contacts"].is_array()) << found.dump();
  std::set<std::string> ids;
  for (const auto& person : found["result"]["answer"]["contacts"]) ids.insert(person["id"]);
  EXPECT_EQ(ids, (std::set<std::string>{"anna", "karl"})) << found;

  ASSERT_TRUE(call(*shell, "contacts", "update_contact", {{"id", "anna"}, {"family_name", "Lind"}}).contains("result"));
  EContact* read = nullptr;
  ASSERT_TRUE(e_book_client_get_contact_sync(E_BOOK_CLIENT(client), "anna", &read, nullptr, &error));
  EXPECT_STREQ(static_cast<const char*>(e_contact_get_const(read, E_CONTACT_FILE_AS)), "Lind, Anna");
  g_object_unref(read);
  g_object_unref(client);
  g_object_unref(source);
  g_object_unref(registry);
}

}  // namespace
