// The main window at rest: once the demo is drawn and nothing on it changes, the page asks for no
// animation frames and runs no animation, so neither the web process nor the shell wakes for it.
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using guitest::eventually;
using guitest::ShellProcess;

TEST(RestingPage, TheDemoAsksForNoFramesOnceItHasSettled) {
  auto shell = ShellProcess::start({});
  ASSERT_TRUE(shell) << shell.error();
  auto& app = **shell;
  ASSERT_TRUE(eventually([&] {
    return app.eval(
               "return performance.getEntriesByName('tovra:drawn').length > 0"
               " && !!document.querySelector('.clock-face') && !document.querySelector('.shell-loader');") == true;
  }));
  app.eval(R"(
    window.framesAsked = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => { window.framesAsked += 1; return ask(callback); };
    return true;)");
  // A quiet stretch of two seconds; the clock's change of minute may fall into one, so it is
  // looked for until the patience runs out.
  const std::string quiet = R"(
    const before = window.framesAsked;
    await new Promise((done) => setTimeout(done, 2000));
    const running = document.getAnimations().filter((animation) => animation.playState === 'running').length;
    return window.framesAsked === before && running === 0;)";
  EXPECT_TRUE(eventually([&] { return app.eval(quiet) == true; }));
}

// The demo's clock turns over once a minute: a render of a module view, which the window's
// recorder counts. A quick one asks for no frames; one slow enough to sample (the first turns after
// start, or under load) asks for the frames that show it and stops, not for a second of them.
TEST(RestingPage, TheClocksTurnOfMinuteAsksForNoFrames) {
  auto shell = ShellProcess::start({});
  ASSERT_TRUE(shell) << shell.error();
  auto& app = **shell;
  ASSERT_TRUE(eventually([&] {
    return app.eval("return !!document.querySelector('.clock-face') && !document.querySelector('.shell-loader');") ==
           true;
  }));
  // When frames were asked for, and when the clock's text changed: sampling asks in the commit,
  // just before the change is observed.
  app.eval(R"(
    window.asks = [];
    window.turns = [];
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => { window.asks.push(performance.now()); return ask(callback); };
    new MutationObserver(() => window.turns.push(performance.now()))
      .observe(document.querySelector('.clock-face'), { subtree: true, childList: true, characterData: true });
    return true;)");
  const std::string frames = R"(
    const asked = (from, to) => window.asks.filter((at) => at >= from && at <= to).length;
    return window.turns.filter((at) => performance.now() - at > 3000)
      .map((at) => ({ inCommit: asked(at - 50, at), within3s: asked(at - 50, at + 3000) }));)";
  // A render under heavy load may take two ticks of the page's clock and rightly start sampling,
  // so the turns of a few minutes are looked at; before, every turn asked for frames.
  EXPECT_TRUE(eventually(
      [&] {
        const auto turns = app.eval(frames);
        return std::ranges::any_of(turns, [](const auto& turn) { return turn["inCommit"] == 0; });
      },
      std::chrono::minutes(4)));
  for (const auto& turn : app.eval(frames)) EXPECT_LE(turn["within3s"].get<int>(), 2) << turn.dump();
}
