// The built page in WebKitGTK, the engine the shell ships with, through its WebDriver.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

describe("the page in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(dist, { standIn: true });
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("starts under the release policy, then follows the engine's language and theme", async () => {
    await browser.go(server.url);
    await browser.until(`return document.body.innerText.includes("Engine 0.0.0-e2e")`);
    assert.equal(await browser.run(`return document.documentElement.dataset.theme`), "dark");
    await browser.run(`window.__standIn.push("language.subscribe", { language: "sv", chosen: "sv", system: "en", copy: { app: {}, modules: {} } })`);
    await browser.until(`return document.body.innerText.includes("Motor 0.0.0-e2e")`);
    await browser.run(`window.__standIn.push("themes.subscribe", { ...window.__standIn.answers["themes.subscribe"], choice: "day" })`);
    await browser.until(`return document.documentElement.dataset.theme === "light"`);
    await browser.settle();
    const background = await browser.run(`return getComputedStyle(document.querySelector(".ui-theme")).backgroundColor`);
    assert.equal(background, "rgb(253, 252, 248)");
    const commands = await browser.run(`return window.__standIn.calls.map((call) => call.cmd)`);
    for (const command of ["engine_subscribe", "engine_call", "window_state_read", "set_window_theme", "set_webview_zoom"]) assert.ok(commands.includes(command), command);
    assert.deepEqual(await browser.run(`return window.__problems`), []);
  });
});
