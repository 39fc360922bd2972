// The kit pages for screen readers and keyboards in WebKitGTK, the engine the shell ships with:
// no serious axe finding, and Tab going round inside an open dialog, with real key presses.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { AXE_SOURCE, AXE_START, FOCUSED, KIT_PAGES } from "./kit-checks.mjs";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

const TAB = "\uE004";
const SHIFT = "\uE008";
const press = (...values) => [
  { type: "key", id: "keys", actions: [...values.map((value) => ({ type: "keyDown", value })), ...values.reverse().map((value) => ({ type: "keyUp", value }))] },
];

describe("kit pages in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  for (const kit of KIT_PAGES) {
    it(`has no serious axe finding: ${kit.name}`, async () => {
      await browser.go(new URL(kit.path, server.url).href);
      await browser.until(kit.ready);
      if (kit.then) {
        await browser.run(kit.then);
        await browser.until(`return ${kit.opened}`);
      }
      // Colour contrast is read from what is drawn: nothing may be fading in.
      await browser.settle();
      await browser.run(AXE_SOURCE);
      await browser.run(AXE_START);
      await browser.until(`return window.__axe !== undefined`);
      assert.deepEqual(await browser.run(`return window.__axe`), []);
    });
  }

  it("keeps Tab and Shift+Tab inside a dialog of a layer, never on what it covers or the body", async () => {
    await browser.go(new URL("/index.html", server.url).href);
    await browser.until(KIT_PAGES[0].ready);
    await browser.run(`document.querySelector(".shell-layout button").click()`);
    await browser.until(`return document.querySelector("dialog[open] .ui-dialog-actions button") !== null`);
    for (const keys of [[TAB], [SHIFT, TAB]]) {
      const seen = [];
      for (let round = 0; round < 5; round++) {
        await browser.act(press(...keys));
        seen.push(await browser.run(FOCUSED));
      }
      assert.deepEqual(new Set(seen), new Set(["dialog: Colour", "dialog: Close it"]), seen.join(", "));
    }
  });
});
