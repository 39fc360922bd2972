#include "rpc/engine_client.hpp"
#include "socket/socket.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <expected>
#include <functional>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::run_sync;

class EngineClientTest : public ::testing::Test {
 protected:
  void start(json rules = json::object()) {
    home_ = testsupport::make_temp_home();
    auto started = testsupport::StandIn::start({home_, json{{"rules", rules}}});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    // The first time is how long connecting may take, the second how long an answer may take
    // unless the call names its own limit.
    client_.emplace(standin_->socket_path(), 2s, 2s);
  }
  void TearDown() override {
    standin_.reset();
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  // Entries come back in the order they were logged, so [0] is the earliest call of that method.
  // An entry without a method reads as "" and is passed over.
  std::vector<json> requests_of(const std::string& method) {
    std::vector<json> out;
    for (auto& r : standin_->requests())
      if (r.value("method", "") == method) out.push_back(r);
    return out;
  }

  // Declared first, so destroyed last: the client is gone before the runtime its coroutines ran
  // on.
  runtime::Runtime rt_{2};
  std::filesystem::path home_;
  std::optional<testsupport::StandIn> standin_;
  std::optional<rpc::EngineClient> client_;
};

TEST_F(EngineClientTest, CallsCarryTheirFlagsAndGiveResults) {
  start({{"m.took", {{"result", {{"a", 1}}}, {"took", {{"ms", 3}}}}}, {"m.plain", {{"result", "v"}}}});

  auto plain_result = run_sync(rt_, client_->call("m.plain"));
  ASSERT_TRUE(plain_result) << plain_result.error();
  EXPECT_EQ(*plain_result, json("v"));

  // The rule's "took" comes back beside the result here, while call() and call_with_timeout() give
  // the bare result.
  auto from_window = run_sync(rt_, client_->call_from_window("m.took", json{{"x", "Å"}}, 2s));
  ASSERT_TRUE(from_window);
  EXPECT_EQ(from_window->result, json({{"a", 1}}));
  EXPECT_EQ(from_window->took, json({{"ms", 3}}));

  auto plain = run_sync(rt_, client_->call_with_timeout("m.took", json(nullptr), 2s));
  ASSERT_TRUE(plain);

  auto logged = requests_of("m.took");
  ASSERT_EQ(logged.size(), 2u);
  // The comparison covers the order of the names too, as JSON arrays are equal only element by
  // element. A flag that is not set has no key at all: the plain call below carries neither
  // fromWindow nor timed.
  EXPECT_EQ(logged[0]["keys"], json({"fromWindow", "id", "jsonrpc", "method", "params", "timed"}));
  EXPECT_TRUE(logged[0]["fromWindow"].get<bool>());
  EXPECT_TRUE(logged[0]["timed"].get<bool>());
  EXPECT_EQ(logged[0]["params"], json({{"x", "Å"}}));
  EXPECT_EQ(logged[1]["keys"], json({"id", "jsonrpc", "method", "params"}));
  // An explicit null is sent as a "params" key holding null; a call given no params, like m.plain
  // below, sends no such key.
  EXPECT_TRUE(logged[1]["params"].is_null());
  EXPECT_FALSE(logged[1]["fromWindow"].get<bool>());
  EXPECT_EQ(requests_of("m.plain")[0]["keys"], json({"id", "jsonrpc", "method"}));
}

TEST_F(EngineClientTest, EveryFailureText) {
  start({
      {"e.spoken",
       {{"error", {{"message", "That module is gone."}, {"data", {{"reason", "missing"}, {"spoken", true}}}}}}},
      {"e.null", {{"error_value", nullptr}, {"result", 5}}},
      {"e.array", {{"raw", "[1,2]"}}},
      {"e.noresult", {{"raw", R"({"id":1,"jsonrpc":"2.0"})"}}},
      {"e.notjson", {{"raw", "hello"}}},
      {"e.utf8", {{"raw_b64", "eyJyZXN1bHQiOiL/In0K"}}},
      {"e.close", {{"close", true}}},
      {"e.slow", {{"delay_ms", 3000}, {"result", 1}}},
  });

  // A call from a window keeps the parts of the engine's error, so the reason and the spoken flag
  // are checked here. The table below goes through call_with_timeout, whose error is a single
  // text.
  auto spoken = run_sync(rt_, client_->call_from_window("e.spoken", std::nullopt, 2s));
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error().message, "That module is gone.");
  EXPECT_EQ(spoken.error().reason, "missing");
  EXPECT_TRUE(spoken.error().spoken);

