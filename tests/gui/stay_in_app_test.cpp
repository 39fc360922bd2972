// The stay-in-app guard on the real shell: outside pages in frames only for the origins the
// engine allows, and windows that never show an outside page themselves.
#include "loopback_http.hpp"
#include "shell_process.hpp"

#include <gtest/gtest.h>

using guitest::eventually;
using guitest::LoopbackHttp;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

const std::string kept_line = "kept the window from leaving the app for a http address";
const std::string sent_back_line = "sent the window back to the app from a page it was not to show";

std::unique_ptr<ShellProcess> start(json standin) {
  return ShellProcess::started({.standin = std::move(standin), .capture_stderr = true});
}

json allowing(const std::vector<std::string>& origins, int version = 1) {
  return {{"result", {{"version", version}, {"allowed", origins}}}};
}

// Adds a frame with `url` to the main window's page.
void add_frame(ShellProcess& shell, const std::string& url) {
  shell.eval("const f = document.createElement('iframe'); f.src = " + json(url).dump() +
             "; document.body.appendChild(f); return true;");
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Frames to `url` until the server is asked for `path` (the allowed set may arrive after the page).
bool frame_loads(ShellProcess& shell, LoopbackHttp& server, const std::string& url, const std::string& path) {
  int tries = 0;
  return eventually([&] {
    if (server.was_asked(path)) return true;
    if (tries++ % 10 == 0) add_frame(shell, url + "?try=" + std::to_string(tries));
    return false;
  });
}

}  // namespace

TEST(StayInApp, FramesLoadAllowedOriginsOnlyAndRedirectsAreCheckedToo) {
  LoopbackHttp allowed, other;
  allowed.route("/page.html", {200, "<p>allowed</p>", {}, {}});
  allowed.route("/redirect", {302, "", other.origin() + "/landing.html", {}});
  other.route("/landing.html", {200, "<p>other</p>", {}, {}});
  other.route("/direct.html", {200, "<p>other</p>", {}, {}});
  auto shell = start({{"rules", {{"webPages.subscribe", allowing({allowed.origin()})}}}});

  ASSERT_TRUE(frame_loads(*shell, allowed, allowed.origin() + "/page.html", "/page.html"));

  // Tries made before the engine's answer arrived may have been refused already.
  const auto before = count_of(shell->shell_stderr(), kept_line);
  add_frame(*shell, other.origin() + "/direct.html");
  ASSERT_TRUE(eventually([&] { return count_of(shell->shell_stderr(), kept_line) == before + 1; }));
  add_frame(*shell, allowed.origin() + "/redirect");
  ASSERT_TRUE(eventually([&] { return count_of(shell->shell_stderr(), kept_line) == before + 2; }));
  EXPECT_TRUE(allowed.was_asked("/redirect"));
  EXPECT_TRUE(other.asked().empty()) << "the other origin was never asked, not even through the redirect";
  const std::string log = shell->shell_stderr();
  EXPECT_EQ(log.find(other.origin()), std::string::npos) << "only the scheme is written: " << log;
  EXPECT_EQ(shell->state()["windows"]["main"]["uri"], "tovra-app://app/index.html");
}

TEST(StayInApp, OutsideFramesAreRefusedFromTheEndOfTheEnginesStreamToItsNextAnswer) {
  LoopbackHttp allowed;
  allowed.route("/page.html", {200, "<p>allowed</p>", {}, {}});
  allowed.route("/later.html", {200, "<p>later</p>", {}, {}});
  allowed.route("/again.html", {200, "<p>again</p>", {}, {}});
  // The first subscription is answered; later ones are closed unanswered until the rule changes.
  auto shell =
      start({{"rules", {{"webPages.subscribe", json::array({allowing({allowed.origin()}), {{"close", true}}})}}}});
  ASSERT_TRUE(frame_loads(*shell, allowed, allowed.origin() + "/page.html", "/page.html"));

  ASSERT_EQ(shell->engine_control({{"end", {{"method", "webPages.subscribe"}}}})["ended"], 1);
  const auto subscriptions = [&] {
    int n = 0;
    for (const auto& entry : shell->engine_requests()) n += entry.value("method", "") == "webPages.subscribe";
    return n;
  };
  ASSERT_TRUE(eventually([&] { return subscriptions() >= 2; })) << "it subscribes again";
  const auto before = count_of(shell->shell_stderr(), kept_line);
  add_frame(*shell, allowed.origin() + "/later.html");
  ASSERT_TRUE(eventually([&] { return count_of(shell->shell_stderr(), kept_line) > before; }));
  EXPECT_FALSE(allowed.was_asked("/later.html"));

  shell->engine_control({{"rules", {{"webPages.subscribe", allowing({allowed.origin()}, 0)}}}});
  EXPECT_TRUE(frame_loads(*shell, allowed, allowed.origin() + "/again.html", "/again.html"))
      << "the next subscription's first answer allows the origin again, whatever its version";
}

