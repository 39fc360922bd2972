// Counts, not times, for the split of a press's added work: the page clock's reads per press with
// the recorder on, with React's `Profiler` alone and with neither. React's profiling build reads the
// clock around the work on every element under a `Profiler`; the recorder reads it a few times per
// interaction. Counting wraps the clock, so this run's times mean nothing: run.mjs gives the times.
// Run:  node bench/recorder/counts.mjs   (after run.mjs, which builds the page)
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const PRESSES = 20;
const here = fileURLToPath(new URL(".", import.meta.url));
const browser = await launch();
const site = await serve(`${here}.dist`);
const counts = {};
try {
  for (const mode of ["off", "profiler", "on"]) {
    const opened = await openPage(browser, site.url);
    const { page } = opened;
    await page.waitForFunction(() => window.__bench !== undefined);
    for (const rows of [300, 1_000]) {
      counts[`${mode} ${rows}`] = await page.evaluate(
        async ({ mode, rows, count }) => {
          await window.__bench.presses(mode, 5, rows);
          const clock = performance.now;
          let reads = 0;
          performance.now = function () {
            reads++;
            return clock.call(performance);
          };
          try {
            await window.__bench.presses(mode, count, rows);
          } finally {
            performance.now = clock;
          }
          return reads / count;
        },
        { mode, rows, count: PRESSES },
      );
    }
    const problems = await opened.problems();
    if (problems.length) throw new Error(problems.join("\n"));
    await opened.close();
  }
} finally {
  await browser.close();
  await site.stop();
}
for (const rows of [300, 1_000]) {
  const [off, profiler, on] = ["off", "profiler", "on"].map((mode) => counts[`${mode} ${rows}`]);
  console.log(`clock reads per press, ${rows} rows: ${off.toFixed(1)} without, ${profiler.toFixed(1)} with React's Profiler alone (+${(profiler - off).toFixed(1)}), ${on.toFixed(1)} with the recorder (+${(on - profiler).toFixed(1)} more)`);
}
