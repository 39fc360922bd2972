// Links in a sandboxed mail frame in Chromium: a middle click is cancelled like a click and goes to
// onLink; the frame never follows a link itself.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage } from "./browser.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();

describe("links in a sandboxed mail", () => {
  it("a middle click on a web link goes to onLink and the frame stays on the mail", async () => {
    const opened = await openPage(at.browser, new URL("/previews.html", at.kit.url).href);
    try {
      const { page } = opened;
      await page.waitForFunction(() => document.querySelector("#mail iframe")?.contentDocument?.querySelector("#hello") != null);
      const frame = page.frameLocator("#mail iframe");
      await frame.locator("#web").click({ button: "middle" });
      await page.waitForFunction(() => window.__links.length > 0, null, { timeout: 30_000 });
      // A right click opens no link.
      await frame.locator("#web").click({ button: "right" });
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.__links), ["https://example.com/read"]);
      assert.equal(await page.evaluate(() => document.querySelector("#mail iframe").contentDocument?.querySelector("#hello") != null), true);
      assert.equal(page.context().pages().length, 1, "no new page opened");
      assert.deepEqual(await opened.problems(), []);
    } finally {
      await opened.close();
    }
  });
});
