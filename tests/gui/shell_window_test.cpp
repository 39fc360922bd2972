// The real shell under a virtual display, with the stand-in engine as its sidecar.
#include "desktop_doubles.hpp"
#include "integration/life/update_kit.hpp"
#include "shell_process.hpp"
#include "support/file_text.hpp"
#include "support/hash_source.hpp"
#include "updates/manifest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

std::unique_ptr<ShellProcess> start(json standin = json::object()) {
  return ShellProcess::started({.standin = std::move(standin)});
}

using testsupport::hash_source;

bool main_visible(ShellProcess& shell) { return shell.state()["windows"]["main"].value("visible", false); }

// Entries keep the order of the log, so [0] is the earliest request. With none logged it gives an
// empty array; tests that index it must know that the request has been made.
json requests_for(const ShellProcess& shell, const std::string& method) {
  json found = json::array();
  for (const auto& entry : shell.engine_requests())
    if (entry.value("method", "") == method) found.push_back(entry);
  return found;
}

}  // namespace

TEST(ShellWindow, IsCreatedHiddenThenShownAndServesThePageUnderItsPolicy) {
  auto shell = start();
  // The visibility list is a history and gets its second entry when the window is shown, so it is
  // read after that. Its length is asserted before it is indexed, because reading past the end of
  // a constant JSON array is undefined.
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  const json visibility = shell->state()["main_visibility"];
  ASSERT_GE(visibility.size(), 2u);
  EXPECT_EQ(visibility[0], "created hidden");
  EXPECT_EQ(visibility[1], "shown");
  EXPECT_EQ(shell->state()["windows"]["main"]["uri"], "tovra-app://app/index.html");

  // Fetched from inside the page, so the status and the policy header are those the app's own
  // scheme hands to the web view, with a missing file as the counterpart.
  const json served = shell->eval(R"(
    const page = await fetch('/index.html');
    const missing = await fetch('/assets/no-such-file.js');
    return {status: page.status, policy: page.headers.get('content-security-policy'), missing: missing.status};
  )");
  EXPECT_EQ(served["status"], 200);
  EXPECT_EQ(served["missing"], 404);
  const std::string policy = served["policy"];
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' blob: 'sha256-")) << policy;

  // Each hash is that of the decoded script the page build produced, and of what is served.
  std::vector<std::string> scripts;
  // Walks the built page and compares three things for each script: the hash of the file on disk,
  // its presence in the policy, and the digest the web view computes from what it is served. A
  // script whose hash is not in the policy would be refused when the page loads it.
  for (const auto& entry : fs::recursive_directory_iterator(TOVRA_PAGE_DIST)) {
    if (entry.path().extension() != ".js") continue;
    scripts.push_back(entry.path().filename().string());
    const std::string hash = hash_source(testsupport::file_text(entry.path()));
    EXPECT_NE(policy.find(hash), std::string::npos) << entry.path();
    // The path below the build folder is the path on the page's host: assets/a.js in the folder is
    // asked for as /assets/a.js.
    const std::string path = "/" + fs::relative(entry.path(), TOVRA_PAGE_DIST).generic_string();
    // The digest is put together in the form the policy uses, quotes included, so that it can be
    // compared as text with what hash_source gives.
    const json digest = shell->eval("const data = await (await fetch('" + path + R"(')).arrayBuffer();
      const sum = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
      return "'sha256-" + btoa(String.fromCharCode(...sum)) + "'";)");
    EXPECT_EQ(digest, hash) << path;
  }
  // The index script with the window, the PDF chunk, and the chunks loaded after the first draw
  // (the host modules views import, the icon set; the dialogs' own are not named here).
  for (const std::string_view kind : {"index-", "host-modules-", "icon-set-", "pdfPages-"})
    EXPECT_EQ(std::ranges::count_if(scripts, [&](const std::string& name) { return name.starts_with(kind); }), 1)
        << kind << " among " << testing::PrintToString(scripts);
}

// The shell answers the page's requests on its main thread, which is busy with its own start: the
// page's start asks for each file once, the style sheet too when it is turned on for the screen.
TEST(ShellWindow, ThePagesStartAsksForEachFileOnce) {
  auto shell = start();
  // Two signs are needed: the mark of the first draw, and a style sheet whose media has become
  // "all", which is the moment when a second request for it could be made.
  ASSERT_TRUE(eventually([&] {
    return shell->eval(
               "return performance.getEntriesByName('tovra:drawn').length > 0 && "
               "[...document.styleSheets].some((sheet) => sheet.media.mediaText === 'all');") == true;
  }));
  // The host modules and the icon set come after the first draw; wait for them too.
  json asked;
  // `asked` is filled anew at each poll, and the checks below work on the last copy, the one that
  // held both late chunks.
  ASSERT_TRUE(eventually([&] {
    asked = shell->state()["asked_paths"];
    return std::ranges::any_of(
               asked.items(),
               [](const auto& item) { return item.key().find("/host-modules-") != std::string::npos; }) &&
           std::ranges::any_of(asked.items(),
                               [](const auto& item) { return item.key().find("/icon-set-") != std::string::npos; });
  })) << asked;
  // These files are checked for by name first, because the count below says nothing about a file
  // missing from the list.
  for (const std::string_view kind : {"/index.html", ".css", "/assets/index-"})
    EXPECT_TRUE(std::ranges::any_of(asked.items(),
                                    [&](const auto& item) { return item.key().find(kind) != std::string::npos; }))
        << kind << " never asked for: " << asked;
  for (const auto& [path, times] : asked.items()) EXPECT_EQ(times, 1) << path;
}

