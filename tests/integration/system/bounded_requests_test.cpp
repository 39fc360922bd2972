// The "system" role under a runaway engine: questions and sign-in windows that wait for the person
// hold no thread that quick work needs, and answers the engine does not take stay within a bound.
#include "attach/attach.hpp"
#include "rpc/engine_client.hpp"
#include "sign_in/sign_in.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/role/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace system_requests;

class BoundedRequests : public testsupport::SystemRoleTest {
 protected:
  BoundedRequests() : SystemRoleTest(5s, 60s) {}
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& reply : waiting_) reply(confirm::Said::no);
      waiting_.clear();
    }
    SystemRoleTest::TearDown();
  }

  std::vector<json> answers() { return logged("shell.answer"); }
  std::size_t questions_waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

  std::mutex mutex_;
  std::vector<confirm::Reply> waiting_;  // questions nobody has answered yet
  // A service that answers at once; outlives the role's handler.
  std::vector<SystemService> rows_ = {
      SystemService{"quick", [] { return std::string("allowed"); },
                    [](const std::string&, const json&) -> Outcome { return json("now"); }, [](ChangeCallback) {}}};
};

TEST_F(BoundedRequests, AQuickRequestIsAnsweredWhileManyQuestionsWaitForThePerson) {
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  context->ask_person = [this](const confirm::Question&, auto, confirm::Reply reply) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(reply));
  };
  attach::serve_role(
      app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(testsupport::system_role_attached(*standin_));

  // More questions than the blocking pool has threads.
  constexpr int questions = 200;
  for (int id = 1; id <= questions; ++id) push(testsupport::confirm_question(id));
  ASSERT_TRUE(testsupport::eventually([&] { return questions_waiting() == questions; }, 60s));

  push(json::parse(R"({"id": 1000, "kind": "system.call", "service": "quick", "tool": "now"})"));
  ASSERT_TRUE(answered(1000));
  EXPECT_EQ(questions_waiting(), static_cast<std::size_t>(questions));
  EXPECT_EQ(answers().size(), 1u);  // only the quick one: every question still waits

  // Each question is still answered once the person answers.
  {
    std::lock_guard lock(mutex_);
    for (auto& reply : waiting_) reply(confirm::Said::yes);
    waiting_.clear();
  }
  ASSERT_TRUE(testsupport::eventually([&] { return answers().size() == questions + 1; }, 60s));
  for (const auto& answer : answers()) {
    if (answer["id"] != 1000) {
      EXPECT_EQ(answer["result"], "t") << answer.dump();
    }
  }
}

