// The kit's conversation pieces in WebKitGTK, the engine the shell ships with.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";
import { growsWithItsText } from "./composer-checks.mjs";
import { bringsInEarlierTurnsUnderTheCaret, bubblesFollowWhatCameWhileHidden, bubblesKeepTheirPlaceWhileHidden, followsTheEndOnly, keepsItsPlaceWhileHidden, scrollsUpToTheFirstTurn, startsAtTheEnd } from "./long-chat-checks.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

const type = (text) => [{ type: "key", id: "keys", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }];
const ENTER = "\uE007";

describe("kit conversations in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("sends with Enter and draws kit parts while a reply streams in", async () => {
    await browser.go(new URL("/chat.html", server.url).href);
    await browser.until(`return document.querySelector(".chat-chat textarea") !== null`);
    await browser.run(`document.querySelector(".chat-chat textarea").focus()`);
    await browser.act(type("How is my budget?"));
    await browser.act(type(ENTER));
    assert.deepEqual(await browser.run(`return window.__chatSends`), [{ text: "How is my budget?", files: [] }]);
    await browser.run(`window.__settleSend()`);
    for (let step = 0; step < 4; step++) await browser.run(`window.__streamStep()`);
    await browser.until(`return document.querySelector(".chat-chat .ui-chat-draft .ui-kit-parts .ui-badge") !== null`);
    assert.equal(await browser.run(`return document.querySelector(".chat-chat .ui-chat-draft").getAttribute("aria-busy")`), "true");
    await browser.run(`while (window.__streamStep());`);
    await browser.until(`return document.querySelector(".chat-chat .ui-chat-message:not(.ui-chat-draft) .ui-kit-parts .ui-card") !== null`);
  });

  it("keeps the first bubble in view in place when earlier messages arrive", async () => {
    await browser.go(new URL("/chat.html", server.url).href);
    await browser.until(`return document.querySelector(".chat-main[data-ready]") !== null`);
    await browser.run(`document.querySelector(".chat-main").scrollTop = 0`);
    await browser.until(`return window.__earlier.length === 1`);
    await browser.run(`document.querySelector(".chat-main").scrollTop = 30`);
    const probe = `
      const box = document.querySelector(".chat-main");
      const top = box.getBoundingClientRect().top;
      const rows = [...box.querySelectorAll(".ui-bubbles-entry")].map((entry) => ({ key: entry.dataset.key, top: entry.querySelector(".ui-bubbles-message").getBoundingClientRect().top }));
      return rows.filter((row) => row.top >= top).sort((a, b) => a.top - b.top)[0];`;
    await browser.settle();
    const before = await browser.run(probe);
    await browser.run(`window.__earlier[0]()`);
    await browser.settle();
    const after = await browser.run(`
      const entry = [...document.querySelectorAll(".chat-main .ui-bubbles-entry")].find((each) => each.dataset.key === ${JSON.stringify(before.key)});
      return entry ? entry.querySelector(".ui-bubbles-message").getBoundingClientRect().top : null;`);
    assert.ok(after !== null && Math.abs(after - before.top) <= 1, `moved from ${before.top} to ${after}`);
  });

  for (const [what, check] of [
    ["grows the composer a line at a time from two lines to ten, then scrolls, and shrinks it back", growsWithItsText],
    ["starts a conversation of 1,500 turns at its end, drawing only the turns near it", startsAtTheEnd],
    ["scrolls up to the first of 1,500 turns, keeping the turn in view still", scrollsUpToTheFirstTurn],
    ["follows the end of 1,500 turns while a reply grows, and stays still away from it", followsTheEndOnly],
    ["brings in earlier turns of 1,500 under a reader's caret or focus, whatever holds it", bringsInEarlierTurnsUnderTheCaret],
    ["comes back to the turn of 1,500 it showed once shown again after being hidden", keepsItsPlaceWhileHidden],
    ["comes back to the bubble of 1,500 it showed once shown again after being hidden", bubblesKeepTheirPlaceWhileHidden],
    ["comes back at the end of 1,500 bubbles, with what came while hidden there", bubblesFollowWhatCameWhileHidden],
  ]) {
    it(what, async () => {
      await browser.go(new URL("/chat.html", server.url).href);
      await check((body) => browser.run(body), (body) => browser.until(body), () => browser.settle());
    });
  }
});
