// A runaway page or engine under the real shell: thousands of engine calls left unanswered,
// answered late or dropped by a reload, arguments that are large, junk or over the bound, and a
// flood of events on one subscription.
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

std::unique_ptr<ShellProcess> start(json standin) { return ShellProcess::started({.standin = std::move(standin)}); }

std::size_t requests_of(const ShellProcess& shell, const std::string& method) {
  std::size_t count = 0;
  for (const auto& entry : shell.engine_requests()) count += entry.value("method", "") == method;
  return count;
}

// Fires `count` engine calls of `method` without waiting; each outcome lands in window.flood.
std::string fire(int count, const std::string& method) {
  return "window.flood = window.flood || []; for (let i = 0; i < " + std::to_string(count) +
         "; ++i) testBridge.invoke('engine_call', {method: '" + method +
         "'}).then((r) => flood.push(r.ok ? r.value.result : (r.error.message ?? r.error)));";
}

TEST(PageFlood, CallsLeftUnansweredAnsweredLateOrReloadedLeaveTheShellAnswering) {
  auto shell = start(
      {{"rules", {{"test.never", {{"delay_ms", 600000}}}, {"test.late", {{"delay_ms", 20000}, {"result", "late"}}}}}});
  shell->open_test_page("bridge.html");
  ASSERT_EQ(shell->control({{"op", "open_window"}, {"label", "preview-1"}, {"path", "__test/bridge.html"}})["ok"],
            true);
  shell->open_test_page("bridge.html", "preview-1");

  // Each web view holds at most 1,000 calls; past that the page hears the window's refusal.
  shell->eval(fire(1000, "test.never") + "return 0;", "preview-1");
  shell->eval(fire(200, "test.late") + fire(1300, "test.never") + "return 0;");
  ASSERT_TRUE(eventually([&] { return requests_of(*shell, "test.never") >= 1800; }, std::chrono::minutes(3)))
      << requests_of(*shell, "test.never") << " " << requests_of(*shell, "test.late") << " " << shell->state().dump()
      << shell->eval("const c = {}; for (const f of (window.flood || [])) c[f] = (c[f] || 0) + 1; return c;")
      << shell->eval("const c = {}; for (const f of (window.flood || [])) c[f] = (c[f] || 0) + 1; return c;",
                     "preview-1");
  ASSERT_EQ(shell->control({{"op", "reload"}, {"label", "preview-1"}})["ok"], true);

  // Left alone (no script runs in the pages meanwhile), the calls end: answered late, timed out
  // after 30 s, or dropped with the page that sent them.
  ASSERT_TRUE(eventually([&] { return shell->state()["page_calls"] == 0; }, std::chrono::minutes(3)))
      << shell->state().dump();
  ASSERT_TRUE(shell->running());

  // The shell has sent every answer; the page takes the last of them in its own time.
  ASSERT_TRUE(eventually([&] { return shell->eval("return flood.length;") == 1500; }, std::chrono::minutes(1)))
      << shell->eval("return flood.length;");
  const json outcomes = shell->eval("return flood;");
  ASSERT_EQ(outcomes.size(), 1500u);
  std::map<std::string, int> counted;
  for (const auto& outcome : outcomes) ++counted[outcome.get<std::string>()];
  EXPECT_EQ(counted["The window has too many engine calls open."], 500);
  EXPECT_EQ(counted["late"] + counted["engine did not answer test.late"], 200) << json(counted).dump();
  EXPECT_EQ(counted["engine did not answer test.never"], 800) << json(counted).dump();

  // Both pages go on: the reloaded one with a new bridge, the other one with its calls' places back.
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('engine_call', {method: 'version'})).value.result;"),
            "0.0.0-standin");
  ASSERT_TRUE(eventually([&] {
    const json reply = shell->control(
        {{"op", "eval"}, {"label", "preview-1"}, {"body", "return !!window.testBridge && testBridge.hasBridge();"}});
    return reply.value("ok", false) && reply["value"] == true;
  }));
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('engine_call', {method: 'version'})).ok;", "preview-1"), true);
}