// Sign-in windows the person never finishes with: each stays open and gives no cookie.
class OpenWindows final : public sign_in::Windows {
 public:
  void open(const std::string&, const std::string&, const std::string&, std::function<void(bool)> done) override {
    done(true);
  }
  void exists(const std::string& label, std::function<void(bool)> done) override {
    bool open;
    {
      std::lock_guard lock(mutex_);
      looked_.insert(label);
      open = !ended_;
    }
    done(open);
  }
  void focus(const std::string&) override {}
  void close(const std::string&, std::function<void(bool)> done) override { done(true); }
  void cookies(const std::string&, std::function<void(std::optional<std::vector<sign_in::Cookie>>)> done) override {
    done(std::vector<sign_in::Cookie>{});
  }
  std::size_t looked_at() {
    std::lock_guard lock(mutex_);
    return looked_.size();
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> looked_;
  bool ended_ = false;
};

TEST_F(BoundedRequests, AQuickRequestIsAnsweredWhileManySignInWindowsWait) {
  auto windows = std::make_shared<OpenWindows>();
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  context->sign_in = [windows](core::Handle, SignIn request) -> asio::awaitable<std::expected<json, std::string>> {
    auto step = sign_in::parse_sign_in(request.request);
    if (!step) co_return std::unexpected(step.error());
    co_return co_await sign_in::answer(windows, std::move(*step), sign_in::Timing{std::chrono::milliseconds(20)});
  };
  attach::serve_role(
      app_, "system", [] {}, system_handler(app_, context), 50ms);
  ASSERT_TRUE(testsupport::system_role_attached(*standin_));

  // More waits than the blocking pool has threads, each already looking at its window.
  constexpr int waits = 200;
  for (int id = 1; id <= waits; ++id)
    push({{"id", id},
          {"kind", "signIn.wait"},
          {"window", "sign-in-" + std::to_string(id)},
          {"cookies", {"sid"}},
          {"url", "https://mail.example.com/"},
          {"withinMs", 600'000}});
  ASSERT_TRUE(testsupport::eventually([&] { return windows->looked_at() == waits; }, 60s));

  push(json::parse(R"({"id": 1000, "kind": "system.call", "service": "quick", "tool": "now"})"));
  ASSERT_TRUE(answered(1000));
  EXPECT_EQ(answers().size(), 1u);  // only the quick one: every sign-in still waits

  // Each wait still ends once its window does.
  windows->close_all();
  ASSERT_TRUE(testsupport::eventually([&] { return answers().size() == waits + 1; }, 60s));
  for (const auto& answer : answers()) {
    if (answer["id"] != 1000) {
      EXPECT_EQ(answer["result"], json({{"closed", true}})) << answer.dump();
    }
  }
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// A handle of the test's own whose engine client waits `call_limit` for each answer, serving the
// role with the quick service.
struct OwnRole {
  runtime::Runtime rt{2};
  core::Handle app = testsupport::test_handle(rt);
};

// Requests pushed to the role in one go, as one write of many lines.
void push_many(testsupport::StandIn& standin, std::size_t count, const std::function<json(std::size_t id)>& request) {
  std::string lines;
  for (std::size_t id = 1; id <= count; ++id) {
    if (id > 1) lines += "\n";
    lines += json{{"jsonrpc", "2.0"}, {"method", "shell.attach"}, {"params", request(id)}}.dump();
  }
  auto sent =
      standin.control({{"push_raw", {{"method", "shell.attach"}, {"match", {{"role", "system"}}}, {"line", lines}}}});
  ASSERT_TRUE(sent && (*sent)["sent"] == 1);
}

// Answers the stand-in took so far, counted in its log without reading each entry.
std::size_t answers_taken(const testsupport::StandIn& standin) {
  std::ifstream log(standin.home() / "standin-requests.jsonl", std::ios::binary);
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.starts_with(R"({"method":"shell.answer")") && !line.empty()) ++count;
  return count;
}

// The most the room held while `until` did not hold yet (sampled).
std::size_t peak_while(AnswerRoom& room, const std::function<bool()>& until, std::chrono::seconds limit) {
  std::size_t peak = 0;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end && !until();
       std::this_thread::sleep_for(2ms))
    peak = std::max(peak, room.used());
  return peak;
}

// An engine that takes each answer late reads more requests than it takes answers: the role stops
// reading while the room is full, and every request gets its one answer.
TEST_F(BoundedRequests, AnEngineThatTakesAnswersSlowlyGetsEveryOne) {
  auto context = std::make_shared<Context>(default_context());
  context->services = rows_;
  OwnRole own;
  own.app.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 30s, 30s));
  ASSERT_TRUE(standin_->control({{"rules", {{"shell.answer", {{"delay_ms", 20}}}}}}));
  auto& room = answer_room(own.app);
  ASSERT_TRUE(testsupport::serve_system_role(own.app, *standin_, context));

  // More than the room takes at once, and more than the old queue kept.
  const std::size_t requests = room.limit() / request_cost + 2000;
  const std::size_t before = open_descriptors();
  push_many(*standin_, requests, [](std::size_t id) {
    return json{{"id", id}, {"kind", "system.call"}, {"service", "quick"}, {"tool", "now"}};
  });
  std::size_t most_open = 0;
  const auto peak = peak_while(
      room,
      [&] {
        most_open = std::max(most_open, open_descriptors());
        return answers_in_flight() == 0 && answers_taken(*standin_) >= requests;
      },
      600s);
  own.rt.stop();

  const auto taken = answers();
  ASSERT_EQ(taken.size(), requests);
  std::vector<int> seen(requests + 1, 0);
  for (const auto& answer : taken) {
    ASSERT_EQ(answer["result"], json({{"answer", "now"}})) << answer.dump();
    ++seen.at(answer["id"].get<std::size_t>());
  }
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), static_cast<std::ptrdiff_t>(requests));
  EXPECT_LE(peak, room.limit() + request_cost + 1024);
  EXPECT_LE(most_open, before + answers_sent_at_once + 16);
}

