// The kit's tabs, resize handle, theme picker, view transitions, QR codes and sky scenes in Chromium,
// on a page served under the release policy.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { boxOf, openPage, settle } from "./browser.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();

async function withPage(run) {
  const opened = await openPage(at.browser, new URL("/pieces.html", at.kit.url).href);
  try {
    await opened.page.locator("#interactive .ui-tabs").waitFor();
    await settle(opened.page);
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

const events = (page) => page.evaluate(() => window.__events);

describe("kit pieces", () => {
  it("ArrowRight on the last tab wraps to the first and chooses it, and the marker follows", async () => {
    await withPage(async (page) => {
      const tabs = page.locator("#interactive [role=tab]");
      await tabs.nth(2).click();
      await page.keyboard.press("ArrowRight");
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Overview");
      assert.equal(await tabs.nth(0).getAttribute("aria-selected"), "true");
      // The marker slides over to the chosen tab.
      await settle(page);
      const placed = await page.evaluate(() => {
        const list = document.querySelector("#interactive .ui-tabs-list");
        const tab = list.querySelector("[data-ui-chosen]").getBoundingClientRect();
        return { marked: list.hasAttribute("data-ui-marked"), x: parseFloat(list.style.getPropertyValue("--ui-marker-x")), left: tab.left - list.getBoundingClientRect().left };
      });
      assert.equal(placed.marked, true);
      assert.ok(Math.abs(placed.x - placed.left) < 1, JSON.stringify(placed));
    });
  });

  it("a resize handle dragged far past its max stops there and reports it once", async () => {
    await withPage(async (page) => {
      const box = await boxOf(page.locator("#resizable .ui-resize-handle"));
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width / 2, y);
      await page.mouse.down();
      for (const step of [50, 150, 300, 500]) await page.mouse.move(box.x + step, y);
      await page.mouse.up();
      const seen = await events(page);
      assert.deepEqual(seen.filter((event) => "resized" in event), [{ resized: 480 }]);
      assert.equal(seen.filter((event) => event.resize === 480).length, 1);
      await settle(page);
      assert.equal(await page.locator("#resizable").evaluate((element) => element.getBoundingClientRect().width), 480);
      await page.locator("#resizable .ui-resize-handle").focus();
      await page.keyboard.press("Home");
      assert.deepEqual((await events(page)).slice(-2), [{ resize: 200 }, { resized: 200 }]);
    });
  });

  it("the theme picker previews on hover and goes back on Escape", async () => {
    await withPage(async (page) => {
      const shown = () => page.locator("#interactive").getAttribute("data-shown-theme");
      await page.locator('[data-theme-option="night"]').hover();
      assert.equal(await shown(), "night");
      assert.equal(await page.locator("#interactive").getAttribute("data-theme"), "dark");
      await page.locator('[data-theme-option="paper"]').hover();
      assert.equal(await shown(), "paper");
      await page.locator('[data-theme-option="dusk"]').focus();
      assert.equal(await shown(), "dusk");
      await page.keyboard.press("Escape");
      assert.equal(await shown(), "paper");
      assert.deepEqual(
        (await events(page)).filter((event) => "preview" in event),
        [{ preview: "night" }, { preview: null }, { preview: "dusk" }, { preview: null }],
      );
    });
  });

  it("a view transition carries the element across and clears its marks", async () => {
    await withPage(async (page) => {
      await page.getByRole("button", { name: "Move it" }).click();
      await page.waitForFunction(() => document.querySelector(".pieces-move").dataset.side === "right");
      assert.equal(await page.evaluate(() => window.__transitions), 1);
      await page.waitForFunction(() => document.querySelectorAll("[data-ui-carried]").length === 0);
    });
  });

  it("draws QR codes and skies without a problem, and pauses skies that are off screen", async () => {
    await withPage(async (page) => {
      assert.equal(await page.locator("svg.ui-qr-code").count(), 4);
      const paused = () => page.evaluate(() => [...document.querySelectorAll(".ui-scene")].map((scene) => scene.hasAttribute("data-paused")));
      assert.deepEqual(await paused(), Array(10).fill(true), "off screen, every scene holds still");
      await page.locator(".ui-scene").first().scrollIntoViewIfNeeded();
      await page.waitForFunction(() => !document.querySelector(".ui-scene").hasAttribute("data-paused"));
      assert.ok((await paused()).includes(true), "the scenes further down stay paused");
      const running = await page.evaluate(() => document.querySelector(".ui-scene .ui-scene-cloud-moving")?.getAnimations().length ?? 0);
      assert.ok(running > 0, "a drifting cloud is animated");
      const nan = await page.evaluate(() => document.body.innerHTML.includes("NaN"));
      assert.equal(nan, false);
    });
  });
});
