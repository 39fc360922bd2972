// Links in a sandboxed mail frame in Chromium: a middle click is cancelled like a click and goes to
// onLink; the frame never follows a link itself.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "./browser.mjs";
import { serve } from "./serve.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
let browser;
let kit;

before(async () => {
  browser = await launch();
  kit = await serve(kitDist);
});
after(async () => {
  await browser?.close();
  await kit?.stop();
});

describe("links in a sandboxed mail", () => {
  it("a middle click on a web link goes to onLink and the frame stays on the mail", async () => {
    const opened = await openPage(browser, new URL("/previews.html", kit.url).href);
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