TEST(PageFlood, LargeArgumentsAreReadAsideJunkAndOverSizeOnesAreRefusedNamingTheCommand) {
  auto shell = start({{"rules", {{"test.large", {{"result", "taken"}}}}}});
  shell->open_test_page("bridge.html");
  const json outcomes = shell->eval(R"(
    const text = (r) => r.ok ? (r.value === null ? null : r.value.result ?? 'read') : (r.error.message ?? r.error);
    // A surrogate pair where the first piece of the arguments' text ends, then many pieces more:
    // a few megabytes, which the stand-in engine still reads within the call's time on a busy machine.
    const before = 65535 - (JSON.stringify({method: 'test.large', params: {blob: ''}}).length - 3);
    const large = 'x'.repeat(before) + '\u{1F600}' + 'x'.repeat(4 << 20) + '\u00e9';
    const deep = JSON.parse('['.repeat(5000) + ']'.repeat(5000));
    const sent = [
      testBridge.invoke('engine_call', {method: 'test.large', params: {blob: large}}),
      testBridge.invoke('window_state_write', {state: {layout: 'x', shared: {deep}}}),
      testBridge.invoke('engine_call', {method: 'test.large', params: {blob: 'y'.repeat(40 << 20)}}),
      testBridge.invoke('window_state_write', {state: {layout: 'after'}}),
      testBridge.invoke('window_state_read', {}),
    ];
    return [before, ...(await Promise.all(sent)).map(text)];
  )");
  ASSERT_EQ(outcomes.size(), 6u) << outcomes;
  const std::size_t before = outcomes[0];
  const json outcomes_of = json(std::vector<json>(outcomes.begin() + 1, outcomes.end()));
  EXPECT_EQ(outcomes_of[0], "taken");
  EXPECT_TRUE(outcomes_of[1].get<std::string>().starts_with("window_state_write: the arguments could not be read: "))
      << outcomes_of[1];
  EXPECT_EQ(outcomes_of[2], "engine_call: the arguments are larger than 32 MiB.");
  EXPECT_EQ(outcomes_of[3], nullptr);
  EXPECT_EQ(outcomes_of[4], "read") << "commands run in the order they came";
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('window_state_read', {})).value.layout;"), "after");

  // The engine got the large argument whole, and nothing of the refused ones.
  std::size_t large_requests = 0;
  for (const auto& entry : shell->engine_requests()) {
    if (entry.value("method", "") != "test.large") continue;
    ++large_requests;
    const std::string blob = entry["params"]["blob"];
    EXPECT_TRUE(blob == std::string(before, 'x') + "\U0001F600" + std::string(std::size_t{4} << 20, 'x') + "\u00e9")
        << blob.size() << " bytes; around the first piece's end: " << blob.substr(before - 2, 8);
  }
  EXPECT_EQ(large_requests, 1u);
}

TEST(PageFlood, LongAnswersEventsAndWindowStatesReachThePageWhole) {
  // Characters of two, four and one bytes, so that pieces end next to and inside each of them.
  const std::string unit = "\u00e9\U0001F600a";
  constexpr int answer_units = 1'000'003, event_units = 300'001;
  std::string event_text;
  for (int i = 0; i < event_units; ++i) event_text += unit;
  auto shell = start({{"rules",
                       {{"test.long",
                         {{"make",
                           {{"head", R"({"jsonrpc":"2.0","id":1,"result":")"},
                            {"fill", unit},
                            {"count", answer_units},
                            {"tail", "\"}"}}}}},
                        {"test.short", {{"result", "short"}}}}}});
  shell->open_test_page("bridge.html");
  ASSERT_EQ(
      shell->eval("return (await testBridge.invoke('engine_subscribe', {method: 'test.subscribe', channel: 3})).ok;"),
      true);
  // Two long answers and a short one on their way together, and a long event between them.
  const json outcome = shell->eval(R"(
    const unit = '\u00e9\u{1F600}a';
    const calls = [testBridge.invoke('engine_call', {method: 'test.long'}),
                   testBridge.invoke('engine_call', {method: 'test.short'}),
                   testBridge.invoke('engine_call', {method: 'test.long'})];
    const state = {layout: 'long', shared: {text: unit.repeat(500001)}};
    const written = await testBridge.invoke('window_state_write', {state});
    const read = await testBridge.invoke('window_state_read', {});
    const answers = await Promise.all(calls);
    const whole = unit.repeat()" + std::to_string(answer_units) +
                                   R"();
    const shown = (a) => !a.ok ? a.error : a.value.result === whole ? 'whole' : a.value.result.slice(0, 20);
    return {answers: answers.map(shown),
            written: written.ok, read: read.ok && read.value.shared.text === state.shared.text};
  )");
  EXPECT_EQ(outcome, json::parse(R"({"answers": ["whole", "short", "whole"], "written": true, "read": true})"));

  const std::string line = json({{"jsonrpc", "2.0"}, {"method", "test.events"}, {"params", event_text}}).dump();
  ASSERT_EQ(shell->engine_control({{"push_raw", {{"method", "test.subscribe"}, {"line", line}}}})["sent"], 1);
  ASSERT_EQ(shell->engine_control({{"push", {{"method", "test.subscribe"}, {"params", "after"}}}})["sent"], 1);
  ASSERT_TRUE(eventually([&] { return shell->eval("return (testBridge.messages[3] || []).length;") == 2; }));
  EXPECT_EQ(shell->eval(R"(const m = testBridge.messages[3];
                           return m.map((e) => e.params === '\u00e9\u{1F600}a'.repeat()" +
                        std::to_string(event_units) + R"() ? 'whole' : String(e.params).slice(0, 20));)"),
            json::parse(R"(["whole", "after"])"))
      << "in order";
}

double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Pushes `count` numbered events ({"n": 0, 1, ...}) on the engine's open `method` streams, a
// share at a time: each push returns once the shell's socket took it, which waits for the page.
json push_numbered(const ShellProcess& shell, const std::string& method, int count) {
  const std::string padding(100, 'x');
  json last;
  for (int at = 0; at < count;) {
    std::string lines;
    for (const int end = std::min(count, at + 20000); at < end; ++at)
      lines += R"({"jsonrpc":"2.0","method":"flood","params":{"n":)" + std::to_string(at) + R"(,"pad":")" + padding +
               "\"}}\n";
    last = shell.engine_control({{"push_raw", {{"method", method}, {"line", lines}}}});
    if (last.value("ok", false) != true) break;
  }
  return last;
}

