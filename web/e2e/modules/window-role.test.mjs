// The engine's window role in the built page (release build, so React DOM's profiling build is
// what hears renders): the recorder's snapshot after real clicks, and commands run for the engine.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, PATIENCE_MS } from "../browser.mjs";
import { serve } from "../serve.mjs";
import { counterView, layout, notesModule, prepare } from "./fixtures.mjs";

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

const modules = [notesModule({ list: { title: "List", hash: "h1", code: counterView("Notes one") }, detail: { title: "Detail", hash: "d1", code: counterView("Detail") } })];

async function withWindow(run) {
  const opened = await openPage(browser, app.url);
  await opened.page.addInitScript(prepare, { modules, layout });
  await opened.page.reload();
  try {
    await opened.page.waitForFunction(() => window.__standIn.calls.some((call) => call.cmd === "engine_subscribe" && call.args.method === "shell.attach"));
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

/** Sends the window one request as the engine would, and waits for its answer. */
async function ask(page, request) {
  await page.evaluate((sent) => window.__standIn.push("shell.attach", sent), request);
  const answer = await page.waitForFunction(
    (id) => window.__standIn.calls.find((call) => call.cmd === "engine_call" && call.args.method === "shell.answer" && call.args.params.id === id)?.args.params,
    request.id,
  );
  return answer.jsonValue();
}

describe("the window role", () => {
  it("attaches as the window and answers the recorder's snapshot after real clicks", async () => {
    await withWindow(async (page) => {
      const attach = await page.evaluate(() => window.__standIn.calls.find((call) => call.cmd === "engine_subscribe" && call.args.method === "shell.attach").args.params);
      assert.deepEqual(attach, { role: "window", browser: false });
      const count = page.locator('[data-block="main"] button.count');
      await count.click();
      await page.locator('[data-block="main"] button.count').getByText("Count 1").waitFor();
      await page.keyboard.press("h");
      // The quiet time ends the interaction a little after the paint; ask until it has.
      const end = Date.now() + PATIENCE_MS;
      let result;
      let clicked;
      for (let asked = 1; !clicked; asked++) {
        const answer = await ask(page, { kind: "performance", id: asked });
        assert.equal(answer.id, asked);
        result = answer.result;
        clicked = result.interactions.find((entry) => entry.did === "click in notes/detail");
        if (clicked) break;
        assert.ok(Date.now() < end, `no click in the interactions: ${JSON.stringify(result.interactions)}`);
        await page.waitForTimeout(200);
      }
      assert.deepEqual(clicked.painted, ["notes/detail"]);
      assert.ok(clicked.windowMs > 0 && clicked.totalMs >= clicked.windowMs);
      assert.ok(result.views.some((entry) => entry.view === "notes/detail" && entry.rendersPerMinute >= 2));
      assert.deepEqual(result.webPages, []);
    });
  });

  it("runs commands for the engine and answers the schema's problem for wrong arguments", async () => {
    await withWindow(async (page) => {
      await page.locator('[data-block="side"] p.note').waitFor();
      const wrong = await ask(page, { kind: "command", id: 2, command: "block.toggle", args: { name: "side" } });
      assert.match(wrong.problem, /^Command "block\.toggle" got wrong arguments: /);
      assert.doesNotMatch(wrong.problem, /TypeError/);
      assert.deepEqual(await ask(page, { kind: "command", id: 3, command: "notes.nothing", args: {} }), { id: 3, problem: "Unknown command notes.nothing" });
      assert.deepEqual(await ask(page, { kind: "command", id: 4, command: "block.toggle", args: { id: "side" } }), { id: 4, result: null });
      await page.locator('[data-block="side"] p.note').waitFor({ state: "hidden" });
    });
  });
});
