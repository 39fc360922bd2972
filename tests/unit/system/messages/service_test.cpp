// The messages row's tools over a chat.db made here, with a recording launcher and a file system
// fake for the files that wait in the cloud; and the change poller.

#include "system/messages/service.hpp"
#include "support/async.hpp"
#include "support/chat_db_fixture.hpp"
#include "support/file_locks.hpp"
#include "support/hostile_files.hpp"
#include "support/standin.hpp"
#include "system/messages/poller.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace system_requests;
using namespace system_requests::messages;
using nlohmann::json;

struct RecordingLauncher : opening::Launcher {
  std::vector<std::string> calls;
  opening::Launched show_item(const std::filesystem::path& path) override {
    calls.push_back("show " + path.string());
    return {};
  }
  opening::Launched open_app(const std::string& app) override {
    calls.push_back("app " + app);
    return {};
  }
  opening::Launched open_uri(const std::string& uri) override {
    calls.push_back("uri " + uri);
    return {};
  }
  opening::Launched open_file(const std::filesystem::path& path, const std::optional<std::string>& app) override {
    calls.push_back("file " + path.string() + (app ? " with " + *app : ""));
    return {};
  }
};

// Files that the fake says wait in the cloud, and a fetch that waits until the test lets it go.
struct CloudFiles : Files {
  std::set<std::filesystem::path> dataless;
  std::uint64_t dataless_size = 10;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> fetches{0};
  OnDisk on_disk(const std::optional<std::filesystem::path>& path) override {
    if (path && dataless.contains(*path)) return {OnDisk::Kind::dataless, dataless_size, *path};
    return local_files()->on_disk(path);
  }
  void fetch(const std::filesystem::path&) override {
    ++fetches;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  }
  std::expected<std::string, std::string> read(const std::filesystem::path& path) override {
    return local_files()->read(path);
  }
};

class MessagesTools : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::make_temp_home();
    options_.home = home_;
    options_.database = home_ / "Library" / "Messages" / "chat.db";
    options_.launcher = &launcher_;
    options_.files = cloud_;
    options_.copies = home_ / "copies";
    options_.offset = [](double) { return 0; };
    fx_.emplace(testsupport::ChatDb::create(options_.database));
  }
  void TearDown() override {
    {
      std::lock_guard lock(cloud_->mutex);
      cloud_->release = true;
    }
    cloud_->changed.notify_all();
    fx_.reset();
    std::filesystem::remove_all(home_);
  }
  ValueOutcome call(const std::string& tool, const json& args = json::object()) {
    return value_of(messages::call(tool, args, options_));
  }
  std::string problem(const std::string& tool, const json& args = json::object()) {
    auto out = call(tool, args);
    EXPECT_FALSE(out) << tool << " " << args.dump();
    return out ? "" : out.error().text;
  }
  std::filesystem::path write(const std::string& name, std::size_t size) {
    const auto path = home_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'z');
    return path;
  }

  std::filesystem::path home_;
  Options options_;
  RecordingLauncher launcher_;
  std::shared_ptr<CloudFiles> cloud_ = std::make_shared<CloudFiles>();
  std::optional<testsupport::ChatDb> fx_;
};

TEST_F(MessagesTools, AccessAndToolNames) {
  EXPECT_EQ(access(options_), "allowed");
  EXPECT_EQ(problem("List_messages"), "Messages has no tool \"List_messages\".");
  options_.probe = [](const std::filesystem::path&) { return EACCES; };
  EXPECT_EQ(access(options_), "denied");
  for (const char* tool : {"list_messages", "List_messages", "send_message"})
    EXPECT_EQ(call(tool).error(), Failure::denied()) << tool;
}

// No database on this computer is "unavailable", for access and every tool; one that is there but
// cannot be read keeps its own words.
TEST_F(MessagesTools, WithoutADatabaseMessagesIsUnavailable) {
  std::filesystem::create_symlink(home_ / "gone.db", home_ / "dangling.db");
  std::ofstream(home_ / "file") << "x";
  for (const auto& database :
       {home_ / "missing.db", home_ / "no-folder" / "chat.db", home_ / "dangling.db", home_ / "file" / "chat.db"}) {
    options_.database = database;
    EXPECT_EQ(access(options_), unavailable_state) << database;
    for (const char* tool : {"list_messages", "open_attachment", "send_message", "no_such_tool"})
      EXPECT_EQ(call(tool).error(), Failure::unavailable()) << tool << " " << database;
  }
  options_.database = home_ / "file";
  EXPECT_EQ(access(options_), "allowed");
  const auto unreadable = call("list_messages");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, Failure::Kind::problem);
  EXPECT_TRUE(unreadable.error().text.starts_with("Messages could not be")) << unreadable.error().text;
}

