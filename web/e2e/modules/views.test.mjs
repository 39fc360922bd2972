// Module views in the built page under the release policy, against the stand-in bridge.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, settle } from "../browser.mjs";
import { serve } from "../serve.mjs";
import { askingView, brokenView, builderModule, commanderView, coverLayout, counterView, crashingView, hintedView, layout, layoutWithBuilder, notesModule, prepare, slotHostView, widgetsModule } from "./fixtures.mjs";

const dist = fileURLToPath(new URL("../../dist", import.meta.url));
let browser;
let app;

before(async () => {
  browser = await launch();
  app = await serve(dist);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

const views = (list = counterView("Notes one", "bump"), extra = {}) => ({
  list: { title: "List", hash: "h1", code: list, css: "p.note { color: rgb(1, 2, 3); }" },
  detail: { title: "Detail", hash: "d1", code: counterView("Detail") },
  ...extra,
});

async function withModules(run, modules = [notesModule(views())], shown = layout, extra = {}) {
  const opened = await openPage(browser, app.url);
  // The answers must be in place before the page subscribes, so start again with them.
  await opened.page.addInitScript(prepare, { modules, layout: shown, ...extra });
  await opened.page.reload();
  try {
    await run(opened.page);
    const problems = (await opened.problems()).filter((text) => !text.includes("drawing failed") && !text.includes("Unexpected end of input") && !text.includes("Unexpected token"));
    assert.deepEqual(problems, []);
  } finally {
    await opened.close();
  }
}

const calls = (page, method) =>
  page.evaluate((name) => window.__standIn.calls.filter((call) => call.cmd === "engine_call" && call.args.method === name).map((call) => call.args.params), method);
const pushModules = (page, modules) => page.evaluate((value) => window.__standIn.push("modules.subscribe", { modules: value }), modules);
const side = '[data-block="side"]';

describe("module views", () => {
  it("load from the engine's code and draw with their CSS scoped to them", async () => {
    await withModules(async (page) => {
      await page.locator(`${side} p.note`).getByText("Notes one").waitFor();
      await page.locator('[data-block="main"] p.note').getByText("Detail").waitFor();
      await settle(page);
      const colours = await page.evaluate(() => [...document.querySelectorAll("p.note")].map((p) => getComputedStyle(p).color));
      assert.equal(colours[0], "rgb(1, 2, 3)");
      assert.notEqual(colours[1], "rgb(1, 2, 3)");
      const logs = await calls(page, "logs.write");
      assert.ok(logs.some((entry) => entry.module === "notes" && entry.view === "list" && entry.level === "log" && entry.text === "drawn"));
      // The layout's starting view is kept for the next start.
      await page.waitForFunction(() => window.__standIn.state().starting?.hash === "d1");
      assert.equal(await page.evaluate(() => window.__standIn.state().starting.view), "detail");
    });
  });

  it("keep the last working build when a new one fails to load or crashes", async () => {
    await withModules(async (page) => {
      await page.locator(`${side} button.count`).click();
      await page.locator(`${side} button.count`).getByText("Count 1").waitFor();
      await pushModules(page, [notesModule({ ...views(), list: { title: "List", hash: "h2", code: brokenView } })]);
      const card = page.locator(`${side} .module-problem-card`);
      await card.getByText("Notes could not load its latest change, so the last version that worked is still running.").waitFor();
      assert.equal(await page.locator(`${side} button.count`).textContent(), "Count 1");
      await pushModules(page, [notesModule({ ...views(), list: { title: "List", hash: "h3", code: crashingView } })]);
      await card.getByText("Notes stopped working while showing this, so the last version that worked is showing.").waitFor();
      await page.locator(`${side} p.note`).getByText("Notes one").waitFor();
      const errors = (await calls(page, "logs.write")).filter((entry) => entry.level === "error");
      assert.ok(errors.some((entry) => entry.text.includes("drawing failed")));
    });
  });

  it("keep their state in hidden blocks, and keys run commands", async () => {
    await withModules(async (page) => {
      const button = page.locator(`${side} button.count`);
      await button.click();
      await page.keyboard.press("Control+j");
      await button.getByText("Count 2").waitFor();
      await page.keyboard.press("Control+h");
      await page.waitForFunction((selector) => document.querySelector(selector)?.hidden === true, side);
      await page.keyboard.press("Control+h");
      await page.waitForFunction((selector) => document.querySelector(selector)?.hidden === false, side);
      assert.equal(await button.textContent(), "Count 2");
    });
  });

  it("keep a new width through the engine and roll a refused fold back", async () => {
    await withModules(async (page) => {
      const handle = page.locator(`${side} .shell-block-handle`);
      await handle.focus();
      await page.keyboard.press("ArrowRight");
      // The call reaches the bridge a moment after the key, so wait for it rather than read at once.
      await page.waitForFunction(() => window.__standIn.calls.some((call) => call.cmd === "engine_call" && call.args.method === "layouts.width"));
      assert.deepEqual(await calls(page, "layouts.width"), [{ layout: "main", block: "side", width: 256 }]);
      await page.evaluate(() => window.__refuse.add("layouts.fold"));
      await page.locator(`${side} button.count`).click();
      await page.keyboard.press("Control+k");
      await page.waitForFunction(() => window.__standIn.calls.some((call) => call.refused));
      await page.waitForFunction((selector) => !document.querySelector(selector).hasAttribute("data-folded"), side);
      assert.deepEqual(await page.evaluate(() => window.__standIn.calls.filter((call) => call.refused).map((call) => call.args.params)), [{ layout: "main", block: "side", folded: true }]);
    });
  });

  it("show key hints from the listed keys while asked for, each module with its own section", async () => {
    const modules = [notesModule(views(counterView("Notes one", "bump"), { detail: { title: "Detail", hash: "d2", code: hintedView } }))];
    await withModules(
      async (page) => {
        const button = page.locator('[data-block="main"] button.hinted');
        await button.waitFor();
        assert.equal(await button.locator(".ui-key-hint").count(), 0);
        await page.evaluate(() => window.__standIn.push("keys.subscribe", { keys: { "mod:notes": { "mod+h": null, "alt+t": { command: "block.toggle", args: { id: "side" } } } }, problem: null }));
        await page.keyboard.press("Control+m");
        // The notes module's own section unbinds Ctrl+H for it; the window keeps it.
        await button.locator(".ui-key-hint").getByText("Alt+T").waitFor();
        await button.click();
        await page.waitForFunction((selector) => document.querySelector(selector)?.hidden === true, side);
      },
      modules,
      { ...layout, keys: { ...layout.keys, "mod+m": "shared.toggle:keyHints" } },
    );
  });

  it("show a crash of another module's drawing in a slot as its card, while the view around it keeps working", async () => {
    await withModules(
      async (page) => {
        const frame = page.locator(`${side} .widget-frame`);
        const card = frame.locator(".slot .module-problem-card");
        await card.getByText("Notes stopped working while showing this.").waitFor();
        await frame.locator("button.widget-count").click();
        await frame.locator("button.widget-count").getByText("Widget 1").waitFor();
        await page.locator(`${side} p.note`).getByText("Host here").waitFor();
        assert.equal(await page.locator(`${side} > .shell-block-scroll > .module > .module-problem-card`).count(), 0);
        await page.waitForFunction(() => window.__standIn.calls.some((call) => call.args?.method === "logs.write" && call.args.params.level === "error"));
        const errors = (await calls(page, "logs.write")).filter((entry) => entry.level === "error");
        assert.deepEqual(errors, [{ module: "notes", view: "widgets/frame", level: "error", text: "drawing failed in a slot" }]);
        await card.locator("summary").click();
        assert.equal(await card.locator("pre").textContent().then((text) => text.split("\n")[2]), '- What "notes" draws inside the view "widgets/frame" crashed: drawing failed in a slot');
      },
      [notesModule(views(slotHostView)), widgetsModule],
    );
  });

  it("leave a job alone that is already running, and open the app's own settings until recovery closes them", async () => {
    const settingsView = counterView("Own settings");
    const ownCopy = { id: "prefs", build: { name: "Preferences", views: { main: { title: "Preferences", hash: "p1", code: settingsView, provides: ["settings"] } } }, issues: [] };
    await withModules(
      async (page) => {
        await page.locator(`${side} button.run-job`).click();
        await page.locator(".ui-toast").getByText("Already running").first().waitFor();
        assert.deepEqual(await calls(page, "jobs.run"), []);

        await page.locator(`${side} button.own-settings`).click();
        const sheet = page.locator(".shell-bundled");
        await sheet.getByText("Settings, without your changes").waitFor();
        await sheet.locator('[data-module="prefs"][data-bundled] p.note').getByText("Own settings").waitFor();
        assert.deepEqual(await calls(page, "modules.bundledView"), [{ provides: "settings" }]);

        await page.keyboard.press("Control+Alt+Shift+Escape");
        await page.locator(".ui-toast").getByText("Your changes are saved, so your agent can bring them back.").first().waitFor();
        await page.waitForFunction(() => !document.querySelector(".shell-bundled"));
        assert.equal((await calls(page, "app.recover")).length, 1);
      },
      [notesModule(views(commanderView))],
      layout,
      { jobs: [{ module: "notes", job: "sync", status: "running" }], callAnswers: { "modules.bundledView": { state: ownCopy, view: "main" }, "app.recover": { setAside: ["keys.json"] } } },
    );
  });

  it("hand a broken module's fix request to the builder", async () => {
    const modules = [notesModule(views(brokenView)), builderModule];
    await withModules(
      async (page) => {
        await page.locator(`${side} .module-problem-card`).getByText("Notes could not load.").waitFor();
        await page.locator(`${side} .module-problem-actions button`).getByText("Fix it").click();
        await page.waitForFunction(() => window.__standIn.calls.some((call) => call.args?.method === "builder.fixPressed"));
        assert.deepEqual(await calls(page, "builder.fixPressed"), [{ module: "notes" }]);
        await page.waitForFunction(() => document.querySelector('[data-block="build"]')?.hidden === false);
        assert.match(await page.locator('[data-block="build"] pre.draft').textContent(), /^The module "notes" \(Notes\) is broken. Fix it./);
      },
      modules,
      layoutWithBuilder,
      { agents: { agent: "claude", models: [], experience: {}, problem: null } },
    );
  });

  it("draw an own-document block in its frame with the window's styles, passing keys on", async () => {
    const modules = [notesModule(views()), { ...builderModule, build: { ...builderModule.build, views: { chat: { ...builderModule.build.views.chat, code: askingView("Builder asks") } } } }];
    await withModules(
      async (page) => {
        const frame = page.frameLocator(`${side} iframe.shell-own-document`);
        const note = frame.locator("p.note");
        await note.getByText("Notes one").waitFor();
        await settle(page);
        assert.equal(await note.evaluate((p) => getComputedStyle(p).color), "rgb(1, 2, 3)");
        assert.equal(await page.locator(`${side} iframe`).getAttribute("title"), "List");
        // The engine's theme reaches the frame too.
        assert.equal(await note.evaluate((p) => getComputedStyle(p).getPropertyValue("--color-accent").trim()), "#9aa6ff");
        await frame.locator("button.count").click();
        await page.keyboard.press("Control+j");
        await frame.locator("button.count").getByText("Count 2").waitFor();
      },
      modules,
      coverLayout,
    );
  });

  it("make blocks inert under a dialog, keep the builder and frame usable, and keep the builder's dialogs in its block", async () => {
    const modules = [notesModule(views(counterView("Notes one", "bump"), { detail: { title: "Detail", hash: "d3", code: askingView("Detail asks") } })), { ...builderModule, build: { ...builderModule.build, views: { chat: { ...builderModule.build.views.chat, code: askingView("Builder asks") } } } }];
    await withModules(
      async (page) => {
        await page.locator('[data-block="main"] button.ask').click();
        await page.locator(".shell-dialogs .ui-dialog").getByText("Detail asks").waitFor();
        await page.waitForFunction(() => document.querySelector('[data-block="side"]').inert && document.querySelector('[data-block="main"]').inert);
        const above = await page.evaluate(() => ["build", "gear"].map((id) => document.querySelector(`[data-block="${id}"]`).hasAttribute("data-above-dialogs")));
        assert.deepEqual(above, [true, true]);
        const room = await page.evaluate(() => document.querySelector(".shell-dialogs").style.getPropertyValue("--ui-dialog-room-left"));
        assert.equal(room, "0px");
        await page.locator('[data-block="build"] button.ask').click();
        await page.locator('[data-block="build"] .shell-block-dialogs .ui-dialog').getByText("Builder asks").waitFor();
        await page.keyboard.press("Escape");
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !document.querySelector('[data-block="side"]').inert);
      },
      modules,
      coverLayout,
    );
  });

  it("show the frame's buttons by what shows, with a dot while a module is troubled", async () => {
    const settingsView = { title: "Settings", hash: "s1", provides: ["settings"], code: counterView("Settings") };
    const builder = { ...builderModule, build: { ...builderModule.build, views: { ...builderModule.build.views, prefs: settingsView } } };
    await withModules(
      async (page) => {
        const frame = page.locator('[data-block="gear"] .frame');
        await frame.getByRole("button", { name: "Close builder" }).waitFor();
        assert.equal(await frame.locator(".frame-gear-dot").count(), 0);
        await frame.getByRole("button", { name: "Settings" }).click();
        await frame.getByRole("button", { name: "Close settings" }).waitFor();
        await pushModules(page, [{ ...notesModule(views()), missingConnectors: ["mail"] }, builder]);
        await frame.getByRole("img", { name: "Something has a problem" }).waitFor();
      },
      [notesModule(views()), builder],
      coverLayout,
    );
  });

  it("move between blocks with F6, leaving out floating blocks with nothing in them", async () => {
    const quiet = { title: "Quiet", hash: "q1", code: `export default function Quiet() { return null; }` };
    const withFloating = { ...layout, floating: [{ id: "float", at: { top: 8, right: 8 }, width: 120, height: 40, content: { module: "notes", view: "quiet" } }] };
    await withModules(
      async (page) => {
        await page.locator(`${side} button.count`).focus();
        const focusedBlock = () => page.evaluate(() => document.activeElement?.closest("[data-block]")?.getAttribute("data-block"));
        await page.keyboard.press("F6");
        await page.waitForFunction(() => document.activeElement?.closest("[data-block]")?.getAttribute("data-block") === "main");
        await page.keyboard.press("F6");
        await page.waitForFunction(() => document.activeElement?.closest("[data-block]")?.getAttribute("data-block") === "side");
        assert.equal(await focusedBlock(), "side");
      },
      [notesModule(views(undefined, { quiet }))],
      withFloating,
    );
  });
});
