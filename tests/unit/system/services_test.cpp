#include "system/messages/service.hpp"
#include "system/role/table.hpp"

#include <gtest/gtest.h>

namespace {

using namespace system_requests;

TEST(ServiceTable, HasTheSevenRowsInOrder) {
  std::vector<std::string> names;
  for (const auto& row : system_services()) names.push_back(row.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"calendar", "contacts", "photos", "messages", "reminders", "location", "files"}));
}

TEST(ServiceTable, MatchesNamesExactly) {
  ASSERT_NE(service_named(system_services(), "reminders"), nullptr);
  EXPECT_EQ(service_named(system_services(), "reminders")->name, "reminders");
  for (const char* near : {"reminder", "Reminders", " reminders", "reminders ", ""})
    EXPECT_EQ(service_named(system_services(), near), nullptr) << near;
}

// A name a row does not have gets the row's "has no tool" text. (Rows with an access gate answer
// it after the gate: see the calendar role's tests.)
TEST(ServiceTable, UnknownToolsGetTheirRowsNoToolText) {
  struct Case {
    const char* service;
    const char* tool;
    std::optional<std::string> problem;  // nothing: unavailable
  };
  const Case cases[] = {
      {"location", "where", R"(Location Services has no tool "where".)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.tool);
    auto out = service_named(system_services(), c.service)->call(c.tool, json::object());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.problem ? Failure::problem(*c.problem) : Failure::unavailable());
  }
}

// The files row: the folder comes first, also for a tool it does not have.
TEST(ServiceTable, FilesRowReadsTheFolderBeforeTheTool) {
  const auto* files = service_named(system_services(), "files");
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->access(), "allowed");
  EXPECT_EQ(files->call("delete", json::object()).error(), Failure::problem("folder is required."));
  EXPECT_EQ(files->call("delete", json{{"folder", "/"}}).error(), Failure::problem(R"(Files has no tool "delete".)"));
  EXPECT_EQ(files->call("watch", json::object()).error(), Failure::problem("folders must be a list of text."));
}

TEST(ServiceTable, AccessOfRowsWithoutAStoreNeverAsks) {
  // Messages has no database on most of these computers, and then says so.
  const bool database = std::filesystem::exists(messages::default_options().database);
  EXPECT_EQ(service_named(system_services(), "messages")->access(),
            database ? std::string("allowed") : std::string(unavailable_state));
  EXPECT_EQ(service_named(system_services(), "files")->access(), "allowed");
}

}  // namespace