  // The prefix is only the start of the expected text, so that a case need not spell out the
  // detail that follows it, such as where parsing stopped.
  struct Case {
    const char* method;
    std::string prefix;
  };
  const Case cases[] = {
      {"e.spoken", "That module is gone."},
      {"e.null", "engine error"},
      {"e.array", "engine response has no result"},
      {"e.noresult", "engine response has no result"},
      {"e.notjson", "bad engine response: "},
      {"e.utf8", "engine read failed: "},
      {"e.close", "bad engine response: "},
      {"e.slow", "engine did not answer e.slow"},
      {"no.such.method", "The stand-in engine has no method no.such.method."},
  };
  for (const auto& c : cases) {
    // e.slow answers after 3000 ms and is given 200 ms, so it must time out; the others get 2 s.
    // The method is compared as a std::string because two const char pointers would compare by
    // address.
    auto outcome = run_sync(
        rt_, client_->call_with_timeout(c.method, std::nullopt, c.method == std::string("e.slow") ? 200ms : 2s));
    ASSERT_FALSE(outcome) << c.method;
    EXPECT_TRUE(outcome.error().starts_with(c.prefix)) << c.method << ": " << outcome.error();
  }
  // The table checks only how this text starts; here the whole of it must equal the constant.
  EXPECT_EQ(run_sync(rt_, client_->call("e.close")).error(), rpc::no_answer_text);
}

// The extra lines and the end of the stream are all sent before run() starts to read, so they have
// to wait in the connection. run() then delivers what is left in order and returns at the end of
// the stream.
TEST_F(EngineClientTest, SubscriptionsDeliverEventsInOrderAfterTheAnswer) {
  start({{"feed.subscribe",
          {{"result", {{"first", true}}}, {"events", {json{{"n", 1}}, json{{"n", 2}}}}, {"coalesce", true}}}});
  auto subscribed = run_sync(rt_, client_->subscribe_timed("feed.subscribe", json::object()));
  ASSERT_TRUE(subscribed) << subscribed.error();
  EXPECT_EQ(subscribed->answer.result, json({{"first", true}}));
  EXPECT_EQ(requests_of("feed.subscribe")[0]["keys"], json({"id", "jsonrpc", "method", "params", "timed"}));

  // Lines that carry no event are skipped; the stream goes on.
  ASSERT_TRUE(standin_->control({{"push_raw", {{"method", "feed.subscribe"}, {"line", "not json"}}}}));
  // This one is valid JSON but has no "params", which is what makes a line an event.
  ASSERT_TRUE(standin_->control({{"push_raw", {{"method", "feed.subscribe"}, {"line", R"({"method":"x"})"}}}}));
  ASSERT_TRUE(standin_->control({{"push", {{"method", "feed.subscribe"}, {"params", {{"n", 3}}}}}}));
  // A null "params" is present and therefore an event: it arrives as json(nullptr), the fourth one
  // expected below.
  ASSERT_TRUE(standin_->control({{"push", {{"method", "feed.subscribe"}, {"params", nullptr}}}}));
  // Without this end run() would go on waiting for events and run_sync would not return.
  ASSERT_TRUE(standin_->control({{"end", {{"method", "feed.subscribe"}}}}));

  std::vector<json> events;
  run_sync(rt_, subscribed->run([&](json event) { events.push_back(std::move(event)); }));
  EXPECT_EQ(events, (std::vector<json>{json{{"n", 1}}, json{{"n", 2}}, json{{"n", 3}}, json(nullptr)}));
}

// Unlike a line that is not JSON, which is skipped, bytes that are not UTF-8 stop the stream. The
// good event pushed after the bad line shows the difference: it must not be delivered. No end is
// sent either, so run() has to return by itself.
TEST_F(EngineClientTest, AnEventLineThatIsNotUtf8EndsTheStream) {
  start();
  auto subscribed = run_sync(rt_, client_->subscribe("feed.subscribe"));
  ASSERT_TRUE(subscribed);
  ASSERT_TRUE(standin_->control({{"push_raw", {{"method", "feed.subscribe"}, {"line_b64", "eyJwYXJhbXMiOiL/In0K"}}}}));
  ASSERT_TRUE(standin_->control({{"push", {{"method", "feed.subscribe"}, {"params", 1}}}}));
  std::vector<json> events;
  run_sync(rt_, subscribed->run([&](json event) { events.push_back(std::move(event)); }));
  EXPECT_TRUE(events.empty());
}