TEST(ShellWindow, AnInlineScriptDoesNotRun) {
  auto shell = start();
  // The listener is in place before the script is added, and the answer waits for the violation.
  // Reading inlineRan straight away could find it unset merely because nothing had happened yet.
  const json outcome = shell->eval(R"(
    const blocked = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), {once: true}));
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.append(script);
    return {directive: await blocked, ran: window.inlineRan === true};
  )");
  EXPECT_EQ(outcome["ran"], false);
  // Matches by its beginning, because a browser may name the narrower script-src-elem for a script
  // element.
  EXPECT_TRUE(outcome["directive"].get<std::string>().starts_with("script-src")) << outcome;
}

TEST(ShellWindow, EngineCallsCarryTheWindowFlagsAndAnswersKeepTook) {
  // Three rules for three shapes of answer: a result with the time it took, an error with extra
  // data, and an error with a message alone.
  auto shell = start(
      {{"rules",
        {{"test.answer", {{"result", {{"b", 1}, {"a", "x"}}}, {"took", 12}}},
         {"test.refuse", {{"error", {{"message", "Not now."}, {"data", {{"reason", "busy"}, {"spoken", true}}}}}}},
         {"test.plain", {{"error", {{"message", "Broken."}}}}}}}});
  shell->open_test_page("bridge.html");
  const json answered =
      shell->eval("return await testBridge.invoke('engine_call', {method: 'test.answer', params: {q: 1}});");
  // The engine's whole reply is the value: `took` stands beside `result`, not inside it. The order
  // of keys does not matter, since both sides are compared as JSON.
  EXPECT_EQ(answered, json::parse(R"({"ok": true, "value": {"result": {"a": "x", "b": 1}, "took": 12}})"));
  const json requests = requests_for(*shell, "test.answer");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["fromWindow"], true);
  EXPECT_EQ(requests[0]["timed"], true);
  EXPECT_EQ(requests[0]["params"], json({{"q", 1}}));

  // What the engine puts under the error's `data` reaches the page beside the message: reason and
  // spoken are lifted up one level.
  EXPECT_EQ(shell->eval("return await testBridge.invoke('engine_call', {method: 'test.refuse'});"),
            json::parse(R"({"ok": false, "error": {"message": "Not now.", "reason": "busy", "spoken": true}})"));
  EXPECT_EQ(shell->eval("return await testBridge.invoke('engine_call', {method: 'test.plain', params: null});"),
            json::parse(R"({"ok": false, "error": {"message": "Broken."}})"));
  // Null params from the page are left out of the engine's request, not sent as null.
  EXPECT_FALSE(requests_for(*shell, "test.plain")[0].contains("params"));
  // A subscription's rejection keeps the message alone.
  EXPECT_EQ(shell->eval("return await testBridge.invoke('engine_subscribe', {method: 'test.refuse', channel: 1});"),
            json::parse(R"({"ok": false, "error": "Not now."})"));

  const json action =
      shell->eval("return await testBridge.invoke('engine_run_action', {module: 'notes', action: 'add'});");
  EXPECT_EQ(action["ok"], false);  // the stand-in has no modules.runAction
  // An action called without args is different: there the engine does get a null.
  EXPECT_EQ(requests_for(*shell, "modules.runAction")[0]["params"],
            json::parse(R"({"action": "add", "args": null, "module": "notes"})"));
  // The method's type is checked by the shell, and the page gets the refusal as a plain text where
  // the engine's own errors are objects.
  EXPECT_EQ(shell->eval("return await testBridge.invoke('engine_call', {method: 5});")["error"],
            "engine_call: method must be a text.");
}

TEST(ShellWindow, ASubscriptionForwardsEventsInOrderAndEndsWithClose) {
  auto shell = start({{"rules", {{"test.subscribe", {{"result", "first"}, {"took", 3}}}}}});
  shell->open_test_page("bridge.html");
  const json opened = shell->eval(
      "return await testBridge.invoke('engine_subscribe', {method: 'test.subscribe', params: {k: 1}, channel: 7});");
  ASSERT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(opened["value"]["result"], "first");
  EXPECT_EQ(opened["value"]["took"], 3);
  EXPECT_TRUE(opened["value"]["id"].is_number_unsigned());
  // A subscription is timed like a call but, unlike one, is not marked as coming from the window.
  const json request = requests_for(*shell, "test.subscribe")[0];
  EXPECT_EQ(request["timed"], true);
  EXPECT_EQ(request["fromWindow"], false);

  // A number, a null and an object, to show that params pass through whatever their kind. A count
  // of one for each push also proves that the page's subscription is the single one for this
  // method.
  for (const json& params : {json(1), json(nullptr), json({{"n", 3}})})
    ASSERT_EQ(shell->engine_control({{"push", {{"method", "test.subscribe"}, {"params", params}}}})["sent"], 1);
  ASSERT_EQ(shell->engine_control({{"end", {{"method", "test.subscribe"}}}})["ended"], 1);
  // Four entries are three messages and the close. The wait is for the number; the order is
  // compared afterwards in one piece.
  ASSERT_TRUE(eventually([&] { return shell->eval("return (testBridge.messages[7] || []).length;") == 4; }));
  EXPECT_EQ(shell->eval("return testBridge.messages[7];"), json::parse(R"([
    {"event": "message", "params": 1},
    {"event": "message", "params": null},
    {"event": "message", "params": {"n": 3}},
    {"event": "close"}])"));
  // The close has reached the page by now; the shell's own record of the subscription may go a
  // little later, hence the wait.
  EXPECT_TRUE(eventually([&] { return shell->state()["subscriptions"] == 0; }));
}