// chat.db as a FIFO, whether the look before the open sees it or it is swapped in after: every
// request answers a problem at once, and the threads they ran on are free for the next.
TEST_F(MessagesTools, ADatabaseThatIsNotAPlainFileIsAProblemAtOnce) {
  const auto fifo = home_ / "fifo.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const chat_db::PlainOpen probes[] = {chat_db::plain_open, [](const std::filesystem::path&) { return 0; }};
  for (const auto& probe : probes) {
    Options fifo_options = options_;
    fifo_options.database = fifo;
    fifo_options.probe = probe;
    // Threads of their own, so a request that never ends fails the test instead of holding it.
    struct Answers {
      std::mutex mutex;
      std::condition_variable done;
      std::vector<ValueOutcome> outcomes;
    };
    auto answers = std::make_shared<Answers>();
    for (int i = 0; i < 50; ++i)
      std::thread([answers, fifo_options] {
        auto out = value_of(messages::call("list_conversations", json::object(), fifo_options));
        std::lock_guard lock(answers->mutex);
        answers->outcomes.push_back(std::move(out));
        answers->done.notify_all();
      }).detach();
    std::unique_lock lock(answers->mutex);
    ASSERT_TRUE(answers->done.wait_for(lock, std::chrono::seconds(30), [&] { return answers->outcomes.size() == 50; }));
    for (const auto& out : answers->outcomes) {
      ASSERT_FALSE(out.has_value());
      EXPECT_TRUE(out.error().text.starts_with("Messages could not be read: ")) << out.error().text;
    }
  }
  EXPECT_TRUE(call("list_conversations").has_value());
}

// Looking at the database never drops the read lock another connection of the shell holds on it.
TEST_F(MessagesTools, ALookAtTheDatabaseKeepsTheLocksOfOtherReaders) {
  auto reader = stores::Database::open_read_only(options_.database);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  auto statement = reader->cursor("SELECT name FROM sqlite_master");
  ASSERT_TRUE(statement.has_value()) << statement.error();
  ASSERT_TRUE((*statement)->start({}).has_value());
  ASSERT_TRUE((*statement)->step().has_value());
  ASSERT_TRUE(testsupport::holds_lock(options_.database));
  EXPECT_EQ(access(options_), "allowed");
  EXPECT_TRUE(call("list_conversations").has_value());
  EXPECT_TRUE(testsupport::holds_lock(options_.database));
}

