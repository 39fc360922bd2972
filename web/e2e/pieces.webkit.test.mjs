// The kit's view transitions and tab keys in WebKitGTK, the engine the shell ships with.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

const keys = (...values) => [{ type: "key", id: "keys", actions: values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }];
const ARROW_RIGHT = "\uE014";

describe("kit pieces in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("runs a view transition, natively where the engine has them, and clears the carried marks", async () => {
    await browser.go(new URL("/pieces.html", server.url).href);
    await browser.until(`return document.querySelector(".pieces-move") !== null`);
    const native = await browser.run(`return typeof document.startViewTransition === "function"`);
    await browser.run(`[...document.querySelectorAll("button")].find((button) => button.textContent === "Move it").click()`);
    await browser.until(`return document.querySelector(".pieces-move").dataset.side === "right"`);
    assert.equal(await browser.run(`return window.__transitions`), native ? 1 : 0);
    await browser.until(`return document.querySelectorAll("[data-ui-carried]").length === 0`);
  });

  it("wraps from the last tab to the first with ArrowRight", async () => {
    await browser.go(new URL("/pieces.html", server.url).href);
    await browser.until(`return document.querySelector("#interactive [role=tab]") !== null`);
    await browser.run(`document.querySelectorAll("#interactive [role=tab]")[2].click(); document.querySelectorAll("#interactive [role=tab]")[2].focus()`);
    await browser.act(keys(ARROW_RIGHT));
    assert.equal(await browser.run(`return document.activeElement?.textContent`), "Overview");
    assert.equal(await browser.run(`return document.querySelector("#interactive [role=tab]").getAttribute("aria-selected")`), "true");
  });

  it("drifts the clouds of a sky scene on screen by its CSS animation", async () => {
    await browser.go(new URL("/pieces.html", server.url).href);
    await browser.until(`return document.querySelector(".ui-scene") !== null`);
    await browser.run(`document.querySelector(".ui-scene").scrollIntoView()`);
    await browser.until(`return !document.querySelector(".ui-scene").hasAttribute("data-paused")`);
    // A loaded machine can draw the scene a frame or two before its animation starts running.
    await browser.until(`return document.querySelector(".ui-scene .ui-scene-cloud-moving")?.getAnimations()[0]?.playState === "running"`);
  });
});
