// The Messages tools end to end: requests pushed by the stand-in engine on the "system" role,
// answered from a chat.db the test makes, with the poller's change reports.

#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/chat_db_fixture.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/messages/service.hpp"
#include "system/role/system.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

class MessagesRole : public testsupport::SystemRoleTest {
 protected:
  void SetUp() override {
    SystemRoleTest::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so it has to be checked
    // before home_ is used.
    if (HasFatalFailure()) return;
    options_.home = home_;
    options_.database = home_ / "Library" / "Messages" / "chat.db";
    // A fixed offset of one hour keeps the expected times the same in any time zone.
    options_.offset = [](double) { return 3600; };
    options_.poll_every = 50ms;
    fx_.emplace(testsupport::ChatDb::create(options_.database));
  }
  // The base is torn down first, so the database fixture outlasts the role that reads from it.
  void TearDown() override {
    SystemRoleTest::TearDown();
    fx_.reset();
  }

  // Call it once per test, after the options are final. A second call would add a row but watch
  // the first one again.
  void serve() {
    rows_.push_back(messages::row(options_));
    auto context = std::make_shared<Context>(default_context());
    context->services = rows_;
    rows_.front().watch_changes(report_changes(app_, "messages"));
    ASSERT_TRUE(testsupport::serve_system_role(app_, *standin_, context));
  }

  // Sends one request under a fresh id and returns its answer. An empty tool asks for the
  // service's access instead of calling a tool. A missing answer fails the test but does not stop
  // it.
  json ask(const std::string& tool, const json& args = json::object()) {
    const auto id = ++last_id_;
    json params{{"id", id}, {"kind", "system.call"}, {"service", "messages"}, {"tool", tool}, {"args", args}};
    if (tool.empty()) params = {{"id", id}, {"kind", "system.access"}, {"service", "messages"}};
    auto answer = testsupport::ask_system_role(*standin_, params);
    EXPECT_FALSE(answer.is_null()) << tool;
    return answer;
  }
  std::size_t change_reports() {
    std::size_t n = 0;
    for (const auto& entry : standin_->requests()) n += entry.value("method", "") == "shell.systemChanged";
    return n;
  }

  // Optional so that it can be made in SetUp and let go early by a test that wants no database.
  std::optional<testsupport::ChatDb> fx_;
  messages::Options options_;
  std::vector<SystemService> rows_;
  std::uint64_t last_id_ = 0;
};

TEST_F(MessagesRole, AnswersToolsAndReportsNewMessages) {
  auto& fx = *fx_;
  const auto kim = fx.handle("kim@example.se");
  const auto chat = fx.chat("chat-kim", {kim}, 45, "Kim");
  fx.message({.guid = "m1", .chat = chat, .handle = kim, .text = "hello", .date = 10});
  serve();

  EXPECT_EQ(ask(""), json::parse(R"({"result": "allowed"})"));
  auto list = ask("list_conversations");
  ASSERT_TRUE(list.contains("result")) << list.dump();
  const auto& conversation = list["result"]["answer"]["conversations"][0];
  EXPECT_EQ(conversation["id"], "chat-kim");
  EXPECT_EQ(conversation["name"], "Kim");
  // Message dates count from 2001-01-01 00:00 UTC: 10 seconds later, shown one hour east, is
  // 01:00:10+01:00.
  EXPECT_EQ(conversation["last_message"]["sent"], "2001-01-01T01:00:10+01:00");
  EXPECT_EQ(conversation["last_message"]["from"],
            json::parse(R"({"handle": "kim@example.se", "kind": "email", "name": null})"));
  EXPECT_EQ(ask("list_messages", {{"limit", 0}}), json({{"problem", "limit must be a whole number of at least 1."}}));
  // An unknown id is a normal answer holding null, whereas a bad argument, as above, is a problem.
  EXPECT_EQ(ask("get_conversation", {{"id", "nope"}}),
            json::parse(R"({"result": {"answer": {"conversation": null}}})"));
  // A known tool that cannot be used here is unavailable. The misspelt name below is a problem
  // instead.
  EXPECT_EQ(ask("send_message", {{"text", "hi"}, {"to", "kim@example.se"}}),
            json::parse(R"({"result": {"unavailable": true}})"));
  EXPECT_EQ(ask("list_message"), json({{"problem", "Messages has no tool \"list_message\"."}}));

  // The first change the poller sees is its baseline; then one report per new message, none for a
  // message marked read.
  // The poller's first look may come before or after a message written now, so messages are added
  // until one is reported.
  int added = 0;
  // Each round writes a message with its own guid and waits up to 2 s, so the loop ends after 50
  // messages even if nothing is ever reported.
  while (change_reports() == 0 && added < 50) {
    fx.message(
        {.guid = "new-" + std::to_string(added), .chat = chat, .handle = kim, .text = "again", .date = 20 + added});
    ++added;
    testsupport::eventually([&] { return change_reports() > 0; }, 2s);
  }
  const auto base = change_reports();
  ASSERT_GE(base, 1u);
  fx.exec("UPDATE message SET is_read = 1");
  fx.message({.guid = "m3", .chat = chat, .handle = kim, .text = "third", .date = 30});
  ASSERT_TRUE(testsupport::eventually([&] { return change_reports() >= base + 1; }));
  EXPECT_EQ(change_reports(), base + 1);  // the message marked read was no report of its own
  auto reports = standin_->requests();
  for (const auto& entry : reports)
    if (entry.value("method", "") == "shell.systemChanged") {
      // A report names the service and nothing else; no message text goes with it.
      EXPECT_EQ(entry["params"], json({{"service", "messages"}}));
    }
}

TEST_F(MessagesRole, WithoutPermissionEveryToolIsDenied) {
  // The database is in place here, and only the permission probe fails.
  options_.probe = [](const std::filesystem::path&) { return EPERM; };
  serve();
  EXPECT_EQ(ask(""), json::parse(R"({"result": "denied"})"));
  // Permission is settled before the tool's name is looked at: no_such_tool is denied too, not
  // reported as a problem.
  for (const char* tool : {"list_messages", "no_such_tool", "send_message"})
    EXPECT_EQ(ask(tool), json::parse(R"({"result": {"denied": true}})")) << tool;
}

TEST_F(MessagesRole, WithoutADatabaseEveryAnswerIsUnavailable) {
  // The fixture lets go of the database before its file is removed, and serve() comes after, so
  // the service never sees the file.
  fx_.reset();
  std::filesystem::remove(options_.database);
  serve();
  EXPECT_EQ(ask(""), json::parse(R"({"result": {"unavailable": true}})"));
  for (const char* tool : {"list_messages", "get_attachment", "send_message"})
    EXPECT_EQ(ask(tool), json::parse(R"({"result": {"unavailable": true}})")) << tool;
}

}  // namespace