TEST(ShellWindow, ReloadingThePageEndsItsSubscriptionsAtTheStartOfTheReload) {
  auto shell = start();
  shell->open_test_page("bridge.html");
  // Two subscriptions on channels of their own, so that a reload which ended just the latest one
  // would show.
  for (int channel : {1, 2})
    ASSERT_EQ(shell->eval("return (await testBridge.invoke('engine_subscribe', {method: 'test.subscribe', channel: " +
                          std::to_string(channel) + "})).ok;"),
              true);
  const json unsubscribed = shell->eval("return await testBridge.invoke('engine_unsubscribe', {id: 12345});");
  EXPECT_EQ(unsubscribed, json::parse(R"({"ok": true, "value": null})")) << "an unknown id is no failure";
  // Counted at the engine before the reload; without this the zero further down would also hold if
  // nothing had ever subscribed.
  EXPECT_EQ(shell->engine_control({{"subscribers", {{"method", "test.subscribe"}}}})["count"], 2);
  ASSERT_EQ(shell->control({{"op", "reload"}})["ok"], true);
  EXPECT_TRUE(eventually([&] {
    return shell->engine_control({{"subscribers", {{"method", "test.subscribe"}}}})["count"] == 0;
  }));
  // Read without a wait: by the time the engine has seen both subscriptions end, the shell must
  // have dropped them from its own list too.
  EXPECT_EQ(shell->state()["subscriptions"], 0);
}

