// The loader of the window's first paint in Chromium: drawn by index.html alone, under the release
// policy, in the middle of the window, on a light and a dark system.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, openPage, runIn, settle } from "./browser.mjs";
import { MARK, MARK_DELAY, MARK_SHOWN, serveFirstPaint } from "./first-paint.mjs";

let browser;
let site;

describe("the first paint", () => {
  before(async () => {
    browser = await launch();
    site = await serveFirstPaint();
  });
  after(async () => {
    await browser?.close();
    await site?.server.stop();
    site?.remove();
  });

  for (const appearance of ["light", "dark"]) {
    it(`shows the loader's mark before any of the app's scripts, and the stored appearance, on a ${appearance} system`, async () => {
      const opened = await openPage(browser, site.server.url, { colorScheme: appearance });
      try {
        const { page } = opened;
        await page.waitForFunction(new Function(`return (() => {${MARK_SHOWN}})() !== null`));
        await settle(page);
        assert.deepEqual(await runIn(page, MARK_SHOWN), MARK);
        assert.deepEqual(await page.evaluate(new Function(MARK_DELAY)), [300]);
        // The document takes the window's stored appearance (the stand-in's is dark), whatever the system's.
        await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
        assert.deepEqual(await opened.problems(), []);
      } finally {
        await opened.close();
      }
    });
  }
});
