// The build step that puts the first entry into index.html (scripts/first-inline.mjs), on a small
// page of its own in Chromium under the release policy: the app and the inline script share one
// instance of each module (one class, one registry), the hand-off is taken once, and a module
// whose exported variable could change is refused at build time.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { build } from "vite";
import { firstEntryInline } from "../scripts/first-inline.mjs";
import { launch, openPage } from "./browser.mjs";
import { serve } from "./serve.mjs";

// Each module counts its evaluations: a second copy would count twice.
const SHARED = `
globalThis.sharedRuns = (globalThis.sharedRuns ?? 0) + 1;
export class Refusal extends Error {}
const seen = new Set();
export function note(name) { seen.add(name); }
export function seenCount() { return seen.size; }
`;
const FIRST = `
import { Refusal, note } from "./shared";
globalThis.firstRuns = (globalThis.firstRuns ?? 0) + 1;
note("first");
export const made = new Refusal("refused");
// Replacement patterns of String.replace, which must reach the document as they stand.
export const pattern = "a$&b$'c$$d";
`;
const MAIN = `
import { made, pattern } from "./first";
import { Refusal, note, seenCount } from "./shared";
note("app");
document.body.dataset.result = JSON.stringify({
  same: made instanceof Refusal,
  seen: seenCount(),
  runs: [globalThis.firstRuns, globalThis.sharedRuns],
  handOff: "__tovraFirst" in window,
  pattern,
});
`;
const HTML = `<!doctype html>
<html><head><title>first entry</title></head>
<body><script type="module" src="/src/main.js"></script></body></html>
`;

function page(files) {
  const root = mkdtempSync(join(tmpdir(), "first-inline-"));
  mkdirSync(join(root, "src"));
  writeFileSync(join(root, "index.html"), HTML);
  for (const [name, text] of Object.entries(files)) writeFileSync(join(root, "src", name), text);
  return root;
}

function buildPage(root) {
  return build({
    root,
    configFile: false,
    logLevel: "silent",
    plugins: [firstEntryInline({ entry: join(root, "src", "first.js"), root })],
    build: { outDir: join(root, "dist"), modulePreload: false, minify: false },
  });
}

let browser;
const roots = [];

before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

describe("the inline first entry", () => {
  it("shares its module instances with the app and is handed over once", async () => {
    const root = page({ "shared.js": SHARED, "first.js": FIRST, "main.js": MAIN });
    roots.push(root);
    await buildPage(root);
    const html = readFileSync(join(root, "dist", "index.html"), "utf8");
    assert.equal((html.match(/<script>/g) ?? []).length, 1);
    assert.ok(html.indexOf("<script>") < html.indexOf('<script type="module"'));
    const app = await serve(join(root, "dist"));
    const opened = await openPage(browser, app.url);
    try {
      await opened.page.waitForFunction(() => document.body.dataset.result !== undefined);
      const result = JSON.parse(await opened.page.evaluate(() => document.body.dataset.result));
      assert.deepEqual(result, { same: true, seen: 2, runs: [1, 1], handOff: false, pattern: "a$&b$'c$$d" });
      assert.deepEqual(await opened.problems(), []);
    } finally {
      await opened.close();
      await app.stop();
    }
  });

  it("refuses a module that exports a variable, whose copy in the app would go stale", async () => {
    const root = page({ "shared.js": SHARED + "export let level = 0;\n", "first.js": FIRST, "main.js": MAIN });
    roots.push(root);
    await assert.rejects(buildPage(root), /exports level as a variable/);
  });
});
