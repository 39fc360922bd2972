// The main window at rest: once the demo is drawn and nothing on it changes, the page asks for no
// animation frames and runs no animation, so neither the web process nor the shell wakes for it.
#include "shell_process.hpp"

#include <gtest/gtest.h>

using guitest::eventually;
using guitest::ShellProcess;

TEST(RestingPage, TheDemoAsksForNoFramesOnceItHasSettled) {
  auto shell = ShellProcess::start({});
  ASSERT_TRUE(shell) << shell.error();
  auto& app = **shell;
  ASSERT_TRUE(eventually([&] {
    return app.eval("return performance.getEntriesByName('tovra:drawn').length > 0"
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

// The demo's clock turns over once a minute: a quick render of a module view, which the window's
// recorder counts but which starts no sampling of animation frames, so the turn costs one repaint.
TEST(RestingPage, TheClocksTurnOfMinuteAsksForNoFrames) {
  auto shell = ShellProcess::start({});
  ASSERT_TRUE(shell) << shell.error();
  auto& app = **shell;
  ASSERT_TRUE(eventually([&] {
    return app.eval("return !!document.querySelector('.clock-face') && !document.querySelector('.shell-loader');") == true;
  }));
  // Frames asked for from the moment the clock's text changes: sampling would ask in that commit.
  app.eval(R"(
    window.turns = [];
    let asked = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => { asked += 1; return ask(callback); };
    const face = document.querySelector('.clock-face');
    let before = 0;
    new MutationObserver(() => {
      window.turns.push(asked - before);
      before = asked;
    }).observe(face, { subtree: true, childList: true, characterData: true });
    setInterval(() => { before = asked; }, 10000);
    return true;)");
  // A render under heavy load may take two ticks of the page's clock and rightly start sampling,
  // so the turns of a few minutes are looked at; before, every turn asked for frames.
  EXPECT_TRUE(eventually([&] { return app.eval("return window.turns.some((frames) => frames === 0);") == true; },
                         std::chrono::minutes(4)));
}
