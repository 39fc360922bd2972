// The kit under ordinary stress in Chromium, light and dark: long text stays in its card, cards in
// cards step up a surface, a picture that cannot be read shows a small icon, pictures reach the
// card's edges, a resize handle has its own grip, the slider's ring is on its thumb. Screenshots
// land in test-results/ for people to look at.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, settle } from "./browser.mjs";
import { serve } from "./serve.mjs";
import { expected, MEASURE } from "./stress-measure.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const results = fileURLToPath(new URL("../test-results", import.meta.url));
let browser;
let kit;

before(async () => {
  mkdirSync(results, { recursive: true });
  browser = await launch();
  kit = await serve(kitDist);
});
after(async () => {
  await browser?.close();
  await kit?.stop();
});

describe("the kit under stress", () => {
  for (const theme of ["light", "dark"]) {
    it(`keeps long content, nested cards, pictures and handles in shape, ${theme}`, async () => {
      const opened = await openPage(browser, new URL(`/stress.html?theme=${theme}`, kit.url).href, { colorScheme: theme });
      try {
        const { page } = opened;
        await page.locator(".stress-broken .ui-shown-picture-failed").waitFor();
        await page.waitForFunction(() => document.querySelector(".stress-picture img")?.complete === true);
        // A loaded font changes the options' widths: the size observers place the markers again.
        await settle(page);
        assert.deepEqual(await page.evaluate(new Function(MEASURE)), expected(theme));
        // Keyboard focus on the slider: the ring is on the thumb, not round the track.
        await page.locator(".stress-slider input").focus();
        await page.keyboard.press("ArrowRight");
        await settle(page);
        assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), "none");
        await page.screenshot({ path: `${results}/kit-stress-${theme}.png`, fullPage: true, animations: "disabled", caret: "hide" });
        assert.deepEqual(await opened.problems(), []);
      } finally {
        await opened.close();
      }
    });
  }
});
