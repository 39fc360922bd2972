// The scripts for outside pages in frames, on the real shell: reports to the app's page and keys
// passed up from a frame of an allowed origin.
#include "loopback_http.hpp"
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using guitest::eventually;
using guitest::LoopbackHttp;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

// Listens in the app's page for what frames send and for keys that reach it.
constexpr const char* listen_in_page = R"(
  window.heard = {reports: [], keys: []};
  addEventListener('message', (e) => {
    if (e.data && e.data['tovra.webPage']) heard.reports.push(e.data['tovra.webPage']);
  });
  addEventListener('keydown', (e) => heard.keys.push({key: e.key, code: e.code, ctrlKey: e.ctrlKey,
                                                      bubbles: e.bubbles, target: e.target.tagName}));
  return true;
)";

// Twelve console errors within one second (it waits for the start of a second's first half), then
// one long one in the next second.
const std::string noisy_frame = R"(<!doctype html><body><script>
  while (performance.now() % 1000 > 400) {}
  const second = Math.floor(performance.now() / 1000);
  for (let i = 1; i <= 12; i++) console.error('problem', i);
  while (Math.floor(performance.now() / 1000) === second) {}
  console.warn('x'.repeat(5000));
</script></body>)";

}  // namespace

TEST(FrameScripts, AFrameReportsAtMostTenProblemsASecondAndPassesShortcutsUp) {
  LoopbackHttp server;
  server.route("/noisy.html", {200, noisy_frame, {}, {}});
  server.route("/plain.html", {200, "<!doctype html><body><p>plain</p></body>", {}, {}});
  auto shell = ShellProcess::start(
      {.standin = {
           {"rules", {{"webPages.subscribe", {{"result", {{"version", 1}, {"allowed", {server.origin()}}}}}}}}}});
  ASSERT_TRUE(shell) << shell.error();
  auto& app = **shell;
  ASSERT_TRUE(eventually([&] {
    return app.engine_control({{"subscribers", {{"method", "webPages.subscribe"}}}}).value("count", 0) == 1;
  }));
  app.eval(listen_in_page);
  app.eval("const f = document.createElement('iframe'); f.src = " + json(server.origin() + "/noisy.html").dump() +
           "; document.body.appendChild(f); return true;");
  ASSERT_TRUE(
      eventually([&] { return app.eval("return heard.reports.some((r) => r.problem?.level === 'warn');") == true; }));
  const json reports = app.eval("return heard.reports.filter((r) => r.problem);");
  ASSERT_EQ(reports.size(), 11u) << reports;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(reports[i]["problem"], json({{"level", "error"}, {"text", "problem " + std::to_string(i + 1)}}));
  EXPECT_EQ(reports[10]["problem"]["text"], std::string(2000, 'x')) << "cut to 2,000 characters";

  // A shortcut pressed in the frame reaches the app's page, dispatched on the frame's element.
  app.eval("document.querySelector('iframe').remove(); const f = document.createElement('iframe'); f.src = " +
           json(server.origin() + "/plain.html").dump() + "; document.body.appendChild(f); return true;");
  ASSERT_TRUE(eventually([&] { return server.was_asked("/plain.html"); }));
  ASSERT_TRUE(eventually([&] {
    app.eval("document.querySelector('iframe').focus(); return true;");
    app.control({{"op", "key"}, {"accel", "<Control>k"}});
    return app.eval("return heard.keys.some((k) => k.target === 'IFRAME');") == true;
  }));
  const json key = app.eval("return heard.keys.find((k) => k.target === 'IFRAME');");
  EXPECT_EQ(key, json({{"key", "k"}, {"code", "KeyK"}, {"ctrlKey", true}, {"bubbles", true}, {"target", "IFRAME"}}));
}

// The frame's own text field has the focus: Control is the shortcut key here, so Ctrl+K passes up
// while the field keeps its editing keys (Ctrl+C).
TEST(FrameScripts, ATextFieldInAFrameKeepsItsEditingKeysAndPassesTheAppsShortcuts) {
  LoopbackHttp server;
  // The frame tells the app's page which keys it saw and where its focus was.
  server.route("/field.html", {200,
                               R"(<!doctype html><body><input id="q"><script>
    const field = document.getElementById('q');
    field.focus();
    addEventListener('focus', () => field.focus());
    addEventListener('keydown', (e) => parent.postMessage({seen: e.key, at: document.activeElement.tagName}, '*'));
  </script></body>)",
                               {},
                               {}});
  auto shell = ShellProcess::start(
      {.standin = {
           {"rules", {{"webPages.subscribe", {{"result", {{"version", 1}, {"allowed", {server.origin()}}}}}}}}}});
  ASSERT_TRUE(shell) << shell.error();
  auto& app = **shell;
  ASSERT_TRUE(eventually([&] {
    return app.engine_control({{"subscribers", {{"method", "webPages.subscribe"}}}}).value("count", 0) == 1;
  }));
  app.eval(listen_in_page);
  app.eval(
      "window.seen = []; addEventListener('message', (e) => { if (e.data && e.data.seen) seen.push(e.data); }); "
      "return true;");
  app.eval("const f = document.createElement('iframe'); f.src = " + json(server.origin() + "/field.html").dump() +
           "; document.body.appendChild(f); return true;");
  ASSERT_TRUE(eventually([&] { return server.was_asked("/field.html"); }));
  // The frame may still be loading, or its field not yet focused, when the first keys come: press
  // until the field itself saw Ctrl+K, and that one came up to the app. Some displays never give a
  // frame's field the focus (no window manager to focus the window): nothing can be shown there.
  const bool field_focused = eventually([&] {
    app.eval("document.querySelector('iframe').focus(); heard.keys.length = 0; seen.length = 0; return true;");
    app.control({{"op", "key"}, {"accel", "<Control>k"}});
    const auto a_while = std::chrono::seconds(10);
    return eventually([&] { return app.eval("return seen.some((k) => k.seen === 'k');") == true; }, a_while) &&
           app.eval("return seen.find((k) => k.seen === 'k').at;") == "INPUT";
  });
  if (!field_focused)
    GTEST_SKIP() << "the frame's field never had the focus on this display: " << app.eval("return seen;");
  ASSERT_TRUE(eventually([&] {
    return app.eval("return heard.keys.some((k) => k.target === 'IFRAME' && k.key === 'k');") == true;
  })) << "Ctrl+K from the field did not come up to the app";
  // Keys arrive in order, so once Ctrl+L has come up, Ctrl+C would have come before it.
  app.control({{"op", "key"}, {"accel", "<Control>c"}});
  app.control({{"op", "key"}, {"accel", "<Control>l"}});
  ASSERT_TRUE(eventually([&] { return app.eval("return heard.keys.some((k) => k.key === 'l');") == true; }));
  const json keys = app.eval("return heard.keys.filter((k) => k.target === 'IFRAME').map((k) => k.key);");
  EXPECT_EQ(app.eval("return seen.find((k) => k.seen === 'c').at;"), "INPUT") << "the field kept the focus";
  EXPECT_EQ(std::count(keys.begin(), keys.end(), json("c")), 0) << keys;
  EXPECT_EQ(keys.back(), "l") << keys;
}
