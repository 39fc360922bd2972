// The interaction recorder on Chromium's own clock: every real click whose render paints is kept.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage } from "./browser.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();

describe("the recorder on the page's clock", () => {
  it("counts the render of each of eight clicks, and keeps the clicks as interactions", async () => {
    const opened = await openPage(at.browser, new URL("/recorder.html", at.kit.url).href);
    try {
      const { page } = opened;
      await page.locator("#more").waitFor();
      assert.equal(await page.evaluate(() => window.__coarse), false, "the clock ticks in fractions of a millisecond");
      for (let click = 1; click <= 8; click++) {
        await page.locator("#more").click();
        // Renders are counted at once; an interaction is kept once its paint came (at most 2 s).
        await page.waitForFunction((count) => window.__recorder.snapshot().views[0]?.rendersPerMinute === count + 1, click, { timeout: 30_000 });
      }
      await page.waitForFunction(() => window.__recorder.snapshot().interactions.length > 0, null, { timeout: 30_000 });
      const kept = await page.evaluate(() => window.__recorder.snapshot().interactions.map((each) => each.did));
      assert.ok(kept.every((did) => did === "click in demo/clicks"), JSON.stringify(kept));
      assert.deepEqual(await opened.problems(), []);
    } finally {
      await opened.close();
    }
  });
});
