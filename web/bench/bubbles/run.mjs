// Mounts a bubble thread of 10,000 messages and one of 100 in Chromium (release policy), round by
// round in alternating order, streams a reply into each for 120 frames, and prints the median
// mount time and longest frame while the reply streams; the last line is the mount-time ratio.
// Run:  node bench/bubbles/run.mjs   (it builds its page first)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const ROUNDS = 5;
const SIZES = [10_000, 100];
const here = fileURLToPath(new URL(".", import.meta.url));
execFileSync("npx", ["vite", "build", "--config", `${here}vite.config.ts`], { stdio: "inherit", cwd: fileURLToPath(new URL("../..", import.meta.url)) });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = Object.fromEntries(SIZES.map((size) => [size, { mount: [], frame: [] }]));
const browser = await launch();
const site = await serve(`${here}.dist`);
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? SIZES : [...SIZES].reverse();
    for (const size of order) {
      const opened = await openPage(browser, site.url);
      const { page } = opened;
      await page.waitForFunction(() => window.__bench !== undefined);
      results[size].mount.push(await page.evaluate((count) => window.__bench.mount(count), size));
      results[size].frame.push(await page.evaluate(() => window.__bench.stream(120)));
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
  const { mount, frame } = results[size];
  console.log(`${size} messages: mount ${median(mount).toFixed(1)} ms, longest frame while a reply streams ${median(frame).toFixed(1)} ms`);
}
console.log(`ratio: ${(median(results[SIZES[0]].mount) / median(results[SIZES[1]].mount)).toFixed(2)}`);