TEST_F(EngineClientTest, AFailedFirstAnswerEndsTheSubscription) {
  start({{"bad.subscribe", {{"error", {{"message", "No."}}}}}, {"slow.subscribe", {{"delay_ms", 3000}}}});
  auto refused = run_sync(rt_, client_->subscribe("bad.subscribe"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No.");
  // The third argument also limits the wait for a subscription's first answer: 200 ms here against
  // the rule's 3000 ms.
  rpc::EngineClient quick(standin_->socket_path(), 2s, 200ms);
  auto slow = run_sync(rt_, quick.subscribe("slow.subscribe"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "engine did not answer slow.subscribe");
}

TEST_F(EngineClientTest, AbortingASubscriptionTaskClosesItsConnection) {
  start();
  std::atomic<bool> answered{false};
  // Coroutine lambdas must not capture: the closure is gone once the task is started.
  auto listen = [](const rpc::EngineClient* client, std::atomic<bool>* answered) -> asio::awaitable<void> {
    auto subscribed = co_await client->subscribe("feed.subscribe");
    *answered = subscribed.has_value();
    // No end is sent, so the task stays suspended here until it is aborted.
    if (subscribed) co_await subscribed->run([](json) {});
  };
  auto task = runtime::spawn(rt_.executor(), listen(&*client_, &answered));
  // Aborting any sooner could stop the task before it had a connection to close.
  ASSERT_TRUE(testsupport::eventually([&] { return answered.load(); }));
  task.abort();
  EXPECT_TRUE(standin_->wait_for([](const std::vector<json>& log) {
    for (auto& entry : log)
      if (entry.value("closed", "") == "feed.subscribe") return true;
    return false;
  }));
  EXPECT_TRUE(testsupport::eventually([&] { return task.finished(); }));
}

// A peer in a private folder of its own: each connection's request line is read, then `reply`
// writes what the case wants on it before the connection is closed.
class LinePeer {
 public:
  using Reply = std::function<void(int fd, const std::string& request)>;
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns; the kernel queues connections until serve() takes them. Tests check
  // bound() first, since a failed bind leaves no thread to answer.
  explicit LinePeer(Reply reply) : folder_(testsupport::make_temp_home()), reply_(std::move(reply)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path ends in a null byte even when
    // it is cut.
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    bound_ =
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  // The shutdown makes the blocked accept() fail, which ends serve(). The join comes before the
  // close so that the thread does not use a closed descriptor. It also waits for a reply still
  // running, so a reply that blocks needs a flag the test sets before the peer is destroyed.
  ~LinePeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  bool bound() const { return bound_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path socket_path() const { return folder_ / "engine.sock"; }
  std::size_t last_request_size() const { return last_request_size_; }

 private:
  // Connections are served one after another on this thread, one request each. While a reply runs,
  // later clients are connected but wait unread in the queue of 16.
  void serve() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An early close or a read error ends the request too; the reply is then called with
        // whatever came, possibly nothing.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.find('\n') != std::string::npos) break;
      }
      last_request_size_ = request.size();
      reply_(fd, request);
      ::close(fd);
    }
  }

  std::filesystem::path folder_;
  Reply reply_;
  int listener_ = -1;
  bool bound_ = false;
  std::atomic<std::size_t> last_request_size_{0};
  std::thread thread_;
};

// A write may take only part of the bytes, so the rest is sent again from where it stopped. An
// error ends it quietly, as the client may have closed already.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the pieces with a pause before each but the first: an answer that is not there at once
// or comes in parts is read off the reactor, and must read as one that came whole.
LinePeer::Reply pieces(std::vector<std::string> parts, std::chrono::milliseconds pause) {
  return [parts = std::move(parts), pause](int fd, const std::string&) {
    // With no pieces the connection is held open for the pause and then closed without an answer.
    if (parts.empty()) std::this_thread::sleep_for(pause);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // A lone piece is delayed as well, or it would be there at once in both rounds. Six pieces
      // at 30 ms spread over five pauses, about 150 ms.
      if (i > 0 || parts.size() == 1) std::this_thread::sleep_for(pause);
      send_all(fd, parts[i]);
    }
  };
}

// The outcome is the value expected, or as an error the start of the failure text.
struct AnswerCase {
  const char* name;
  std::vector<std::string> parts;
  std::expected<json, std::string> outcome;
};

// The count is of all bytes that came, not only the string's. {"id":1,"result":" is 18 bytes, so
// with 100000 x's the text ends in "(100018 bytes came)".
std::string cut_after(std::size_t bytes) {
  return std::string(rpc::answer_cut_text) + " (" + std::to_string(bytes) + " bytes came)";
}

TEST(EngineClientAnswers, AnAnswerReadsTheSameHoweverItArrives) {
  runtime::Runtime rt(1);
  const std::string big(100000, 'x');
  const AnswerCase cases[] = {
      {"whole",
       {R"({"id":1,"jsonrpc":"2.0","result":{"a":[1,"b"]}})"
        "\n"},
       json{{"a", {1, "b"}}}},
      {"in two parts", {R"({"id":1,"result":)", "[1,2]}\n"}, json{1, 2}},
      {"in many parts", {"{", "\"result\"", ":", "\"Å", "sa\"}", "\n"}, json("Åsa")},
      {"larger than one read", {R"({"result":")" + big + "\"}\n"}, json(big)},
      {"no line feed before the end", {R"({"result":true})"}, json(true)},
      {"events after the answer", {"{\"result\":1}\n{\"params\":2}\n"}, json(1)},
      {"not UTF-8",
       {"{\"result\":\"\xff\"}\n"},
       std::unexpected("engine read failed: stream did not contain valid UTF-8")},
      {"not UTF-8 in a later part",
       {"{\"result\":", "\"\xc3\"}\n"},
       std::unexpected("engine read failed: stream did not contain valid UTF-8")},
      {"an engine error",
       {R"({"error":{"message":"No."}})"
        "\n"},
       std::unexpected("No.")},
      {"nothing", {}, std::unexpected(std::string(rpc::no_answer_text))},
      // Said as what happened, never in the JSON reader's words about a text that stops.
      {"cut off by the end of the stream", {R"({"id":1,"result":")" + big}, std::unexpected(cut_after(100018))},
      {"cut off half way through 4 MB",
       {R"({"id":1,"result":")" + std::string(2 << 20, 'x'), std::string(2 << 20, 'y')},
       std::unexpected(cut_after((4 << 20) + 18))},
      {"a whole line that is not JSON",
       {"{\"result\":1} x\n"},
       std::unexpected("bad engine response: not valid JSON at offset 13")},
  };
  // Each case runs twice: with no pause the answer may be there when the client first reads, with
  // 30 ms it has to wait for it. In the last case above, offset 13 counts from zero and points at
  // the stray x after the closing brace and the space.
  for (const auto pause : {0ms, 30ms}) {
    for (const auto& c : cases) {
      LinePeer peer(pieces(c.parts, pause));
      ASSERT_TRUE(peer.bound());
      rpc::EngineClient client(peer.socket_path(), 2s, 10s);
      auto outcome = run_sync(rt, client.call("m"));
      // Success or failure must agree first, since the checks below read the value or the error of
      // both sides.
      ASSERT_EQ(outcome.has_value(), c.outcome.has_value()) << c.name << " after " << pause.count() << " ms";
      if (outcome)
        EXPECT_EQ(*outcome, *c.outcome) << c.name;
      else
        EXPECT_TRUE(outcome.error().starts_with(c.outcome.error())) << c.name << ": " << outcome.error();
    }
  }
}

TEST(EngineClientAnswers, ARequestLargerThanTheSocketBufferIsWrittenWhole) {
  runtime::Runtime rt(1);
  // The answer is the number of bytes that reached the peer, line feed included, so a lost or
  // doubled part of the request shows up as a different number.
  LinePeer peer([](int fd, const std::string& request) {
    send_all(fd, "{\"result\":" + std::to_string(request.size()) + "}\n");
  });
  ASSERT_TRUE(peer.bound());
  rpc::EngineClient client(peer.socket_path(), 2s, 10s);
  const std::string text(4 << 20, 'p');
  auto outcome = run_sync(rt, client.call("m", json{{"text", text}}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, json(rpc::request_line("m", json{{"text", text}}, {}).size()));
  // The next request on the same thread is its own line, not the rest of the large one.
  auto after = run_sync(rt, client.call("m", json{{"text", "p"}}));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, json(rpc::request_line("m", json{{"text", "p"}}, {}).size()));
}

TEST(EngineClientAnswers, WrittenParamsGoOutAsTheSameValueWould) {
  runtime::Runtime rt(1);
  // The request comes back as a JSON string, so the client's result is the exact line it wrote.
  LinePeer peer([](int fd, const std::string& request) { send_all(fd, rpc::dump(json{{"result", request}}) + "\n"); });
  ASSERT_TRUE(peer.bound());
  rpc::EngineClient client(peer.socket_path(), 2s, 10s);
  const json params{{"id", 7}, {"result", {{"answer", {{"name", "José \"x\"\n"}, {"list", {1, nullptr}}}}}}};
  // The params are handed over as text already written. The line must match, byte for byte, the
  // one built from the value, including the escaped quotes and line feed and the non-ASCII letter.
  auto outcome = run_sync(rt, client.call_written("shell.answer", rpc::dump(params)));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, json(rpc::request_line("shell.answer", params, {})));
}

