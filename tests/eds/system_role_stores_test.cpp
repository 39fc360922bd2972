// The system role's own start over the real table: the stores of a fresh app home and the private
// data server's address books, and changes of each reported to the engine.

#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/default_source.hpp"
#include "support/other_address_book.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/calendar/calendar_store.hpp"
#include "system/contacts/book_store.hpp"
#include "system/reminders/task_lists.hpp"
#include "system/role/system.hpp"
#include "system/services.hpp"
#include "system/stores/change_feed.hpp"
#include "system/stores/local_stores.hpp"

#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <set>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

class SystemRole : public testsupport::SystemRoleTest {};

// The set-up step's own start: the real table, local stores in a fresh app home, and changes of
// a store reported to the engine.
TEST_F(SystemRole, ServeSystemAnswersFromTheTableAndReportsStoreChanges) {
  ASSERT_TRUE(stores::use_folder(home_));
  serve_system(app_);
  ASSERT_TRUE(attached());

  push(json::parse(R"({"id": 1, "kind": "system.access", "service": "calendar"})"));
  push(json::parse(R"({"id": 2, "kind": "system.call", "service": "contacts", "tool": "list_contacts"})"));
  push(json::parse(R"({"id": 3, "kind": "system.call", "service": "reminders", "tool": "list_reminder"})"));
  ASSERT_TRUE(answered(1) && answered(2) && answered(3));
  EXPECT_EQ(answers_for(1).at(0), json::parse(R"({"id": 1, "result": "not_asked"})"));
  // Nobody can be asked here (no main loop), so access is refused for now.
  EXPECT_EQ(answers_for(2).at(0), json::parse(R"({"id": 2, "result": {"denied": true}})"));
  // The access gate comes before the tool's name.
  EXPECT_EQ(answers_for(3).at(0), json::parse(R"({"id": 3, "result": {"denied": true}})"));

  // Once the person allowed them, the change watch opens the stores without a call.
  {
    auto kept = stores::SqliteRecordStore::open(home_ / "access.sqlite");
    ASSERT_TRUE(kept) << kept.error();
    for (const char* service : {"calendar", "contacts", "reminders"})
      ASSERT_TRUE(kept->set_access(service, stores::Access::allowed));
  }
  ASSERT_TRUE(testsupport::eventually(
      [] { return calendar::data_server_opened() && reminders::data_server_opened() && contacts::books_opened(); },
      120s));

  // Calendar and Reminders share one feed, so one change reports both: here an event another
  // program writes to the data server's default calendar.
  {
    auto [registry, source, problem] = testsupport::default_source(testsupport::DefaultKind::calendar);
    ASSERT_TRUE(source) << problem;
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, (guint32)-1, nullptr, &error);
    ASSERT_TRUE(client) << error->message;
    ICalComponent* lunch = i_cal_component_new_from_string(
        "BEGIN:VEVENT\r\nUID:e1\r\nDTSTART:19700101T000000Z\r\nDTEND:19700101T010000Z\r\nSUMMARY:Lunch\r\nEND:"
        "VEVENT\r\n");
    ASSERT_TRUE(e_cal_client_create_object_sync(E_CAL_CLIENT(client), lunch, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                nullptr, &error))
        << error->message;
    g_object_unref(lunch);
    g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);
  }
  // Contacts are the data server's too: another program adds one to the address book.
  testsupport::OtherProgram other;
  other.add(testsupport::card({"UID:c1", "FN:Ada"}));
  // Each service is told; a busy machine may tell one twice.
  const std::set<std::string> all{"calendar", "contacts", "reminders"};
  const auto told = [](const std::vector<json>& entries) {
    std::set<std::string> services;
    for (const auto& entry : entries)
      if (entry.value("method", "") == "shell.systemChanged")
        services.insert(entry.value("params", json::object()).value("service", ""));
    return services;
  };
  ASSERT_TRUE(standin_->wait_for([&](const std::vector<json>& entries) { return told(entries) == all; }));
  std::set<std::string> services;
  for (const auto& report : logged("shell.systemChanged")) services.insert(report["service"].get<std::string>());
  EXPECT_EQ(services, all);
}

}  // namespace
