// Mounts a windowed PhotoGrid of 20,000 photos and one of 200 in Chromium (release policy), round
// by round in alternating order, and prints the median mount time, the longest frame while
// scrolling and the object addresses alive for each; the last line is the mount-time ratio.
// Run:  node bench/collections/run.mjs   (it builds its page first)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const ROUNDS = 5;
const SIZES = [20_000, 200];
const here = fileURLToPath(new URL(".", import.meta.url));
execFileSync("npx", ["vite", "build", "--config", `${here}vite.config.ts`], { stdio: "inherit", cwd: fileURLToPath(new URL("../..", import.meta.url)) });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = Object.fromEntries(SIZES.map((size) => [size, { mount: [], frame: [], alive: [] }]));
const browser = await launch();
const site = await serve(`${here}.dist`);
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? SIZES : [...SIZES].reverse();
    for (const size of order) {
      const opened = await openPage(browser, site.url);
      const { page } = opened;
      await page.waitForFunction(() => window.__bench !== undefined);
      const mount = await page.evaluate((count) => window.__bench.mount(count), size);
      const frame = await page.evaluate(() => window.__bench.scroll(60));
      const alive = await page.evaluate(() => window.__bench.alive());
      results[size].mount.push(mount);
      results[size].frame.push(frame);
      results[size].alive.push(alive);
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
  const { mount, frame, alive } = results[size];
  console.log(`${size} photos: mount ${median(mount).toFixed(1)} ms, longest frame while scrolling ${median(frame).toFixed(1)} ms, object addresses alive ${median(alive)}`);
}
console.log(`ratio: ${(median(results[SIZES[0]].mount) / median(results[SIZES[1]].mount)).toFixed(2)}`);
