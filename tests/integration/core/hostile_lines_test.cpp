// Hostile lines from the engine, on a call, a subscription and the "system" role: each is refused
// as an unreadable line, the shell goes on, and a plain request afterwards is answered.
#include "attach/attach.hpp"
#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "system/role/system.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <mutex>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::run_sync;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// One hostile line: how the stand-in makes it (as an answer rule, or as the bytes of a pushed event)
// and what a call that gets it fails with.
struct Hostile {
  std::string name;
  json answer;  // a rule for a call
  json event;   // members of a push_raw
  std::string call_failure;
  bool ends_stream;  // a subscription's stream ends (a read failure), rather than skipping the line
};

json make(std::string head, std::string fill, std::size_t count, std::string tail) {
  return {{"head", std::move(head)}, {"fill", std::move(fill)}, {"count", count}, {"tail", std::move(tail)}};
}

std::vector<Hostile> hostile_lines() {
  const std::string answer_head = R"({"id":1,"jsonrpc":"2.0","result":)";
  const std::string event_head = R"({"jsonrpc":"2.0","method":"test.subscribe","params":)";
  const std::string bad_utf8 = "\"\xff\xfe\"}\n";
  return {
      {"a number out of range",
       {{"raw", answer_head + "1e400}"}},
       {{"line", event_head + "1e400}"}},
       "bad engine response: a number out of range at offset 37",
       false},
      {"100,000 levels of nesting",
       {{"make", make(answer_head, "[", 100'000, "\n")}},
       {{"make", make(event_head, "[", 100'000, "\n")}},
       "bad engine response: nesting deeper than 512 levels",
       false},
      {"a 50 MB line that is not JSON",
       {{"make", make("", "x", 50'000'000, "\n")}},
       {{"make", make("", "x", 50'000'000, "\n")}},
       "bad engine response: not valid JSON at offset 0",
       false},
      {"a line longer than the limit",
       {{"make", make(answer_head + "\"", "x", 70'000'000, "\"}\n")}},
       {{"make", make(event_head + "\"", "x", 70'000'000, "\"}\n")}},
       "bad engine response: a line longer than 67108864 bytes",
       true},
      {"a line that keeps trickling without a line feed",
       {{"trickle", {{"bytes", "[1,"}, {"every_ms", 5}}}},
       {{"trickle", {{"bytes", "[1,"}, {"every_ms", 5}}}},
       "engine did not answer version",
       false},
      {"invalid UTF-8",
       {{"raw_b64", base64(answer_head + bad_utf8)}},
       {{"line_b64", base64(event_head + bad_utf8)}},
       "engine read failed: stream did not contain valid UTF-8",
       true},
  };
}

class HostileLines : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testsupport::make_temp_home();
    auto started = testsupport::StandIn::start({home_});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    // A call time-out far above what pushing the largest line takes on a busy machine; the trickling
    // answer gets a short one of its own.
    client_ = std::make_shared<rpc::EngineClient>(standin_->socket_path(), 5s, 120s);
    app_.manage(client_);
  }
  void TearDown() override {
    rt_.stop();
    standin_.reset();
    std::filesystem::remove_all(home_);
  }

  json control(const json& command) {
    auto reply = standin_->control(command);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : json();
  }
  void expect_plain_call_answered() {
    control({{"rules", {{"version", {{"result", "0.0.0-standin"}}}}}});
    auto plain = run_sync(rt_, client_->call("version"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "0.0.0-standin");
  }

  runtime::Runtime rt_{2};
  core::Handle app_ = testsupport::test_handle(rt_);
  std::filesystem::path home_;
  std::optional<testsupport::StandIn> standin_;
  std::shared_ptr<rpc::EngineClient> client_;
  std::vector<system_requests::SystemService> rows_;  // outlives the role's handler
};

TEST_F(HostileLines, ACallFailsWithItsTextAndTheNextCallIsAnswered) {
  for (const auto& hostile : hostile_lines()) {
    SCOPED_TRACE(hostile.name);
    control({{"rules", {{"version", hostile.answer}}}});
    auto outcome = hostile.answer.contains("trickle") ? run_sync(rt_, client_->call_with_timeout("version", {}, 2s))
                                                      : run_sync(rt_, client_->call("version"));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with(hostile.call_failure)) << outcome.error().substr(0, 200);
    expect_plain_call_answered();
  }
}

TEST_F(HostileLines, ASubscriptionSkipsOrEndsButAlwaysEndsAndOthersGoOn) {
  for (const auto& hostile : hostile_lines()) {
    SCOPED_TRACE(hostile.name);
    auto opened = run_sync(rt_, client_->subscribe("test.subscribe"));
    ASSERT_TRUE(opened) << opened.error();
    auto subscription = std::make_shared<rpc::Subscription>(std::move(*opened));
    std::vector<json> events;
    bool ended = false;
    std::mutex mutex;
    runtime::spawn(rt_.executor(),
                   [](std::shared_ptr<rpc::Subscription> s, std::vector<json>& events, bool& ended,
                      std::mutex& mutex) -> asio::awaitable<void> {
                     while (auto event = co_await s->next_event()) {
                       std::lock_guard lock(mutex);
                       events.push_back(*event);
                     }
                     std::lock_guard lock(mutex);
                     ended = true;  // where the page hears "close"
                   }(subscription, events, ended, mutex));

    json raw = hostile.event;
    raw["method"] = "test.subscribe";
    ASSERT_EQ(control({{"push_raw", raw}})["sent"], 1);
    // A line that is skipped leaves the stream open for the next event.
    if (!hostile.event.contains("trickle")) control({{"push", {{"method", "test.subscribe"}, {"params", "after"}}}});
    if (!hostile.ends_stream) control({{"end", {{"method", "test.subscribe"}}}});
    ASSERT_TRUE(testsupport::eventually([&] {
      std::lock_guard lock(mutex);
      return ended;
    }));
    std::lock_guard lock(mutex);
    if (!hostile.ends_stream && !hostile.event.contains("trickle"))
      EXPECT_EQ(events, std::vector<json>{"after"});
    else
      EXPECT_TRUE(events.empty());
  }
  expect_plain_call_answered();
}

TEST_F(HostileLines, TheSystemRoleSkipsTheLineOrAttachesAgainAndStillAnswers) {
  auto context = std::make_shared<system_requests::Context>(system_requests::default_context());
  rows_.push_back(system_requests::SystemService{
      "quick", [] { return std::string("not_asked"); },
      [](const std::string&, const json&) -> system_requests::Outcome { return json(true); },
      [](system_requests::ChangeCallback) {}});
  context->services = rows_;
  std::atomic<int> attachments{0};
  attach::serve_role(
      app_, "system", [&] { ++attachments; }, system_requests::system_handler(app_, context), 50ms);
  const json role = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
  auto attached = [&] {
    return testsupport::eventually([&] { return control({{"subscribers", role}}).value("count", 0) == 1; });
  };
  int id = 0;
  for (const auto& hostile : hostile_lines()) {
    SCOPED_TRACE(hostile.name);
    ASSERT_TRUE(attached());
    json raw = hostile.event;
    raw.update(role);
    // The role's own method in the line makes no difference to the shell: only "params" is read.
    const int before = attachments.load();
    ASSERT_EQ(control({{"push_raw", raw}})["sent"], 1);
    const bool trickles = hostile.event.contains("trickle");
    if (trickles) control({{"end", role}});  // what would follow the trickle would be part of its line
    if (trickles || hostile.ends_stream) {
      ASSERT_TRUE(testsupport::eventually([&] { return attachments > before; }));
    }
    ASSERT_TRUE(attached());
    ++id;
    json request = {{"id", id}, {"kind", "system.access"}, {"service", "quick"}};
    ASSERT_EQ(control({{"push", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"params", request}}}})
                  .value("sent", 0),
              1);
    ASSERT_TRUE(standin_->wait_for([&](const std::vector<json>& entries) {
      for (const auto& entry : entries)
        if (entry.value("method", "") == "shell.answer" && entry["params"] == json{{"id", id}, {"result", "not_asked"}})
          return true;
      return false;
    }));
  }
  EXPECT_GE(attachments.load(), 3) << "ended streams are attached again";
  expect_plain_call_answered();
}

}  // namespace
