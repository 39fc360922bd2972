// How the window looks, light and dark, at 1,100 × 720: the demo, a view that fails to load, a
// crashing view and the empty window. The screenshots land in test-results/ for people to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launch, openPage, settle } from "./browser.mjs";
import { serve } from "./serve.mjs";
import { brokenView, crashingView } from "./modules/fixtures.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const results = fileURLToPath(new URL("../test-results", import.meta.url));
const standIn = fileURLToPath(new URL("../../tools/standin", import.meta.url));
let browser;
let app;

// The stand-in engine's own demo, so the screenshots show what a developer sees in the shell. "demo" is
// imported first: it adds the kit gallery, which needs "demo_views" whole.
const demo = JSON.parse(
  execFileSync("python3", ["-c", "import json, demo, demo_views as d; print(json.dumps({'modules': d.MODULES, 'layout': d.LAYOUT, 'notes': d.NOTES}))"], { cwd: standIn, encoding: "utf8" }),
);

before(async () => {
  mkdirSync(results, { recursive: true });
  browser = await launch();
  app = await serve(dist);
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

function prepare({ modules, layout, notes }) {
  const answers = window.__standIn.answers;
  answers["themes.subscribe"] = { themes: {}, problems: {}, choice: { light: "light", dark: "dark" }, choiceProblem: null };
  if (modules) answers["modules.subscribe"] = { modules };
  if (layout) answers["layouts.subscribe"] = { layouts: { main: layout }, problems: {} };
  answers["store.subscribe"] = { rows: notes ?? [] };
}

const withView = (code) => {
  const [notes, clock] = structuredClone(demo.modules);
  notes.build.views.today = { ...notes.build.views.today, hash: "changed", code };
  return [notes, clock];
};

const scenes = {
  demo: { setup: { modules: demo.modules, layout: demo.layout, notes: demo.notes }, ready: ".clock-face" },
  "load-failure": { setup: { modules: withView(brokenView), layout: demo.layout, notes: demo.notes }, ready: ".module-problem-card" },
  crash: { setup: { modules: withView(crashingView), layout: demo.layout, notes: demo.notes }, ready: ".module-problem-card" },
  empty: { setup: {}, ready: ".shell-layout-root" },
  // Floating things over the demo: a glass panel and a placed block.
  floating: {
    setup: {
      modules: demo.modules,
      layout: {
        ...demo.layout,
        floating: [
          { id: "clock", at: { top: 24, right: 24 }, width: 220, glass: true, padding: 8, content: { module: "clock", view: "face" } },
          { id: "notes-panel", panel: "right", glass: true, width: 300, at: { top: 96 }, content: { module: "notes", view: "list" } },
        ],
      },
      notes: demo.notes,
    },
    ready: ".shell-panel .notes-list",
  },
};

describe("the window's looks", () => {
  for (const appearance of ["light", "dark"]) {
    for (const [name, scene] of Object.entries(scenes)) {
      it(`${name}, ${appearance}`, async () => {
        const opened = await openPage(browser, app.url, { colorScheme: appearance });
        try {
          const { page } = opened;
          await page.addInitScript(prepare, scene.setup);
          await page.reload();
          await page.locator(scene.ready).first().waitFor();
          // A watched answer's first answer is its baseline; the answer itself comes as a message.
          if (scene.setup.notes) await page.evaluate((text) => window.__standIn.push("modules.watchAnswer", { answer: { text } }), `${scene.setup.notes.length} notes are stored.`);
          await page.waitForFunction(() => !document.querySelector(".shell-loader"));
          await settle(page);
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), appearance);
          await page.screenshot({ path: `${results}/${name}-${appearance}.png`, animations: "disabled", caret: "hide" });
          const problems = (await opened.problems()).filter((text) => !text.includes("drawing failed") && !text.includes("Unexpected"));
          assert.deepEqual(problems, []);
        } finally {
          await opened.close();
        }
      });
    }
  }
});
