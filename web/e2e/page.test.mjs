// The built page in Chromium under the release policy, with a stand-in bridge.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, settle } from "./browser.mjs";
import { serve } from "./serve.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
let browser;
let app;
let kit;

before(async () => {
  browser = await launch();
  app = await serve(dist);
  kit = await serve(kitDist);
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await kit?.stop();
});

async function withPage(url, run, options) {
  const opened = await openPage(browser, url, options);
  try {
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

// Read once the page is at rest: a theme's colours may come in with transitions.
const background = async (page) => {
  await settle(page);
  return page.evaluate(() => getComputedStyle(document.querySelector(".ui-theme")).backgroundColor);
};

describe("the page", () => {
  it("is served with the script hashes and answers 404 for unknown paths", async () => {
    assert.match(app.policy, /script-src 'self' blob: 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='/);
    assert.doesNotMatch(app.policy, /unsafe-inline/);
    const missing = await fetch(new URL("/nothing-here.js", app.url));
    assert.equal(missing.status, 404);
  });

  it("starts, shows the engine and switches theme and language live", async () => {
    await withPage(app.url, async (page) => {
      await page.getByText("Engine 0.0.0-e2e").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
      assert.equal(await background(page), "rgb(16, 17, 20)");
      await page.evaluate(() => window.__standIn.push("themes.subscribe", { ...window.__standIn.answers["themes.subscribe"], choice: "day" }));
      await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
      assert.equal(await background(page), "rgb(253, 252, 248)");
      await page.evaluate(() => window.__standIn.push("language.subscribe", { language: "sv", chosen: "sv", system: "en", copy: { app: {}, modules: {} } }));
      await page.getByText("Motor 0.0.0-e2e").waitFor();
      const calls = await page.evaluate(() => window.__standIn.calls.map((call) => call.cmd));
      assert.ok(calls.includes("set_window_theme"));
      assert.ok(calls.includes("set_webview_zoom"));
    });
  });

  it("runs its first entry inside the document and shares its bridge and transport with the app", async () => {
    await withPage(app.url, async (page) => {
      await page.getByText("Engine 0.0.0-e2e").waitFor();
      const seen = await page.evaluate(() => ({
        hellos: window.__standIn.hellos,
        handOffLeft: "__tovraFirst" in window,
        firstEntry: performance.getEntriesByName("tovra:first-entry").length,
        versionCalls: window.__standIn.calls.filter((call) => call.cmd === "engine_call" && call.args.method === "version").length,
      }));
      assert.deepEqual(seen, { hellos: 1, handOffLeft: false, firstEntry: 1, versionCalls: 1 });
    });
  });

  it("refuses a file drag that nothing takes", async () => {
    await withPage(app.url, async (page) => {
      await page.getByText("Engine 0.0.0-e2e").waitFor();
      const outcome = await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(["x"], "x.txt", { type: "text/plain" }));
        const over = new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true });
        document.body.dispatchEvent(over);
        const drop = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
        document.body.dispatchEvent(drop);
        return { over: over.defaultPrevented, effect: data.dropEffect, drop: drop.defaultPrevented };
      });
      assert.deepEqual(outcome, { over: true, effect: "none", drop: true });
    });
  });

  it("runs the recovery chord inside a text field and shows its toast", async () => {
    await withPage(app.url, async (page) => {
      await page.getByText("Engine 0.0.0-e2e").waitFor();
      await page.evaluate(() => {
        const field = document.createElement("input");
        field.id = "field";
        document.querySelector(".shell-target").append(field);
      });
      await page.focus("#field");
      await page.keyboard.press("Control+Alt+Shift+Escape");
      await page.getByText("Shortcuts and layout are reset").waitFor();
      const recovered = await page.evaluate(() => window.__standIn.calls.filter((call) => call.cmd === "engine_call" && call.args.method === "app.recover").length);
      assert.equal(recovered, 1);
      assert.ok(await page.locator(".shell-toasts .ui-toast-region .ui-toast").count());
    });
  });
});

describe("kit overlays", () => {
  it("open and close in their layers; Escape closes the popup before its dialog", async () => {
    await withPage(kit.url, async (page) => {
      await page.getByRole("button", { name: "Show toast" }).click();
      await page.locator(".shell-toasts .ui-toast-region .ui-toast").getByText("Saved").waitFor();
      await page.getByRole("button", { name: "Open dialog" }).click();
      const dialog = page.locator(".shell-dialogs .ui-dialog-layer dialog.ui-dialog[open]");
      await dialog.waitFor();
      assert.equal(await page.locator(".ui-dialog-backdrop[data-covering]").count(), 1);
      // What the dialog covers is out of reach; the toasts, drawn above it, are not.
      const inert = () => page.evaluate(() => ["main", ".shell-toasts"].map((part) => document.querySelector(part).inert));
      assert.deepEqual(await inert(), [true, false]);
      await page.getByRole("button", { name: "Colour" }).click();
      const menu = page.getByRole("menu", { name: "Colour" });
      await menu.waitFor();
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      assert.equal(await dialog.count(), 1);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await inert(), [false, false]);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "Open dialog");
      await page.getByRole("button", { name: "Colour" }).waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Open dialog" }).click();
      await page.getByRole("button", { name: "Colour" }).click();
      await page.getByRole("menuitem", { name: "Blue" }).click();
      assert.equal(await page.locator("#chosen").textContent(), "blue");
    });
  });
});
