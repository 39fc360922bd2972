// The kit under ordinary stress in WebKitGTK, the engine the shell ships with, light and dark.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";
import { expected, MEASURE } from "./stress-measure.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

describe("the kit under stress in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  for (const theme of ["light", "dark"]) {
    it(`keeps long content, nested cards, pictures and handles in shape, ${theme}`, async () => {
      await browser.go(new URL(`/stress.html?theme=${theme}`, server.url).href);
      await browser.until(`return document.querySelector(".stress-broken .ui-shown-picture-failed") !== null && document.querySelector(".stress-picture img")?.complete === true`);
      // A loaded font changes the options' widths: the size observers place the markers again.
      await browser.settle();
      assert.deepEqual(await browser.run(MEASURE), expected(theme));
    });
  }
});