// Counts the channel's events on the page, checking they come numbered in order, and whether a
// "close" came and anything after it.
std::string count_events(int channel) {
  const std::string c = std::to_string(channel);
  return "window.flood = {count: 0, outOfOrder: 0, closed: 0, afterClose: 0};"
         "testBridge.listeners[" +
         c +
         "] = (m) => {"
         "  if (m.event !== 'message') { ++flood.closed; return; }"
         "  if (flood.closed) ++flood.afterClose;"
         "  if (m.params.n !== flood.count) ++flood.outOfOrder;"
         "  ++flood.count;"
         "};"
         "return await testBridge.invoke('engine_subscribe', {method: 'flood.subscribe', channel: " +
         c + "});";
}

TEST(PageFlood, TwoHundredThousandEventsReachThePageInOrderWithTheShellsMemoryFlat) {
  auto shell = start(json::object());
  shell->open_test_page("bridge.html");
  ASSERT_EQ(shell->eval(count_events(5))["ok"], true);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double rest = rss_mib(shell->pid());

  constexpr int events = 200'000;
  auto pushed = std::async(std::launch::async, [&] { return push_numbered(*shell, "flood.subscribe", events); });
  double peak = rest;
  bool answering = true;
  ASSERT_TRUE(eventually(
      [&] {
        peak = std::max(peak, rss_mib(shell->pid()));
        // The window goes on answering meanwhile.
        answering = answering && shell->state().value("ok", false);
        return shell->eval("return flood.count;") == events;
      },
      std::chrono::minutes(10)))
      << shell->eval("return flood;");
  EXPECT_EQ(pushed.get().value("sent", 0), 1);
  EXPECT_TRUE(answering);

  ASSERT_EQ(shell->engine_control({{"end", {{"method", "flood.subscribe"}}}})["ended"], 1);
  ASSERT_TRUE(eventually([&] { return shell->eval("return flood.closed;") == 1; }));
  EXPECT_EQ(shell->eval("return flood;"),
            json({{"count", events}, {"outOfOrder", 0}, {"closed", 1}, {"afterClose", 0}}));
  EXPECT_TRUE(eventually([&] { return shell->state()["subscriptions"] == 0; }));
  // At most 16 MiB of events wait for the page at once; without that bound the shell grew by
  // about 135 MiB under this flood.
  EXPECT_LT(peak - rest, 64.0) << "RSS at rest " << rest << " MiB, peak " << peak << " MiB";
}

TEST(PageFlood, ReloadingThePageDuringAFloodEndsItsSubscriptionAndTheNewPageIsServed) {
  auto shell = start(json::object());
  shell->open_test_page("bridge.html");
  ASSERT_EQ(shell->eval(count_events(6))["ok"], true);
  auto pushed = std::async(std::launch::async, [&] { return push_numbered(*shell, "flood.subscribe", 200'000); });
  ASSERT_TRUE(
      eventually([&] { return shell->eval("return flood.count;").get<int>() > 1000; }, std::chrono::minutes(3)));
  ASSERT_EQ(shell->control({{"op", "reload"}})["ok"], true);
  EXPECT_TRUE(eventually([&] {
    return shell->engine_control({{"subscribers", {{"method", "flood.subscribe"}}}})["count"] == 0;
  }));
  EXPECT_EQ(shell->state()["subscriptions"], 0);
  pushed.get();  // the engine's writes end with the stream

  // The reloaded page is the test page again, with a bridge of its own.
  ASSERT_TRUE(eventually([&] {
    const json reply =
        shell->control({{"op", "eval"}, {"body", "return !!window.testBridge && testBridge.hasBridge();"}});
    return reply.value("ok", false) && reply["value"] == true;
  }));
  const json again = shell->eval(count_events(6));
  ASSERT_EQ(again["ok"], true) << again;
  ASSERT_EQ(shell->engine_control({{"push", {{"method", "flood.subscribe"}, {"params", {{"n", 0}}}}}})["sent"], 1);
  EXPECT_TRUE(eventually([&] { return shell->eval("return flood.count;") == 1; }));
}

}  // namespace
