// The kit pages for screen readers and keyboards in Chromium: no serious axe finding on any of them,
// and Tab going round inside an open dialog. (kit-a11y.webkit.test.mjs: the same in WebKitGTK.)
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, PATIENCE_MS, runIn as run, settle } from "./browser.mjs";
import { AXE_SOURCE, AXE_START, FOCUSED, KIT_PAGES } from "./kit-checks.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();
// Polled from here: the policy forbids the page's own evaluation of text, which waitForFunction needs.
async function until(page, body) {
  const end = Date.now() + PATIENCE_MS;
  while (!(await run(page, body))) {
    if (Date.now() > end) throw new Error(`timed out waiting for: ${body}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

async function withPage(path, ready, check) {
  const opened = await openPage(at.browser, new URL(path, at.kit.url).href);
  try {
    await until(opened.page, ready);
    await check(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

describe("kit pages in Chromium", () => {
  for (const kit of KIT_PAGES) {
    it(`has no serious axe finding: ${kit.name}`, async () => {
      await withPage(kit.path, kit.ready, async (page) => {
        if (kit.then) {
          await run(page, kit.then);
          await until(page, `return ${kit.opened}`);
        }
        // Colour contrast is read from what is drawn: nothing may be fading in.
        await settle(page);
        await page.evaluate(AXE_SOURCE);
        await run(page, AXE_START);
        await until(page, `return window.__axe !== undefined`);
        assert.deepEqual(await page.evaluate(() => window.__axe), []);
      });
    });
  }

  it("keeps Tab and Shift+Tab inside a dialog of a layer, never on what it covers or the body", async () => {
    await withPage("/index.html", KIT_PAGES[0].ready, async (page) => {
      await page.getByRole("button", { name: "Open dialog" }).click();
      await page.locator("dialog[open] .ui-dialog-actions button").waitFor();
      for (const key of ["Tab", "Shift+Tab"]) {
        const seen = [];
        for (let press = 0; press < 5; press++) {
          await page.keyboard.press(key);
          seen.push(await run(page, FOCUSED));
        }
        assert.deepEqual(new Set(seen), new Set(["dialog: Colour", "dialog: Close it"]), `${key}: ${seen.join(", ")}`);
      }
    });
  });
});