TEST(ShellWindow, FramesAndForeignSendersReachNoCommand) {
  auto shell = start();
  shell->open_test_page("frame-host.html");
  ASSERT_TRUE(eventually([&] { return shell->eval("return window.frameReport !== undefined;") == true; }));
  // frameReport may be a promise, so its being set is waited for first and its outcome is awaited
  // here.
  const json report = shell->eval("return await window.frameReport;");
  EXPECT_EQ(report, json::parse(R"({"webkit": "undefined", "answeredOwnHello": false, "answeredParentHello": false,
                                      "answeredParentHelloWithOwnNode": false})"));
  EXPECT_EQ(shell->eval("return typeof window.webkit;"), "undefined") << "the page world has no handler";
  // Even from the bridge's own world, a message without the load's token is refused.
  const json forged = shell->eval(
      "return await window.webkit.messageHandlers.tovra.postMessage("
      "{token: 'guess', cmd: 'engine_call', args: {method: 'test.forged'}});",
      "main", "tovra-bridge");
  EXPECT_EQ(forged, json::parse(R"({"ok": false, "error": "The command did not come from the app's own page."})"));
  // A refusal told to the page is half of it; the log shows that the command was not passed on to
  // the engine either.
  EXPECT_TRUE(requests_for(*shell, "test.forged").empty());
}

TEST(ShellWindow, ALoginLinkGivenAtStartReachesTheEngineAndFinishedLoginsAreWatched) {
  // The link is given as a program argument, the way a desktop hands an address to the application
  // registered for it.
  auto started = ShellProcess::start({.args = {"tovra://oauth/callback?code=abc&state=xyz"}});
  ASSERT_TRUE(started) << started.error();
  auto& shell = *started;
  ASSERT_TRUE(eventually([&] { return !requests_for(*shell, "connectors.finishLogin").empty(); }));
  EXPECT_EQ(requests_for(*shell, "connectors.finishLogin")[0]["params"],
            json({{"url", "tovra://oauth/callback?code=abc&state=xyz"}}));
  EXPECT_TRUE(eventually([&] { return main_visible(*shell); }));
  // The set-up step's long-lived tasks had started: the finished logins were being watched.
  EXPECT_FALSE(requests_for(*shell, "connectors.subscribe").empty());
}

TEST(ShellWindow, TheLongLivedTasksStartWhileThePagesStartCallsGoUnanswered) {
  // The set-up step's second half waits for the page's first engine reply, but not for ever.
  json stalled = json::object();
  // Each of these calls is held back ten minutes, against a default patience of 60 seconds, so no
  // answer to them can be what sets the second half going.
  for (const char* method : {"version", "modules.subscribe", "jobs.subscribe", "layouts.subscribe", "keys.subscribe",
                             "themes.subscribe", "agents.subscribe", "language.subscribe", "builder.subscribe"})
    stalled[method] = {{"delay_ms", 600000}};  // longer than any wait of this test
  auto shell = start({{"rules", stalled}});
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  // The finished logins are watched and the start is marked done: the second half ran, well before
  // the page's calls would end by the engine client's 30-second call timeout.
  const auto before_the_calls_time_out = std::chrono::seconds(15);
  // Half of the 30-second call timeout: a second half that began when the page's calls gave up
  // would come too late for this limit.
  EXPECT_TRUE(
      eventually([&] { return !requests_for(*shell, "connectors.subscribe").empty(); }, before_the_calls_time_out));
  EXPECT_TRUE(eventually([&] { return shell->state().value("set_up_done_ms", 0.0) > 0; }, before_the_calls_time_out));
}

TEST(ShellWindow, TheBridgeTakesOnlyAPrivateNodeAndOnlyOnce) {
  auto shell = start();
  ASSERT_EQ(shell->control({{"op", "load"}, {"label", "main"}, {"path", "__test/hellos.html"}})["ok"], true);
  ASSERT_TRUE(eventually([&] {
    // Goes through control() because eval() throws on a failed script, and a script may fail while
    // the page is being replaced. The sign awaited is helloReport, not the testBridge that
    // open_test_page looks for.
    const json reply = shell->control({{"op", "eval"}, {"body", "return window.helloReport !== undefined;"}});
    return reply.value("ok", false) && reply["value"] == true;
  }));
  // Refused hellos leave the one answer for the private node; nothing after it is answered.
  EXPECT_EQ(shell->eval("return window.helloReport;"),
            json::parse(R"({"inTheDocument": null, "none": null, "ofAnotherDocument": null, "private": "main",
                            "afterTheFirst": null})"));
}

// Three windows get three kinds of treatment by their labels: other-1 has a bridge but is refused
// the command, preview-1 is let through to a command, and sign-in-1 has no message handler to
// speak to.
TEST(ShellWindow, WindowsTheCapabilityDoesNotCoverAreRefused) {
  auto shell = start();
  ASSERT_EQ(shell->control({{"op", "open_window"}, {"label", "other-1"}, {"path", "__test/bridge.html"}})["ok"], true);
  // Passing this wait shows that the window did get its bridge, so the refusal that follows is
  // about the command and not about a missing connection.
  shell->open_test_page("bridge.html", "other-1");
  EXPECT_EQ(shell->eval("return await testBridge.invoke('engine_call', {method: 'test.other'});", "other-1"),
            json::parse(R"({"ok": false, "error": "The window other-1 may not use engine_call."})"));
  EXPECT_TRUE(requests_for(*shell, "test.other").empty());

  ASSERT_EQ(shell->control({{"op", "open_window"}, {"label", "preview-1"}, {"path", "__test/bridge.html"}})["ok"],
            true);
  shell->open_test_page("bridge.html", "preview-1");
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('window_state_read', {})).ok;", "preview-1"), true);

  // Sign-in windows get no handler at all.
  ASSERT_EQ(shell->control({{"op", "open_window"}, {"label", "sign-in-1"}, {"path", "__test/bridge.html"}})["ok"],
            true);
  // The page in this window gets no bridge, so open_test_page would wait in vain; its ready state
  // is polled instead.
  ASSERT_TRUE(eventually([&] {
    return shell->control({{"op", "eval"}, {"label", "sign-in-1"}, {"body", "return document.readyState"}})["value"] ==
           "complete";
  }));
  // Looked for in the bridge's own world, since the page's world has no handler in the main window
  // either and would prove nothing.
  EXPECT_EQ(shell->eval("return typeof window.webkit?.messageHandlers?.tovra;", "sign-in-1", "tovra-bridge"),
            "undefined");
}

TEST(ShellWindow, TheShellsOwnCommandsSetZoomAndWindowState) {
  auto shell = start();
  shell->open_test_page("bridge.html");
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('set_webview_zoom', {label: 'main', value: 1.25})).ok;"),
            true);
  // The zoom is read back from the shell's state, not from the page, so the test sees what was
  // really set on the web view.
  EXPECT_EQ(shell->state()["windows"]["main"]["zoom"], 1.25);
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('set_window_theme', {label: 'main', value: 'dark'})).ok;"),
            true);
  EXPECT_EQ(shell->state()["appearance"], "dark");
  // Null takes the choice back, and the appearance is light again as the desktop has it here.
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('set_window_theme', {label: 'main', value: null})).ok;"),
            true);
  EXPECT_EQ(shell->state()["appearance"], "light");

  // Written and read by separate commands, so the value has gone through the shell. The theme set
  // above was not part of the written state and is not found in it.
  const json written = shell->eval(
      "return await testBridge.invoke('window_state_write', {state: {layout: 'home', shared: {textSize: 1.5}}});");
  EXPECT_EQ(written, json::parse(R"({"ok": true, "value": null})"));
  const json read = shell->eval("return (await testBridge.invoke('window_state_read', {})).value;");
  EXPECT_EQ(read["layout"], "home");
  EXPECT_EQ(read["shared"], json({{"textSize", 1.5}}));
  EXPECT_FALSE(read.contains("theme"));
}