TEST_F(MessagesTools, ListingAndConversations) {
  auto& fx = *fx_;
  const auto kim = fx.handle("+1 (555) 010-2030"), bo = fx.handle("bo@example.se");
  const auto one = fx.chat("one", {kim}, 45, std::nullopt, "SMS");
  const auto group = fx.chat("group", {kim, bo});
  // Stored times in nanoseconds, as the binds of a time filter are.
  fx.message({.guid = "m1",
              .chat = one,
              .handle = kim,
              .text = "hello",
              .date = testsupport::stored_ns(1000),
              .service = "SMS"});
  fx.message({.guid = "m2", .chat = group, .handle = bo, .text = "hi all", .date = testsupport::stored_ns(2000)});
  for (const char* limit : {R"({"limit": 0})", R"({"limit": -3})", R"({"limit": 5.0})", R"({"limit": "1"})"})
    EXPECT_EQ(problem("list_conversations", json::parse(limit)), "limit must be a whole number of at least 1.")
        << limit;
  auto list = call("list_conversations", json{{"limit", nullptr}});
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_EQ((*list)["conversations"].size(), 2u);
  EXPECT_EQ((*list)["conversations"][0]["id"], "group");
  EXPECT_EQ((*list)["conversations"][1]["last_message"]["sent"], "2001-01-01T00:16:40+00:00");

  auto messages = call("list_messages", json{{"conversation", "one"}, {"since", "2001-01-01T00:08:20Z"}});
  ASSERT_TRUE(messages) << messages.error().text;
  EXPECT_EQ((*messages)["messages"].size(), 1u);
  EXPECT_EQ(problem("list_messages", json{{"after", "nope"}}),
            "That message is no longer in Messages; ask again with since set to the time it was sent.");
  auto found = call("search_messages", json{{"query", " HELLO "}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["messages"][0]["id"], "m1");

  EXPECT_EQ(*call("get_conversation", json{{"id", "nope"}}), (json{{"conversation", nullptr}}));
  EXPECT_EQ((*call("get_conversation", json{{"with", "+15550102030"}}))["conversation"]["id"], "one");
  EXPECT_EQ(problem("get_conversation", json{{"id", "a"}, {"with", "b"}}), "Give either id or with.");

  ASSERT_TRUE(call("open_conversation", json{{"id", "one"}}));
  ASSERT_TRUE(call("open_conversation", json{{"id", "group"}}));
  EXPECT_EQ(launcher_.calls, (std::vector<std::string>{"uri sms:+15550102030", "app Messages"}));
  EXPECT_EQ(problem("open_conversation", json{{"id", "nope"}}), "That conversation is no longer in Messages.");
  EXPECT_EQ(problem("open_conversation"), "id is required.");
}

TEST_F(MessagesTools, AttachmentsHereInTheCloudOrGone) {
  auto& fx = *fx_;
  const auto at_limit = write("Library/Messages/Attachments/big.bin", most_attachment_bytes);
  const auto over = write("over.bin", most_attachment_bytes + 1);
  fx.attachment("limit", "~/Library/Messages/Attachments/big.bin", std::nullopt, "application/x-test");
  fx.attachment("over", "file://" + over.string());
  fx.attachment("cloud", (home_ / "cloud.heic").string());
  fx.attachment("cloud-big", (home_ / "cloud-big.heic").string());
  fx.attachment("gone", (home_ / "gone.jpg").string());
  fx.attachment("folder", home_.string());
  cloud_->dataless = {home_ / "cloud.heic"};

  auto here = call("get_attachment", json{{"id", "limit"}});
  ASSERT_TRUE(here) << here.error().text;
  EXPECT_EQ((*here)["kept"], "here");
  EXPECT_EQ((*here)["file"]["media_type"], "application/x-test");
  EXPECT_EQ((*here)["file"]["base64"].get_ref<const std::string&>().size(), (most_attachment_bytes + 2) / 3 * 4);
  EXPECT_EQ(problem("get_attachment", json{{"id", "over"}}), too_large);
  EXPECT_EQ(*call("get_attachment", json{{"id", "gone"}}),
            json::parse(R"({"attachment": {"id": "gone", "media_type": null, "name": "gone.jpg", "size": 0},
                            "file": null, "kept": "in_icloud"})"));
  EXPECT_EQ((*call("get_attachment", json{{"id", "folder"}}))["kept"], "in_icloud");
  EXPECT_EQ(problem("get_attachment", json{{"id", "nope"}}), "That attachment is no longer in Messages.");
  EXPECT_EQ(problem("get_attachment", json{{"id", 4}}), "id must be text.");

  // Two asks while the first reader still runs: both downloading, one reader between them.
  EXPECT_EQ((*call("get_attachment", json{{"id", "cloud"}}))["kept"], "downloading");
  EXPECT_EQ((*call("get_attachment", json{{"id", "cloud"}}))["kept"], "downloading");
  ASSERT_TRUE(testsupport::eventually([&] { return cloud_->fetches == 1; }));
  EXPECT_TRUE(downloading(home_ / "cloud.heic"));
  {
    std::lock_guard lock(cloud_->mutex);
    cloud_->release = true;
  }
  cloud_->changed.notify_all();
  ASSERT_TRUE(testsupport::eventually([&] { return !downloading(home_ / "cloud.heic"); }));
  EXPECT_EQ(cloud_->fetches, 1);
  // A file in the cloud past the limit starts no download.
  cloud_->dataless.insert(home_ / "cloud-big.heic");
  cloud_->dataless_size = most_attachment_bytes + 1;
  EXPECT_EQ(problem("get_attachment", json{{"id", "cloud-big"}}), too_large);
  EXPECT_FALSE(downloading(home_ / "cloud-big.heic"));

  EXPECT_EQ(*call("open_attachment", json{{"id", "gone"}}), (json{{"opened", false}}));
  EXPECT_EQ(problem("show_attachment", json{{"id", "gone"}}), not_here);
  EXPECT_EQ(problem("open_attachment_with", json{{"id", "nope"}}), "app is required.");
  EXPECT_EQ(problem("open_attachment_with", json{{"id", "nope"}, {"app", "  "}}), "app is required.");
  ASSERT_TRUE(call("open_attachment", json{{"id", "limit"}}));
  ASSERT_TRUE(call("open_attachment_with", json{{"id", "over"}, {"app", "Viewer"}}));
  ASSERT_TRUE(call("show_attachment", json{{"id", "limit"}}));
  ASSERT_EQ(launcher_.calls.size(), 3u);
  EXPECT_EQ(launcher_.calls[0], "file " + at_limit.string());
  EXPECT_TRUE(launcher_.calls[1].starts_with("file " + (home_ / "copies").string()));
  EXPECT_TRUE(launcher_.calls[1].ends_with("/over.bin with Viewer"));
  EXPECT_EQ(launcher_.calls[2], "show " + at_limit.string());
}

// The settings name the database. The row reads them when it is first used, on the worker that
// answers, never while the service table is built on the main thread; and only once.
TEST_F(MessagesTools, TheSettingsAreReadWhenTheRowIsFirstUsed) {
  const auto settings = home_ / "settings.json";
  const auto naming = [&](const std::filesystem::path& database) {
    std::ofstream(settings, std::ios::trunc) << json{{"messagesDatabase", database.string()}}.dump();
  };
  naming(home_ / "missing.db");
  const auto row = row_reading(settings);
  naming(options_.database);  // changed after the row was built: the row answers by this one
  EXPECT_EQ(row.access(), std::string("allowed"));
  naming(home_ / "missing.db");  // read once: a later change waits for the next start
  EXPECT_EQ(row.access(), std::string("allowed"));
  ASSERT_TRUE(row.call("list_conversations", json::object()).has_value());
}

TEST(MessagesPaths, TildeAndAbsolute) {
  rules::AttachmentRecord record{.id = "a", .path = "~/x/y.png"};
  EXPECT_EQ(path_of(record, "/home/me"), std::filesystem::path("/home/me/x/y.png"));
  EXPECT_EQ(path_of(record, ""), std::filesystem::path("x/y.png"));
  record.path = "/abs/~/z";
  EXPECT_EQ(path_of(record, "/home/me"), std::filesystem::path("/abs/~/z"));
  record.path.reset();
  EXPECT_EQ(path_of(record, "/home/me"), std::nullopt);
}

TEST_F(MessagesTools, PollerReportsNewMessagesOnly) {
  auto& fx = *fx_;
  const auto kim = fx.handle("kim@example.se");
  const auto chat = fx.chat("c", {kim});
  fx.message({.guid = "m1", .chat = chat, .handle = kim, .text = "one", .date = 1});
  int reports = 0;
  Poller poller(options_.database, chat_db::plain_open, [&] { ++reports; });
  const auto touch = [&] {
    // The next write must show as a new time even on a coarse clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  EXPECT_FALSE(poller.pass());  // the baseline
  EXPECT_FALSE(poller.pass());  // nothing changed, and its own open is no change
  touch();
  fx.message({.guid = "m2", .chat = chat, .handle = kim, .text = "two", .date = 2});
  EXPECT_TRUE(poller.pass());
  EXPECT_FALSE(poller.pass());
  touch();
  fx.exec("UPDATE message SET is_read = 1");
  EXPECT_FALSE(poller.pass());
  touch();
  fx.exec("DELETE FROM message WHERE guid = 'm2'");
  EXPECT_FALSE(poller.pass());
  touch();
  fx.message({.guid = "m3", .chat = chat, .handle = kim, .text = "three", .date = 3});
  EXPECT_TRUE(poller.pass());
  EXPECT_EQ(reports, 2);

  // Without access nothing is reported, and reports begin after the second change seen.
  int denied_reports = 0;
  bool allowed = false;
  Poller blind(
      options_.database, [&](const std::filesystem::path&) { return allowed ? 0 : EPERM; }, [&] { ++denied_reports; });
  EXPECT_FALSE(blind.pass());
  allowed = true;
  touch();
  fx.message({.guid = "m4", .chat = chat, .handle = kim, .text = "four", .date = 4});
  EXPECT_FALSE(blind.pass());  // the baseline
  touch();
  fx.message({.guid = "m5", .chat = chat, .handle = kim, .text = "five", .date = 5});
  EXPECT_TRUE(blind.pass());
  EXPECT_EQ(denied_reports, 1);
}

// The poller thread sleeps between changes and is woken by them: a database made after start, in
// folders that did not exist, is followed, and messages that only reach its log are reported.
TEST_F(MessagesTools, PollerThreadHearsTheDatabaseWithoutLookingOnATimer) {
  Options later = options_;
  later.database = home_ / "later" / "Library" / "Messages" / "chat.db";
  later.poll_every = std::chrono::milliseconds(20);
  // The thread outlives the test: what it reports to is shared with it.
  auto reports = std::make_shared<std::atomic<int>>(0);
  watch_changes(later, [reports] { ++*reports; });

  auto fx = testsupport::ChatDb::create(later.database);
  const auto kim = fx.handle("kim@example.se");
  const auto chat = fx.chat("c", {kim});
  int sent = 0;
  const auto send = [&] {
    const auto guid = "m" + std::to_string(++sent);
    fx.message({.guid = guid, .chat = chat, .handle = kim, .text = guid, .date = sent});
  };
  // The first pass that reads it is only the baseline: messages keep coming until one is reported.
  ASSERT_TRUE(testsupport::eventually([&] {
    if (*reports > 0) return true;
    send();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return false;
  }));
  const int before = *reports;
  send();
  EXPECT_TRUE(testsupport::eventually([&] { return *reports > before; })) << "a message in the log only";
}

}  // namespace
