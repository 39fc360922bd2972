// A runaway page under the real shell: thousands of engine calls left unanswered, answered late
// or dropped by a reload, and arguments that are large, junk or over the bound.
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

std::unique_ptr<ShellProcess> start(json standin) {
  auto shell = ShellProcess::start({.standin = std::move(standin)});
  if (!shell) throw std::runtime_error(shell.error());
  return std::move(*shell);
}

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
  auto shell = start({{"rules",
                       {{"test.never", {{"delay_ms", 600000}}},
                        {"test.late", {{"delay_ms", 20000}, {"result", "late"}}}}}});
  shell->open_test_page("bridge.html");
  ASSERT_EQ(shell->control({{"op", "open_window"}, {"label", "preview-1"}, {"path", "__test/bridge.html"}})["ok"], true);
  shell->open_test_page("bridge.html", "preview-1");

  // Each web view holds at most 1,000 calls; past that the page hears the window's refusal.
  shell->eval(fire(1000, "test.never") + "return 0;", "preview-1");
  shell->eval(fire(200, "test.late") + fire(1300, "test.never") + "return 0;");
  ASSERT_TRUE(eventually([&] { return requests_of(*shell, "test.never") >= 1800; }, std::chrono::minutes(3)))
      << requests_of(*shell, "test.never") << " " << requests_of(*shell, "test.late") << " " << shell->state().dump()
      << shell->eval("const c = {}; for (const f of (window.flood || [])) c[f] = (c[f] || 0) + 1; return c;")
      << shell->eval("const c = {}; for (const f of (window.flood || [])) c[f] = (c[f] || 0) + 1; return c;", "preview-1");
  ASSERT_EQ(shell->control({{"op", "reload"}, {"label", "preview-1"}})["ok"], true);

  // Left alone (no script runs in the pages meanwhile), the calls end: answered late, timed out
  // after 30 s, or dropped with the page that sent them.
  ASSERT_TRUE(eventually([&] { return shell->state()["page_calls"] == 0; }, std::chrono::minutes(3)))
      << shell->state().dump();
  ASSERT_TRUE(shell->running());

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
    // A surrogate pair where the first piece of the arguments' text ends.
    const before = 65535 - (JSON.stringify({method: 'test.large', params: {blob: ''}}).length - 3);
    const large = 'x'.repeat(before) + '\u{1F600}' + 'x'.repeat(20 << 20) + '\u00e9';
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
    EXPECT_TRUE(blob == std::string(before, 'x') + "\U0001F600" + std::string(std::size_t{20} << 20, 'x') + "\u00e9")
        << blob.size() << " bytes; around the first piece's end: " << blob.substr(before - 2, 8);
  }
  EXPECT_EQ(large_requests, 1u);
}

}  // namespace