TEST(ShellWindow, CtrlQAndTheCloseButtonOnlyHideAndASecondLaunchShowsTheWindow) {
  // Without a tray host closing quits; this one is there before the shell starts.
  const fs::path folder = fs::path(::testing::TempDir()) / "close-hides";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Declared before the shell, so it is there when the shell looks for a tray and is destroyed
  // after the shell has ended.
  guitest::Watcher tray_host(folder);
  auto shell = start();
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  ASSERT_EQ(shell->control({{"op", "key"}, {"accel", "<Control>q"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));
  EXPECT_EQ(shell->state()["regular_policy"], false);

  // The second copy hands over to the running one and ends with 0; its own window is not what
  // appears, since the state read next is that of the first shell.
  EXPECT_EQ(shell->launch_again(), 0);
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));

  // The close button's way is tried after the key's, on a window that is visible again, so that
  // the hiding seen below comes from it.
  ASSERT_EQ(shell->control({{"op", "close"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return !main_visible(*shell); }));
  EXPECT_TRUE(shell->running());
  // The engine still answers the hidden page.
  EXPECT_EQ(shell->eval("return (await (async () => { const r = await fetch('/index.html'); return r.status; })());"),
            200);
  // A call that succeeds with the window hidden shows that page, bridge and engine were all kept
  // alive, not just the process.
  shell->open_test_page("bridge.html");
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('engine_call', {method: 'version'})).ok;"), true);
}

TEST(ShellWindow, SigtermRunsTheExitSteps) {
  auto shell = start();
  shell->open_test_page("bridge.html");
  ASSERT_EQ(shell->eval("return (await testBridge.invoke('window_state_write', {state: {layout: 'kept'}})).ok;"), true);
  ASSERT_EQ(shell->control({{"op", "move"}, {"x", 120}, {"y", 80}})["ok"], true);
  ASSERT_EQ(shell->control({{"op", "resize"}, {"width", 900}, {"height", 640}})["ok"], true);
  // A resize is carried out by the window system some time after the request is answered; stopping
  // earlier could save the old size.
  ASSERT_TRUE(eventually([&] {
    const json b = shell->control({{"op", "bounds"}});
    return b["width"] == 900 && b["height"] == 640;
  }));
  // The engine writes its start file once it runs, which may be after the page has loaded.
  json engine;
  // While the file is missing or half written the parse gives a discarded value, which is no
  // object, and the poll goes on.
  ASSERT_TRUE(eventually([&] {
    std::ifstream started(shell->home() / "standin-start.json");
    engine = json::parse(started, nullptr, false);
    return engine.is_object();
  })) << shell->home();
  // Taken before the shell is stopped, so that the engine's own end can be checked afterwards.
  const pid_t engine_pid = engine["pid"];

  EXPECT_EQ(shell->terminate(), 0);
  // Signal 0 sends nothing and merely asks whether the process can be signalled; a result other
  // than 0 means that it is gone.
  EXPECT_NE(::kill(engine_pid, 0), 0) << "the engine stopped with the shell";
  std::ifstream saved(shell->home() / "window.json");
  const json file = json::parse(saved);
  EXPECT_EQ(file["layout"], "kept");
  // The file holds the size as floating-point numbers, while the bounds command is compared with
  // whole ones; JSON comparison takes 900 and 900.0 as equal.
  EXPECT_EQ(file["bounds"]["width"], 900.0);
  EXPECT_EQ(file["bounds"]["height"], 640.0);

  // The next start puts the window back.
  auto again = ShellProcess::start({.folder = shell->folder()});
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(eventually([&] { return main_visible(**again); }));
  const json bounds = (*again)->control({{"op", "bounds"}});
  EXPECT_EQ(bounds["width"], 900);
  EXPECT_EQ(bounds["height"], 640);
}

