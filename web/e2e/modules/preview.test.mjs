// Preview mode in the built page under the release policy: the engine's view drawn alone, clicked,
// pointed at and timed as the request asks, then reported drawn.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, settle } from "../browser.mjs";
import { serve } from "../serve.mjs";
import { layout, notesModule, prepare } from "./fixtures.mjs";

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

const board = `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useState, useShared } from "tovra-host:@tovra/module-sdk";
export default function Board() {
  const [count, setCount] = useState(0);
  const [hovered, setHovered] = useState(false);
  const [mood] = useShared("mood", "none");
  return jsxs("div", { className: "board", children: [
    jsx("button", { className: "count", onClick: () => setCount(count + 1), children: jsx("span", { children: "Count " + count }) }),
    jsx("button", { className: "twin", children: "Twin" }),
    jsx("button", { className: "twin", children: "Twin" }),
    jsx("p", { className: "hover", onMouseEnter: () => setHovered(true), children: hovered ? "Hovered" : "Rest here" }),
    jsx("p", { className: "mood", children: mood }),
  ] });
}`;

const modules = [notesModule({ board: { title: "Board", hash: "b1", code: board, css: ".board { padding: 20px; } .board button { display: block; margin: 8px 0; }" } })];

async function withPreview(request, run) {
  const opened = await openPage(browser, `${app.url}#preview=2`);
  await opened.page.addInitScript(prepare, { modules, layout, callAnswers: { "shell.preview": { module: "notes", view: "board", ...request } } });
  await opened.page.reload();
  try {
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

const calls = (page, method) =>
  page.evaluate((name) => window.__standIn.calls.filter((call) => call.cmd === "engine_call" && call.args.method === name).map((call) => call.args.params), method);
const drawnReport = (page) =>
  page.waitForFunction(() => window.__standIn.calls.find((call) => call.cmd === "engine_call" && call.args.method === "shell.previewDrawn")?.args.params);

describe("a preview window", () => {
  it("draws the view alone, clicks by label, tells the moments and reports it drawn", async () => {
    await withPreview({ clicks: [{ text: "count 0" }], point: null, times: [0, 300], shared: { mood: "bright" }, runMs: 100 }, async (page) => {
      const report = await (await drawnReport(page)).jsonValue();
      assert.deepEqual(report, { preview: 2, webPages: [] });
      assert.equal(await page.locator("article.module[data-module=notes][data-view=board] button.count").textContent(), "Count 1");
      assert.equal(await page.locator(".board p.mood").textContent(), "bright");
      // Alone: no layout blocks, and the view's scoped CSS applies.
      assert.equal(await page.locator("[data-block]").count(), 0);
      assert.equal(await page.locator(".board").evaluate((element) => getComputedStyle(element).paddingTop), "20px");
      const moments = await calls(page, "shell.previewAt");
      assert.deepEqual(moments.map((moment) => moment.index), [0, 1]);
      // Not before its time (timers and the reported time are whole milliseconds apart by rounding).
      assert.ok(moments[1].takenMs >= 295, `the second moment came at ${moments[1].takenMs} ms`);
      assert.equal(moments.every((moment) => moment.preview === 2), true);
      assert.deepEqual(await page.evaluate(() => window.__standIn.calls.filter((call) => call.cmd === "window_state_write")), []);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    });
  });

  it("clicks and rests at points in picture pixels, divided by the text size", async () => {
    // Where the controls are, as a picture at text size 1.5 would show them.
    const centre = (page, selector) =>
      page.locator(selector).first().evaluate((element) => {
        const box = element.getBoundingClientRect();
        return { x: Math.round((box.left + box.width / 2) * 1.5), y: Math.round((box.top + box.height / 2) * 1.5) };
      });
    let count;
    let hover;
    await withPreview({ times: [] }, async (page) => {
      await drawnReport(page);
      await settle(page);
      count = await centre(page, "button.count");
      hover = await centre(page, "p.hover");
    });
    await withPreview({ textSize: 1.5, clicks: [count], point: hover, times: [] }, async (page) => {
      assert.deepEqual(await (await drawnReport(page)).jsonValue(), { preview: 2, webPages: [] });
      assert.equal(await page.locator("button.count").textContent(), "Count 1");
      assert.equal(await page.locator("p.hover").textContent(), "Hovered");
    });
  });

  it("reports the problems of clicks that find nothing or more than one thing, and of a point outside the view", async () => {
    const cases = [
      [{ clicks: [{ text: " Twin " }], times: [0] }, '2 things to click say "Twin": click one at x,y instead.'],
      [{ clicks: [{ text: "Nowhere" }] }, 'Nothing to click says "Nowhere".'],
      [{ clicks: [{ x: 5000, y: 10 }] }, "Nothing is at 5000,10: the view is smaller than that."],
    ];
    for (const [request, problem] of cases) {
      await withPreview(request, async (page) => {
        assert.deepEqual(await (await drawnReport(page)).jsonValue(), { preview: 2, problem });
        assert.deepEqual(await calls(page, "shell.previewAt"), []);
      });
    }
  });

  it("reports a module that is turned off without drawing it", async () => {
    const opened = await openPage(browser, `${app.url}#preview=2`);
    try {
      await opened.page.addInitScript(prepare, { modules: [{ ...modules[0], off: true }], layout, callAnswers: { "shell.preview": { module: "notes", view: "board", times: [0] } } });
      await opened.page.reload();
      const report = await (await drawnReport(opened.page)).jsonValue();
      assert.deepEqual(report, { preview: 2, problem: 'Module "notes" is turned off.' });
      assert.equal(await opened.page.locator("article.module").count(), 0);
      assert.deepEqual(await calls(opened.page, "shell.previewAt"), []);
    } finally {
      await opened.close();
    }
  });
});