TEST(EngineClientAnswers, APeerThatNeverAnswersRunsOutOfTime) {
  runtime::Runtime rt(1);
  // Declared before the peer, so it outlives the thread that reads it: the peer's destructor joins
  // that thread.
  std::atomic<bool> done{false};
  // Silent until the test is over (at most a few seconds, should a check fail first).
  LinePeer peer([&](int, const std::string&) {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(peer.bound());
  // Shorter than (waited for on the reactor), as long as and longer than the wait on the worker itself.
  for (const auto timeout : std::initializer_list<std::chrono::microseconds>{0us, 100us, 250us, 4ms, 5ms, 20ms}) {
    // The time-out given to the call overrides the client's 10 s. The first reply keeps the peer's
    // thread busy, so the later calls connect and write but are not read while the test waits.
    rpc::EngineClient client(peer.socket_path(), 2s, 10s);
    auto outcome = run_sync(rt, client.call_with_timeout("m", std::nullopt, timeout));
    ASSERT_FALSE(outcome) << timeout.count();
    EXPECT_EQ(outcome.error(), "engine did not answer m") << timeout.count();
  }
  // Lets the reply return at once; otherwise the peer's destructor would wait out the rest of its
  // 1000 rounds of 5 ms.
  done = true;
}

TEST(EngineClientAnswers, AbortingACallTaskEndsItsWait) {
  runtime::Runtime rt(1);
  std::atomic<bool> done{false}, asked{false};
  LinePeer peer([&](int fd, const std::string&) {
    asked = true;
    // Until the client closes its end (or the test is over).
    pollfd closed{fd, POLLIN, 0};
    // poll gives 0 after 5 ms with nothing to read and 1 once the client has closed its end, which
    // ends the loop. The request line was read before, so it cannot wake the poll.
    for (int i = 0; i < 1000 && !done && ::poll(&closed, 1, 5) == 0; ++i) {
    }
  });
  ASSERT_TRUE(peer.bound());
  rpc::EngineClient client(peer.socket_path(), 2s, std::chrono::hours(1));
  // The client is passed as a pointer, so it must outlive the task; the wait for finished() below
  // sees to that.
  auto ask = [](const rpc::EngineClient* client) -> asio::awaitable<void> { (void)co_await client->call("m"); };
  auto task = runtime::spawn(rt.executor(), ask(&client));
  // Set once the request line has been read, so the abort meets a call that is waiting for its
  // answer.
  ASSERT_TRUE(testsupport::eventually([&] { return asked.load(); }));
  task.abort();
  // Ends long before the hour-long time-out.
  EXPECT_TRUE(testsupport::eventually([&] { return task.finished(); }));
  done = true;
}

// A listener that never takes its connections: the kernel keeps what a connection sends until the
// socket's buffer is full.
struct DeafPeer {
  // Connecting succeeds, because the kernel completes it from the listen queue. A short line would
  // fit in the socket's buffer, but one of 4 MB does not, so its write stalls.
  std::filesystem::path folder = testsupport::make_temp_home();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = false;
  DeafPeer() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 16) == 0;
  }
  ~DeafPeer() {
    ::close(listener);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path socket_path() const { return folder / "engine.sock"; }
};

// Whether an engine that did not confirm a line may have it all the same: only when the whole line
// went and no answer came back.
TEST(EngineClientAnswers, ALineCallSaysWhetherTheEngineMayHaveTheLineItDidNotConfirm) {
  runtime::Runtime rt(1);
  std::atomic<bool> done{false};
  const std::string small = rpc::request_line("shell.answer", json{{"id", 1}}, {});
  const std::string large = rpc::request_line("shell.answer", json{{"id", 1}, {"text", std::string(4 << 20, 'a')}}, {});
  // Without a reply the case runs against a DeafPeer. Without a failure the call must succeed. The
  // line is a reference, so small and large have to outlive the table.
  struct Case {
    const char* name;
    LinePeer::Reply reply;  // none: a peer that never takes the connection
    std::chrono::milliseconds timeout;
    const std::string& line;
    std::optional<std::string> failure;  // its start
    bool unconfirmed = false;
  };
  const Case cases[] = {
      {"answered", [](int fd, const std::string&) { send_all(fd, "{\"result\":null}\n"); }, 10'000ms, small, {}},
      {"refused by the engine",
       [](int fd, const std::string&) {
         send_all(fd, R"({"error":{"message":"No."}})"
                      "\n");
       },
       10'000ms, small, "No."},
      {"read whole and never answered",
       [&](int, const std::string&) {
         for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(5ms);
       },
       300ms, small, "engine did not answer shell.answer", true},
      {"read whole and closed unanswered", [](int, const std::string&) {}, 10'000ms, small,
       "bad engine response: ", true},
      {"never read", nullptr, 300ms, large,
       "engine write failed: the engine did not take the whole line within 300 ms"},
  };
  for (const auto& c : cases) {
    // Just one of the two is filled for a case, and both are gone before the next case begins.
    std::optional<LinePeer> peer;
    std::optional<DeafPeer> deaf;
    std::filesystem::path path;
    if (c.reply) {
      peer.emplace(c.reply);
      ASSERT_TRUE(peer->bound()) << c.name;
      path = peer->socket_path();
    } else {
      deaf.emplace();
      ASSERT_TRUE(deaf->bound) << c.name;
      path = deaf->socket_path();
    }
    rpc::EngineClient client(path, 2s, c.timeout);
    // The line is sent as it was built beforehand; the method name is passed along for the failure
    // text, as in "engine did not answer shell.answer".
    auto outcome = run_sync(rt, client.call_line(c.line, "shell.answer"));
    ASSERT_EQ(outcome.has_value(), !c.failure.has_value()) << c.name;
    if (outcome) continue;
    EXPECT_TRUE(outcome.error().message.starts_with(*c.failure)) << c.name << ": " << outcome.error().message;
    EXPECT_EQ(outcome.error().unconfirmed, c.unconfirmed) << c.name;
    // The order matters: the flag frees a reply that is still holding on, then reset() joins its
    // thread, and only then is the flag cleared for the next case. Clearing it sooner could leave
    // the join waiting up to 10 s.
    done = true;
    peer.reset();
    done = false;
  }

  // Nobody listens: nothing went.
  const auto empty = testsupport::make_temp_home();
  // The folder is there and private but holds no socket, so connecting fails after 100 ms. As no
  // byte was written, the line cannot be with the engine and unconfirmed stays false.
  rpc::EngineClient nowhere(empty / "engine.sock", 100ms, 2s);
  auto outcome = run_sync(rt, nowhere.call_line(small, "shell.answer"));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message.starts_with("engine unreachable")) << outcome.error().message;
  EXPECT_FALSE(outcome.error().unconfirmed);
  std::filesystem::remove_all(empty);
}

// The folder and the peer are checked on every call: a folder opened up or swapped after an
// earlier call succeeded is refused on the next one.
TEST(EngineClientReach, AFolderChangedBetweenCallsIsRefused) {
  runtime::Runtime rt(1);
  LinePeer peer([](int fd, const std::string&) { send_all(fd, "{\"result\":1}\n"); });
  ASSERT_TRUE(peer.bound());
  rpc::EngineClient client(peer.socket_path(), 300ms, 2s);
  const std::string refused = "The engine's socket folder " + peer.folder().string() + " belongs to someone else.";
  ASSERT_TRUE(run_sync(rt, client.call("m")));

  ::chmod(peer.folder().c_str(), 0770);
  // Access for the group is enough to be refused, even though the peer and its socket are the same
  // as before.
  auto opened = run_sync(rt, client.call("m"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), refused);
  ::chmod(peer.folder().c_str(), 0700);
  // An earlier refusal is not remembered: with the folder private again the same client gets
  // through.
  ASSERT_TRUE(run_sync(rt, client.call("m")));

  // The folder swapped for an open one holding the same socket.
  const auto aside = peer.folder().string() + ".aside";
  // A rename leaves the bound socket working. Moved back to its old path below, it would still
  // reach the peer, so only the new folder's mode can cause the refusal.
  ASSERT_EQ(::rename(peer.folder().c_str(), aside.c_str()), 0);
  // mkdir's mode is reduced by the umask; the chmod after it makes 0755 certain.
  ASSERT_EQ(::mkdir(peer.folder().c_str(), 0755), 0);
  ::chmod(peer.folder().c_str(), 0755);
  ASSERT_EQ(::rename((aside + "/engine.sock").c_str(), peer.socket_path().c_str()), 0);
  auto swapped = run_sync(rt, client.call("m"));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), refused);
  // Only the folder set aside is removed here; the new one stands at the peer's own path and goes
  // with its destructor.
  std::filesystem::remove_all(aside);
}