TEST(ShellWindow, SigtermWithAQuestionOpenEndsPromptlyAndStillAnswersTheEngine) {
  auto shell = start();
  const json role = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
  // A push reaches those who are subscribed at that moment, so the shell's subscription for the
  // system role has to be there first.
  ASSERT_TRUE(eventually([&] { return shell->engine_control({{"subscribers", role}}).value("count", 0) == 1; }));
  json push = role;
  push["params"] = {{"id", 41},      {"kind", "confirm"}, {"asking", "Send it?"},      {"detail", "To Ada"},
                    {"yes", "Send"}, {"no", "Cancel"},    {"pictures", json::array()}, {"withinMs", 600000},
                    {"token", "t"}};
  ASSERT_EQ(shell->engine_control({{"push", push}})["sent"], 1);
  // The signal must find the question open; sent earlier, it would test an ordinary exit.
  ASSERT_TRUE(eventually([&] { return shell->state().value("question", false); }));

  // The question would wait ten minutes; the exit answers it and ends (a generous bound: it only
  // tells an exit that finishes from one that waits for the person).
  const auto asked_to_stop = std::chrono::steady_clock::now();
  EXPECT_EQ(shell->terminate(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked_to_stop, std::chrono::seconds(30));
  bool answered = false;
  // The parameters are compared whole: an answer with the right id but a result instead of the
  // problem does not count.
  for (const auto& entry : shell->engine_requests())
    answered |= entry.value("method", "") == "shell.answer" &&
                entry["params"] == json{{"id", 41}, {"problem", "The computer stopped before answering."}};
  EXPECT_TRUE(answered) << "the engine heard the question end";
  EXPECT_TRUE(fs::exists(shell->home() / "window.json")) << "the exit steps ran";
}

// A question stands over the shown main window, attached and modal, titled as the app; its
// buttons run as GNOME orders a question: "always" apart at the start, the affirmative answer at
// the end and suggested, no the default. The shell's own access question names the app as shown.
TEST(ShellWindow, AQuestionStandsOverTheMainWindowWithItsAnswersInGnomeOrder) {
  auto shell = start();
  ASSERT_TRUE(eventually([&] { return main_visible(*shell); }));
  const json role = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
  ASSERT_TRUE(eventually([&] { return shell->engine_control({{"subscribers", role}}).value("count", 0) == 1; }));
  // The buttons' order in the reply need not be their order on screen, so they are sorted by their
  // x. Buttons at 300, 20 and 200 labelled Send, Always Send and Cancel come out as Always Send,
  // Cancel, Send.
  const auto labels_from_start = [](const json& shown) {
    std::vector<std::pair<int, std::string>> placed;
    for (const auto& button : shown["buttons"])
      placed.emplace_back(button["x"].get<int>(), button["label"].get<std::string>());
    std::ranges::sort(placed);
    std::vector<std::string> labels;
    for (const auto& [x, label] : placed) labels.push_back(label);
    return labels;
  };
  struct Case {
    json request;
    std::string asking;
    std::vector<std::string> buttons;
    std::string yes, no;
  };
  // The first question comes from the engine with its own words and a third button; the second is
  // a service call, for which the shell makes up the question itself.
  const Case cases[] = {
      {{{"kind", "confirm"},
        {"asking", "Send it?"},
        {"detail", "To Ada"},
        {"yes", "Send"},
        {"no", "Cancel"},
        {"always", "Always Send"},
        {"pictures", json::array()},
        {"withinMs", 600000},
        {"token", "t"}},
       "Send it?",
       {"Always Send", "Cancel", "Send"},
       "Send",
       "Cancel"},
      {{{"kind", "system.call"}, {"service", "photos"}, {"tool", "list_albums"}, {"args", json::object()}},
       "Let The Tovra App use your Photos?",
       {"Don't Allow", "Allow"},
       "Allow",
       "Don't Allow"},
  };
  int id = 50;
  for (const auto& c : cases) {
    json push = role;
    push["params"] = c.request;
    // Each question gets a new id, 51 for the first case and 52 for the second, so their answers
    // can be told apart in the log.
    push["params"]["id"] = ++id;
    ASSERT_EQ(shell->engine_control({{"push", push}})["sent"], 1);
    // Laid out once shown and held still: the buttons have their places.
    const json shown = guitest::steady(
        *shell, [&] { return shell->state()["question_shown"]; },
        [&](const json& seen) {
          // Before the dialog is laid out its buttons may all be at 0, so the last one having
          // moved is taken as the sign that places were given.
          return seen.is_object() && seen["buttons"].size() == c.buttons.size() && seen["buttons"].back()["x"] > 0;
        });
    ASSERT_TRUE(shown.is_object()) << shell->state()["question_shown"];
    EXPECT_EQ(shown["asking"], c.asking);
    EXPECT_EQ(shown["title"], "The Tovra App");
    EXPECT_EQ(shown["over"], "main");
    EXPECT_EQ(shown["modal"], true);
    EXPECT_EQ(labels_from_start(shown), c.buttons) << shown;
    EXPECT_EQ(shown["suggested"], c.yes);
    EXPECT_EQ(shown["default"], c.no);
    // Enter gives the default: no.
    ASSERT_EQ(shell->control({{"op", "question_enter"}})["ok"], true);
    // The next case must not begin while this dialog is open, or it would read the old question's
    // buttons.
    ASSERT_TRUE(eventually([&] { return shell->state()["question_shown"].is_null(); }));
  }
  bool refused = false;
  // Looks for the first case's id, 51. The access question is answered in another form, which the
  // next test checks.
  for (const auto& entry : shell->engine_requests())
    refused |= entry.value("method", "") == "shell.answer" && entry["params"] == json{{"id", 51}, {"result", false}};
  EXPECT_TRUE(refused) << "Enter answered the engine's question no";
}

// The shell's own access question stands where the desktop would ask, so it speaks the desktop's
// language; a language it has no texts in gets English.
TEST(ShellWindow, TheAccessQuestionSpeaksTheDesktopsLanguage) {
  struct Case {
    std::string lang;
    std::string asking, detail;
    std::vector<std::string> buttons;
  };
  // Swedish stands for a language that has texts; Arabic for one that has none, and for a
  // right-to-left desktop showing words that run from left to right.
  const Case cases[] = {
      {"sv_SE.UTF-8",
       "Får The Tovra App använda dina bilder?",
       "The Tovra App kan då läsa och ändra det som finns bland dina bilder på den här datorn.",
       {"Tillåt inte", "Tillåt"}},
      {"ar_EG.UTF-8",
       "Let The Tovra App use your Photos?",
       "The Tovra App can then read and change what is in Photos on this computer.",
       {"Don't Allow", "Allow"}},
  };
  for (const auto& c : cases) {
    // LC_ALL, LC_MESSAGES and LANGUAGE go before LANG when a program picks its language, so they
    // are unset; one inherited from the machine would decide instead. Standard error is captured
    // for the last check of the loop.
    auto shell = ShellProcess::start(
        {.capture_stderr = true, .env = {{"LANG", c.lang}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}}});
    ASSERT_TRUE(shell) << shell.error();
    const json role = {{"method", "shell.attach"}, {"match", {{"role", "system"}}}};
    ASSERT_TRUE(eventually([&] { return (*shell)->engine_control({{"subscribers", role}}).value("count", 0) == 1; }));
    json push = role;
    push["params"] = {
        {"id", 60}, {"kind", "system.call"}, {"service", "photos"}, {"tool", "list_albums"}, {"args", json::object()}};
    ASSERT_EQ((*shell)->engine_control({{"push", push}})["sent"], 1);
    const json shown = guitest::steady(
        **shell, [&] { return (*shell)->state()["question_shown"]; },
        [](const json& seen) {
          // Both buttons have to be there and the last one placed before the order is worked out
          // from their x.
          return seen.is_object() && seen["buttons"].size() == 2 && seen["buttons"].back()["x"] > 0;
        });
    ASSERT_TRUE(shown.is_object()) << c.lang << " " << (*shell)->state()["question_shown"];
    EXPECT_EQ(shown["asking"], c.asking) << c.lang;
    EXPECT_EQ(shown["detail"], c.detail) << c.lang;
    // Placed from the start in the words' direction, whatever the desktop's: no, then yes.
    std::vector<std::pair<int, std::string>> placed;
    for (const auto& button : shown["buttons"])
      placed.emplace_back(button["x"].get<int>(), button["label"].get<std::string>());
    std::ranges::sort(placed);
    std::vector<std::string> labels;
    for (const auto& [x, label] : placed) labels.push_back(label);
    EXPECT_EQ(labels, c.buttons) << c.lang;
    // The expected labels run from no to yes, so the last is the suggested one and the first the
    // default that Enter gives.
    EXPECT_EQ(shown["suggested"], c.buttons.back());
    EXPECT_EQ(shown["default"], c.buttons.front());
    ASSERT_EQ((*shell)->control({{"op", "question_enter"}})["ok"], true);
    // The answer reaches the engine's log some time after the key, so it is waited for here and
    // its content compared below.
    ASSERT_TRUE(eventually([&] {
      for (const auto& entry : (*shell)->engine_requests())
        if (entry.value("method", "") == "shell.answer" && entry["params"]["id"] == 60) return true;
      return false;
    }));
    // The engine hears the refusal in its own terms, whatever the dialog's language.
    for (const auto& entry : (*shell)->engine_requests())
      if (entry.value("method", "") == "shell.answer" && entry["params"]["id"] == 60) {
        EXPECT_EQ(entry["params"], (json{{"id", 60}, {"result", {{"denied", true}}}}));
      }
    // The locale's decimal comma reaches no style text.
    EXPECT_EQ((*shell)->shell_stderr().find("window background"), std::string::npos) << (*shell)->shell_stderr();
  }
}