TEST(StayInApp, AWindowNeverRunsAnOutsidePageEvenAnAllowedOne) {
  LoopbackHttp allowed, other;
  // The page's first script asks the server for more the moment it runs.
  allowed.route("/page.html", {200, "<script src=\"/first.js\"></script><p>allowed</p>", {}, {}});
  allowed.route("/first.js", {200, "fetch('/ran');", {}, {}});
  allowed.route("/frame.html", {200, "<p>a frame</p>", {}, {}});
  auto shell = start({{"rules", {{"webPages.subscribe", allowing({allowed.origin()})}}}});
  ASSERT_TRUE(eventually([&] {
    return shell->engine_control({{"subscribers", {{"method", "webPages.subscribe"}}}}).value("count", 0) == 1;
  }));
  // The allowed set has arrived once a frame of that origin loads.
  ASSERT_TRUE(frame_loads(*shell, allowed, allowed.origin() + "/frame.html", "/frame.html"));
  const auto page_loads = [&] {
    std::size_t n = 0;
    for (const auto& path : allowed.asked()) n += path == "/page.html";
    return n;
  };
  const auto js_loads = [&] {
    std::size_t n = 0;
    for (const auto& path : allowed.asked()) n += path == "/first.js";
    return n;
  };
  const auto pages_before = page_loads(), scripts_before = js_loads();
  const auto kept_before = count_of(shell->shell_stderr(), kept_line);
  const auto in_app = [&](const std::string& label, const std::string& where) {
    json reply = shell->control(
        {{"op", "eval"}, {"label", label}, {"body", "return location.href + ' ' + document.readyState;"}});
    return reply.value("ok", false) && reply["value"] == where + " complete";
  };

  // Not allowed at all: the navigation never starts.
  shell->eval("location.href = " + json(other.origin() + "/x.html").dump() + "; return true;");
  ASSERT_TRUE(eventually([&] { return count_of(shell->shell_stderr(), kept_line) == kept_before + 1; }))
      << shell->shell_stderr();
  EXPECT_TRUE(other.asked().empty());

  // Allowed for frames, but a whole window never shows it: refused before any of it runs.
  shell->eval("location.href = " + json(allowed.origin() + "/page.html").dump() + "; return true;");
  ASSERT_TRUE(eventually([&] { return page_loads() > pages_before; }));
  ASSERT_TRUE(eventually([&] {
    const std::string log = shell->shell_stderr();
    return count_of(log, kept_line) == kept_before + 2 || count_of(log, sent_back_line) > 0;
  })) << shell->shell_stderr();
  ASSERT_TRUE(
      eventually([&] { return in_app("main", "tovra-app://app/index.html") || in_app("main", "tovra-app://app/"); }));
  EXPECT_EQ(js_loads(), scripts_before) << "the outside page's script never ran";
  EXPECT_FALSE(allowed.was_asked("/ran"));
  EXPECT_EQ(count_of(shell->shell_stderr(), sent_back_line), 0u);

  // A preview keeps its own page the same way.
  ASSERT_TRUE(shell->control({{"op", "open_window"}, {"label", "preview-4"}, {"path", "__test/bridge.html"}})
                  .value("ok", false));
  // The view's first document is an empty one that is complete at once.
  ASSERT_TRUE(eventually([&] { return in_app("preview-4", "tovra-app://app/__test/bridge.html"); }));
  const auto pages_then = page_loads();
  shell->eval("location.href = " + json(allowed.origin() + "/page.html").dump() + "; return true;", "preview-4");
  ASSERT_TRUE(eventually([&] { return page_loads() > pages_then; }));
  ASSERT_TRUE(eventually([&] { return count_of(shell->shell_stderr(), kept_line) == kept_before + 3; }));
  EXPECT_TRUE(in_app("preview-4", "tovra-app://app/__test/bridge.html"));
  EXPECT_EQ(js_loads(), scripts_before);
  EXPECT_FALSE(allowed.was_asked("/ran"));
}
