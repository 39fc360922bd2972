// The recorder's cost: presses on views of 300 and 1,000 rows with the recorder on and off in the
// same run (alternating, fresh pages), and the change-mark watch over 5,000 elements changed 60
// times a second. A third mode, React's `Profiler` alone, splits the added work into React's own
// timing and the recorder's. The last line is the ratio of press-to-paint time (both sizes together),
// recorder on over off (goal: at most 1.05).
// Run:  node bench/recorder/run.mjs   (it builds its page first)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../../e2e/browser.mjs";
import { serve } from "../../e2e/serve.mjs";

const ROUNDS = 6;
const PRESSES = 60;
const here = fileURLToPath(new URL(".", import.meta.url));
execFileSync("npx", ["vite", "build", "--config", `${here}vite.config.ts`], { stdio: "inherit", cwd: fileURLToPath(new URL("../..", import.meta.url)) });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const SIZES = [300, 1_000];
const MODES = ["on", "off", "profiler"];
const presses = Object.fromEntries(SIZES.map((rows) => [rows, { on: [], off: [], profiler: [] }]));
const marks = { on: [], off: [] };
const browser = await launch();
const site = await serve(`${here}.dist`);
try {
  for (let round = 0; round < ROUNDS; round++) {
    // Each round starts with another mode, so none always runs on a fresher machine.
    for (const mode of [...MODES.slice(round % MODES.length), ...MODES.slice(0, round % MODES.length)]) {
      const opened = await openPage(browser, site.url);
      const { page } = opened;
      await page.waitForFunction(() => window.__bench !== undefined);
      // The first presses warm the page up; they are not counted.
      for (const rows of SIZES) {
        await page.evaluate(({ mode, rows }) => window.__bench.presses(mode, 5, rows), { mode, rows });
        presses[rows][mode].push(...(await page.evaluate(({ mode, count, rows }) => window.__bench.presses(mode, count, rows), { mode, count: PRESSES, rows })));
      }
      if (mode !== "profiler") marks[mode].push(await page.evaluate((on) => window.__bench.marks(on), mode === "on"));
      const problems = await opened.problems();
      if (problems.length) throw new Error(problems.join("\n"));
      await opened.close();
    }
  }
} finally {
  await browser.close();
  await site.stop();
}

const work = (rows, mode) => median(presses[rows][mode].map((entry) => entry.work));
const paint = (rows, mode) => median(presses[rows][mode].map((entry) => entry.paint));
// Timers in the page are coarse (0.1 ms): the mean over all presses splits the added work finer than
// a median can, leaving out the tenth at either end (collections, the machine's other work).
const mean = (rows, mode) => {
  const sorted = presses[rows][mode].map((entry) => entry.work).sort((x, y) => x - y);
  const kept = sorted.slice(Math.floor(sorted.length / 10), sorted.length - Math.floor(sorted.length / 10));
  return kept.reduce((sum, value) => sum + value, 0) / kept.length;
};
for (const rows of SIZES) {
  const [on, off] = [work(rows, "on"), work(rows, "off")];
  console.log(`press, ${rows} rows: main-thread work ${on.toFixed(2)} ms with the recorder, ${off.toFixed(2)} ms without: added ${(on - off).toFixed(2)} ms per interaction`);
  console.log(`press to paint, ${rows} rows: ${paint(rows, "on").toFixed(1)} ms with the recorder, ${paint(rows, "off").toFixed(1)} ms without`);
  const [withRecorder, profilerOnly, without] = [mean(rows, "on"), mean(rows, "profiler"), mean(rows, "off")];
  console.log(
    `added work, ${rows} rows (trimmed means ${withRecorder.toFixed(3)} / ${profilerOnly.toFixed(3)} / ${without.toFixed(3)} ms): ` +
      `React's profiler timing ${(profilerOnly - without).toFixed(3)} ms, the recorder's own ${(withRecorder - profilerOnly).toFixed(3)} ms`,
  );
}
const pass = marks.on.map((entry) => entry.passMs / Math.max(1, entry.passes));
console.log(
  `change marks over 5,000 elements, 60 changes in a second: ${median(marks.on.map((entry) => entry.passes))} passes of ${median(pass).toFixed(2)} ms, ` +
    `${median(marks.on.map((entry) => entry.totalMs)).toFixed(1)} ms of work in the second with the watch, ${median(marks.off.map((entry) => entry.totalMs)).toFixed(1)} ms without`,
);
const total = (mode) => SIZES.reduce((sum, rows) => sum + paint(rows, mode), 0);
console.log(`ratio: ${(total("on") / total("off")).toFixed(3)}`);