TEST(ShellWindow, HostileEngineLinesReachThePageAsFailuresAndAClose) {
  // A double ends near 1.8e308, so 1e400 is well-formed JSON that cannot be held. In this line the
  // number fills offsets 33 to 37, and the expected message names the last of them.
  const std::string overflow = R"({"id":1,"jsonrpc":"2.0","result":1e400})";
  // An engine that closes its socket half way through a 4 MB answer.
  const json cut = {
      {"make", {{"head", R"({"id":1,"jsonrpc":"2.0","result":")"}, {"fill", "x"}, {"count", 4'000'000}, {"tail", ""}}}};
  auto shell = start({{"rules", {{"test.number", {{"raw", overflow}}}, {"test.cut", cut}}}});
  shell->open_test_page("bridge.html");
  const json called = shell->eval("return await testBridge.invoke('engine_call', {method: 'test.number'});");
  EXPECT_EQ(called["ok"], false) << called;
  EXPECT_EQ(called["error"].value("message", ""), "bad engine response: a number out of range at offset 37") << called;
  // Said as what happened, not in the JSON reader's words.
  const json cut_off = shell->eval("return await testBridge.invoke('engine_call', {method: 'test.cut'});");
  EXPECT_EQ(cut_off["ok"], false);
  EXPECT_EQ(cut_off["error"].value("message", ""),
            "bad engine response: the engine's answer ended before it was whole (4000034 bytes came)");

  ASSERT_EQ(
      shell->eval("return (await testBridge.invoke('engine_subscribe', {method: 'test.subscribe', channel: 9})).ok;"),
      true);
  // A hundred thousand opening brackets and no closing one, ended by a newline, so that the shell
  // gets it as a finished line and has to cope with its depth.
  const json deep = {{"method", "test.subscribe"},
                     {"make",
                      {{"head", R"({"jsonrpc":"2.0","method":"test.subscribe","params":)"},
                       {"fill", "["},
                       {"count", 100000},
                       {"tail", "\n"}}}};
  // Bad lines go first and a good one after them on the same subscription: what is tested is that
  // they neither end it nor take the next message with them.
  ASSERT_EQ(shell->engine_control({{"push_raw", deep}})["sent"], 1);
  ASSERT_EQ(shell->engine_control({{"push_raw", {{"method", "test.subscribe"}, {"line", overflow}}}})["sent"], 1);
  ASSERT_EQ(shell->engine_control({{"push", {{"method", "test.subscribe"}, {"params", "after"}}}})["sent"], 1);
  ASSERT_EQ(shell->engine_control({{"end", {{"method", "test.subscribe"}}}})["ended"], 1);
  // Two entries, not four: the deep line and the overflowing one are dropped, leaving "after" and
  // the close.
  ASSERT_TRUE(eventually([&] { return shell->eval("return (testBridge.messages[9] || []).length;") == 2; }));
  EXPECT_EQ(shell->eval("return testBridge.messages[9];"),
            json::parse(R"([{"event": "message", "params": "after"}, {"event": "close"}])"));
  EXPECT_EQ(shell->eval("return (await testBridge.invoke('engine_call', {method: 'version'})).ok;"), true);

  // The soft open-file limit was raised to the hard one at start.
  std::ifstream limits("/proc/" + std::to_string(shell->pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  // The rest of the line begins with the soft and then the hard limit, parted by spaces: for "1024
  // 4096 files" the two reads give 1024 and 4096.
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
}

TEST(ShellWindow, AWindowFileNestedTooDeeplyIsKeptAsideAndTheAppStarts) {
  // The folder is made here and not by ShellProcess, because the window file must be in place
  // before the shell starts.
  std::string name = "/tmp/tgui-XXXXXX";
  ASSERT_TRUE(::mkdtemp(name.data()));
  const fs::path folder = name;
  const fs::path home = folder / "data" / "tovra-app";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  // The brackets are balanced, so the text is valid JSON and its depth alone is what the shell can
  // object to.
  const std::string nested = "{\"shared\": {\"deep\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  std::ofstream(home / "window.json", std::ios::binary) << nested;
  {
    // The inner block ends the shell before the kept file is read. As the folder was given to it,
    // the destructor leaves the folder and the file in place.
    auto shell = ShellProcess::start({.folder = folder});
    ASSERT_TRUE(shell) << shell.error();
    ASSERT_TRUE(eventually([&] { return main_visible(**shell); }));
    (*shell)->open_test_page("bridge.html");
    // The page gets an empty object for the shared state, as on a start without a window file,
    // instead of an error.
    EXPECT_EQ((*shell)->eval("return (await testBridge.invoke('window_state_read', {})).value.shared;"),
              json::object());
    EXPECT_EQ((*shell)->terminate(), 0);
  }
  EXPECT_EQ(testsupport::file_text(home / "window.json.bad"), nested) << "kept aside byte for byte";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST(ShellWindow, SigtermDuringADownloadThatStallsEndsPromptly) {
  std::string folder_name = "/tmp/tgui-updates-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder_name.data()));
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } folder{folder_name};  // declared before the server, so it goes after it
  updatekit::Server server{folder.path / "server"};
  ASSERT_TRUE(server.ready());
  const auto key = updatekit::SigningKey::make();
  const json entry = {{"url", server.url("/stall")}, {"signature", key.sign("anything")}};
  // A version far above the app's own makes the updater take it as newer, and the entry stands
  // under the platform name the updater computes for this machine.
  const json manifest = {
      {"version", "99.0.0"}, {"notes", "Newer"}, {"platforms", {{updates::this_platform() + "-app", entry}}}};
  server.put("download/latest.json", manifest.dump());
  const std::string bundle_name = (folder.path / "Tovra.app").string();
  fs::create_directories(bundle_name);
  // The four settings are handed over as environment variables, which point the updater at the
  // local server and its key and certificate.
  auto shell = ShellProcess::start({.updates = {{"endpoint", server.url("/download/latest.json")},
                                                {"public_key", key.public_key()},
                                                {"ca_file", server.ca_file().string()},
                                                {"bundle", bundle_name}}});
  ASSERT_TRUE(shell) << shell.error();
  // The signal has to fall into the transfer itself; once the server has been asked for /stall,
  // the manifest has been read and the download is under way.
  ASSERT_TRUE(eventually([&] {
    const auto asked = server.asked();
    return std::find(asked.begin(), asked.end(), "/stall") != asked.end();
  })) << "the download started";

  // The download would wait ten minutes for its own time-out; the exit aborts its transfer.
  const auto asked_to_stop = std::chrono::steady_clock::now();
  EXPECT_EQ((*shell)->terminate(), 0);
  // Far above what an exit needs on a busy machine and far below the download's own ten minutes,
  // so it tells an aborted transfer from one waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked_to_stop, std::chrono::seconds(30));
  EXPECT_TRUE(fs::exists((*shell)->home() / "window.json")) << "the exit steps ran";
}
