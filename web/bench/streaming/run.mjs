// Streams one reply with text and a growing table part in 500 and in 1,000 chunks of 64
// characters through the whole message path in Chromium (release policy), round by round in
// alternating order, a fresh page each time, and prints the median total time and longest frame
// of each; the last line is T(1000) ÷ T(500).
// Run:  node bench/streaming/run.mjs   (it builds its page first)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const ROUNDS = Number(process.env.ROUNDS) || 5;
const SIZES = [500, 1000];
const here = fileURLToPath(new URL(".", import.meta.url));
execFileSync("npx", ["vite", "build", "--config", `${here}vite.config.ts`], { stdio: "inherit", cwd: fileURLToPath(new URL("../..", import.meta.url)) });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = Object.fromEntries(SIZES.map((size) => [size, { total: [], longest: [], early: [], late: [] }]));
const browser = await launch();
const site = await serve(`${here}.dist`);
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? SIZES : [...SIZES].reverse();
    for (const size of order) {
      const opened = await openPage(browser, site.url);
      await opened.page.waitForFunction(() => window.__bench !== undefined);
      const { total, longest, early, late } = await opened.page.evaluate((chunks) => window.__bench.stream(chunks), size);
      results[size].total.push(total);
      results[size].longest.push(longest);
      if (!Number.isNaN(late)) {
        results[size].early.push(early);
        results[size].late.push(late);
      }
      const problems = await opened.problems();
      if (problems.length) throw new Error(problems.join("\n"));
      await opened.close();
    }
  }
} finally {
  await browser.close();
  await site.stop();
}

for (const size of SIZES) {
  console.log(`${size} chunks of 64: total ${median(results[size].total).toFixed(1)} ms, longest frame ${median(results[size].longest).toFixed(1)} ms`);
}
// A chunk's cost among a 600-row table's last rows against its first ones (median chunk of each stretch).
const early = median(results[1000].early);
const late = median(results[1000].late);
console.log(`per chunk at 600 rows: ${early.toFixed(2)} ms at rows 50-100, ${late.toFixed(2)} ms at rows 550-600 (${(late / early).toFixed(2)}x)`);
console.log(`ratio: ${(median(results[1000].total) / median(results[500].total)).toFixed(2)}`);