// An engine that stops reading while large answers are being built: what is built and waiting
// never passes the room, and once the engine reads again every answer comes whole.
TEST_F(BoundedRequests, LargeAnswersToAnEngineThatStopsReadingStayWithinTheRoom) {
  const auto folder = home_ / "granted";
  std::filesystem::create_directories(folder);
  const std::size_t chunk = 1 << 20;
  {
    std::string bytes(chunk, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(folder / "big.bin", std::ios::binary) << bytes;
  }
  auto context = std::make_shared<Context>(default_context());
  OwnRole own;
  own.app.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 30s, 120s));
  // Room for two reads of 1 MiB being built at once (the chunk, its Base64, the answer around it).
  set_answer_room(own.app, 8 << 20, rpc::max_line_bytes);
  auto& room = answer_room(own.app);
  ASSERT_TRUE(testsupport::serve_system_role(own.app, *standin_, context));

  ASSERT_TRUE(standin_->control({{"stall", true}}));
  const std::size_t requests = 40;  // 56 MB of answers, seven times the room
  push_many(*standin_, requests, [&](std::size_t id) {
    return json{{"id", id},
                {"kind", "system.call"},
                {"service", "files"},
                {"tool", "read"},
                {"args", {{"folder", folder.string()}, {"path", "big.bin"}, {"as", "base64"}}}};
  });
  // The role stops reading once the room is full; nothing more is built meanwhile.
  ASSERT_TRUE(testsupport::eventually([&] { return room.full(); }));
  const auto peak = peak_while(
      room, [] { return false; }, 3s);
  EXPECT_TRUE(room.full());
  EXPECT_LE(peak, room.limit() + 64 * 1024);
  ASSERT_TRUE(standin_->control({{"stall", false}}));

  std::size_t later_peak = peak_while(
      room, [&] { return answers_taken(*standin_) >= requests; }, 300s);
  EXPECT_LE(later_peak, room.limit() + 64 * 1024);
  own.rt.stop();
  const auto taken = answers();
  ASSERT_EQ(taken.size(), requests);
  for (const auto& answer : taken) {
    const auto& read = answer["result"]["answer"];
    ASSERT_TRUE(read.is_object()) << answer.dump().substr(0, 300);
    EXPECT_EQ(read["base64"].get_ref<const std::string&>().size(), (chunk + 2) / 3 * 4);
    EXPECT_EQ(read["next"], nullptr);
  }
}

// An answer longer than the engine reads as one line is not sent: the engine hears a problem
// for that id instead.
TEST_F(BoundedRequests, AnAnswerTooLongForALineIsToldAsAProblem) {
  // Outlives the role's handler.
  std::vector<SystemService> rows = rows_;
  rows.push_back(
      SystemService{"large", [] { return std::string("allowed"); },
                    [](const std::string&, const json&) -> Outcome { return json(std::string(100'000, 'x')); },
                    [](ChangeCallback) {}});
  auto context = std::make_shared<Context>(default_context());
  context->services = rows;
  OwnRole own;
  own.app.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 30s, 30s));
  set_answer_room(own.app, answer_room_bytes, 64 * 1024);
  ASSERT_TRUE(testsupport::serve_system_role(own.app, *standin_, context));

  push({{"id", 5}, {"kind", "system.call"}, {"service", "large"}, {"tool", "any"}});
  push({{"id", 6}, {"kind", "system.call"}, {"service", "quick"}, {"tool", "now"}});
  ASSERT_TRUE(answered(5));
  ASSERT_TRUE(answered(6));
  own.rt.stop();
  const auto large = answers_for(5);
  ASSERT_EQ(large.size(), 1u);
  ASSERT_TRUE(large[0].contains("problem")) << large[0].dump().substr(0, 200);
  EXPECT_TRUE(large[0]["problem"].get<std::string>().starts_with("The answer is too large to send ("));
  EXPECT_EQ(answers_for(6).at(0)["result"], json({{"answer", "now"}}));
}

}  // namespace
