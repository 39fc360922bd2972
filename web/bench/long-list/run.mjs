// Mounts a LongList of 100,000 rows beside one of 100 and presses PageDown 50 times in each, then
// a LineChart of 100,000 points beside one of 1,000, in Chromium (release policy), round by round
// in alternating order, a fresh page each time. Prints the medians; the last line is the worst of
// the two large-over-small mount-time ratios.
// Run:  node bench/long-list/run.mjs   (it builds its page first)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const ROUNDS = 5;
const CASES = [
  { name: "list", large: 100_000, small: 100 },
  { name: "chart", large: 100_000, small: 1_000 },
];
const here = fileURLToPath(new URL(".", import.meta.url));
execFileSync("npx", ["vite", "build", "--config", `${here}vite.config.ts`], { stdio: "inherit", cwd: fileURLToPath(new URL("../..", import.meta.url)) });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = {};
const browser = await launch();
const site = await serve(`${here}.dist`);
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const { name, large, small } of CASES) {
      const order = round % 2 === 0 ? [large, small] : [small, large];
      for (const size of order) {
        const opened = await openPage(browser, site.url);
        const { page } = opened;
        await page.waitForFunction(() => window.__bench !== undefined);
        const key = `${name} ${size}`;
        results[key] ??= { mount: [], frame: [] };
        results[key].mount.push(await page.evaluate(([kind, count]) => window.__bench[kind](count), [name, size]));
        if (name === "list") results[key].frame.push(await page.evaluate(() => window.__bench.pageDowns(50)));
        const problems = await opened.problems();
        if (problems.length) throw new Error(problems.join("\n"));
        await opened.close();
      }
    }
  }
} finally {
  await browser.close();
  await site.stop();
}

const ratios = [];
for (const { name, large, small } of CASES) {
  for (const size of [large, small]) {
    const { mount, frame } = results[`${name} ${size}`];
    const unit = name === "list" ? "rows" : "points";
    const frames = frame.length ? `, longest frame over 50 PageDowns ${median(frame).toFixed(1)} ms` : "";
    console.log(`${name} of ${size} ${unit}: mount ${median(mount).toFixed(1)} ms${frames}`);
  }
  ratios.push(median(results[`${name} ${large}`].mount) / median(results[`${name} ${small}`].mount));
}
console.log(`ratio: ${Math.max(...ratios).toFixed(2)}`);
