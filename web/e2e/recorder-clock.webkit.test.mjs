// The interaction recorder on WebKitGTK's clock, which ticks in whole milliseconds: every real
// click whose render paints is kept, though a quick render measures 0 ms there.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

const pointer = (actions) => [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }];

describe("the recorder on WebKitGTK's clock", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("counts the render of each of eight clicks, and keeps the clicks as interactions", async () => {
    await browser.go(new URL("/recorder.html", server.url).href);
    await browser.until(`return document.getElementById("more") !== null`);
    assert.equal(await browser.run(`return window.__coarse`), true, "the clock ticks in whole milliseconds");
    await browser.settle();
    const box = await browser.run(`const box = document.getElementById("more").getBoundingClientRect(); return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`);
    for (let click = 1; click <= 8; click++) {
      await browser.act(pointer([{ type: "pointerMove", x: box.x, y: box.y, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]));
      // Renders are counted at once; an interaction is kept once its paint came (at most 2 s).
      await browser.until(`return window.__recorder.snapshot().views[0]?.rendersPerMinute === ${click + 1}`, 30_000);
    }
    await browser.until(`return window.__recorder.snapshot().interactions.length > 0`, 30_000);
    const kept = await browser.run(`return window.__recorder.snapshot().interactions.map((each) => each.did)`);
    assert.ok(kept.every((did) => did === "click in demo/clicks"), JSON.stringify(kept));
  });
});
