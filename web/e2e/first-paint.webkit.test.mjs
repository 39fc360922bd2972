// The loader of the window's first paint in WebKitGTK, the engine the shell ships with: drawn by
// index.html alone, under the release policy, in the middle of the window.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { MARK, MARK_DELAY, MARK_SHOWN, serveFirstPaint } from "./first-paint.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const missing = webkitMissing();
let site;
let browser;

describe("the first paint in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    site = await serveFirstPaint();
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await site?.server.stop();
    site?.remove();
  });

  it("shows the loader's mark before any of the app's scripts", async () => {
    await browser.go(site.server.url);
    await browser.until(`return (() => {${MARK_SHOWN}})() !== null`);
    await browser.settle();
    const shown = await browser.run(MARK_SHOWN);
    assert.deepEqual(shown, MARK);
    assert.deepEqual(await browser.run(MARK_DELAY), [300]);
    // Its place came from the constructed sheet the policy allows, not from the page's style sheet.
    assert.equal(await browser.run(`return document.adoptedStyleSheets.length`), 1);
    // The page's sheet is still off: its own media list, which the index script turns on, says print.
    assert.equal(await browser.run(`const link = document.querySelector('link[rel="stylesheet"]'); return link.sheet?.media.mediaText ?? link.media`), "print");
  });
});
