// Draws a layout of 50 module views in the built page (Chromium, release policy, stand-in bridge)
// and prints the time from the engine's first answer to all views drawn, and the start scripts' sizes.
// Run after `npm run build`:  node bench/views/run.mjs
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const COUNT = 50;
const dist = fileURLToPath(new URL("../../dist", import.meta.url));

const viewCode = (n) => `
import { jsx, jsxs } from "tovra-host:react/jsx-runtime";
import { useState } from "tovra-host:@tovra/module-sdk";
export default function View${n}() {
  const [count, setCount] = useState(0);
  return jsxs("div", { className: "bench-view", children: [jsx("h3", { children: "View ${n}" }), jsx("button", { onClick: () => setCount(count + 1), children: String(count) })] });
}`;

const modules = Array.from({ length: COUNT }, (_, n) => ({
  id: `bench-${n}`,
  build: { name: `Bench ${n}`, views: { main: { title: `View ${n}`, hash: `b${n}`, code: viewCode(n), css: `.bench-view h3 { margin: 0; }` } } },
  issues: [],
  missingConnectors: [],
  keeps: {},
}));
const layout = {
  root: {
    id: "root",
    type: "column",
    children: Array.from({ length: COUNT }, (_, n) => ({ id: `b${n}`, type: "block", content: { module: `bench-${n}`, view: "main" } })),
  },
  floating: [],
};

function prepare({ modules, layout, count }) {
  window.__standIn.answers["modules.subscribe"] = { modules };
  window.__standIn.answers["layouts.subscribe"] = { layouts: { main: layout }, problems: {} };
  const send = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (message, ...rest) {
    if (window.__firstAnswer === undefined && message && message.ok === true) window.__firstAnswer = performance.now();
    return send.call(this, message, ...rest);
  };
  new MutationObserver((_, observer) => {
    if (window.__drawn === undefined && document.querySelectorAll("article.module .bench-view").length === count) {
      window.__drawn = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const browser = await launch();
const app = await serve(dist);
try {
  const opened = await openPage(browser, "about:blank");
  await opened.page.addInitScript(prepare, { modules, layout, count: COUNT });
  await opened.page.goto(app.url);
  await opened.page.waitForFunction(() => window.__drawn !== undefined, null, { timeout: 60_000 });
  const [ms, fromStart] = await opened.page.evaluate(() => [window.__drawn - window.__firstAnswer, window.__drawn]);
  console.log(`first answer to ${COUNT} views drawn: ${ms.toFixed(1)} ms`);
  // The first answer now comes while the page's start chunk still loads, so the whole way counts.
  console.log(`page start to ${COUNT} views drawn: ${fromStart.toFixed(1)} ms`);
  await opened.close();
} finally {
  await browser.close();
  await app.stop();
}

// The start path: the first entry (inline in index.html), the document's module script (index)
// and the chunk it imports (start), which holds the rest of the page and the icon set's JSON text.
const assets = readdirSync(join(dist, "assets"));
let startBytes = 0;
const inline = /<script>([\s\S]*?)<\/script>/.exec(readFileSync(join(dist, "index.html"), "utf8"));
if (inline) {
  const bytes = Buffer.from(inline[1], "utf8");
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  startBytes += bytes.length;
  console.log(`first entry (inline in index.html) raw: ${bytes.length} bytes`);
  console.log(`first entry (inline in index.html) brotli: ${brotli.length} bytes`);
}
for (const prefix of ["index", "start"]) {
  const name = assets.find((n) => new RegExp(`^${prefix}-.*\\.js$`).test(n));
  if (!name) continue;
  const bytes = readFileSync(join(dist, "assets", name));
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  startBytes += bytes.length;
  console.log(`${prefix} script raw: ${bytes.length} bytes`);
  console.log(`${prefix} script brotli: ${brotli.length} bytes`);
}
const iconText = readFileSync(fileURLToPath(new URL("../../src/kit/icon-nodes.json", import.meta.url)));
console.log(`start path without the icon set's JSON text: ${startBytes - iconText.length} bytes`);