TEST(EngineClientReach, MissingFolderIsRetriedUntilTheConnectWaitEnds) {
  runtime::Runtime rt(1);
  const auto home = testsupport::make_temp_home();
  // The folder itself is missing, not just the socket. After the 300 ms the call reports the
  // system's text for the last failure.
  rpc::EngineClient client(home / "no-folder" / "x.sock", 300ms, 1s);
  auto outcome = run_sync(rt, client.call("version"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "engine unreachable: No such file or directory");
  std::filesystem::remove_all(home);
}

// With 0755 others can list the folder but not write to it, and that is refused all the same.
TEST(EngineClientReach, AnOpenFolderIsRefusedAtOnce) {
  runtime::Runtime rt(1);
  const auto home = testsupport::make_temp_home();
  ::chmod(home.c_str(), 0755);
  // A connect wait far beyond the test's patience: the refusal must not retry.
  rpc::EngineClient client(home / "x.sock", std::chrono::hours(1), 1s);
  auto outcome = run_sync(rt, client.call("version"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "The engine's socket folder " + home.string() + " belongs to someone else.");
  std::filesystem::remove_all(home);
}

// A listener run by another user, whose socket is moved into our own private folder.
TEST(EngineClientReach, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  runtime::Runtime rt(1);
  const auto home = testsupport::make_temp_home();
  // Two folders are needed: the other user must be able to create a socket in this one, while home
  // stays private and passes the folder check.
  const auto shared = testsupport::make_temp_home();
  ::chmod(shared.c_str(), 0777);
  const auto foreign_socket = shared / "foreign.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group is given up first, because after setuid the process would no longer have the right
    // to change it. _exit leaves without running the test program's own exit handlers.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, foreign_socket.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  // Blocks until the child has written its byte, which it does only after listen(), so the socket
  // exists and takes connections when it is moved.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The socket keeps its listener across the rename, so the path in our folder leads to the other
  // user's process.
  std::filesystem::rename(foreign_socket, home / "engine.sock");
  rpc::EngineClient client(home / "engine.sock", 1s, 1s);
  auto outcome = run_sync(rt, client.call("version"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been killed and reaped by now, so a failing check leaves no process behind.
  ASSERT_FALSE(outcome);
  // The refusal names the peer, not the folder (which is our own and passed its check).
  EXPECT_EQ(outcome.error(), "The process " + std::to_string(child) + " at the engine's socket " +
                                 (home / "engine.sock").string() + " runs as user 65534, not as this user.");
  std::filesystem::remove_all(home);
  std::filesystem::remove_all(shared);
}

}  // namespace
