// Types into a chat's composer in WebKitGTK (MiniBrowser through its WebDriver, real key events)
// with 1,500 turns and with 2, round by round in alternating order, a fresh page each time, and
// prints per size the median time from a key press to the frame drawn after it; the last line is
// the ratio of the two (goal: at most 1.3, a keystroke draws the composer, not the conversation).
// Run:  node bench/typing/run.mjs   (it builds its page first)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { serve } from "../../e2e/serve.mjs";
import { startDriver, webkitMissing } from "../../e2e/webdriver.mjs";

const ROUNDS = 5;
const KEYS = 40;
const WARM = 8;
const SIZES = [1_500, 2];
const missing = webkitMissing();
if (missing) {
  console.error(`typing bench: ${missing}`);
  process.exit(1);
}
const here = fileURLToPath(new URL(".", import.meta.url));
execFileSync("npx", ["vite", "build", "--config", `${here}vite.config.ts`], { stdio: "inherit", cwd: fileURLToPath(new URL("../..", import.meta.url)) });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const results = Object.fromEntries(SIZES.map((size) => [size, []]));
const site = await serve(`${here}.dist`);
const browser = await startDriver();
try {
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? SIZES : [...SIZES].reverse();
    for (const size of order) {
      await browser.go(new URL(`/?turns=${size}`, site.url).href);
      await browser.until("return window.__typing?.ready === true");
      for (let key = 0; key < KEYS; key++) {
        const value = "abcdefghijklmnopqrstuvwxyz "[key % 27];
        await browser.act([{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }]);
        await browser.until(`return window.__typing.times.length > ${key}`);
        // One press at a time: the next comes once this one's frame is drawn.
        await pause(30);
      }
      const times = await browser.run("return window.__typing.times");
      const typed = await browser.run(`return document.querySelector(".ui-chat textarea").value.length`);
      if (typed !== KEYS) throw new Error(`the composer took ${typed} of ${KEYS} keys`);
      results[size].push(...times.slice(WARM));
    }
  }
} finally {
  await browser.stop();
  await site.stop();
}

for (const size of SIZES) console.log(`${size} turns: key press to the next frame, median ${median(results[size]).toFixed(1)} ms over ${results[size].length} presses`);
console.log(`ratio: ${(median(results[SIZES[0]]) / median(results[SIZES[1]])).toFixed(2)}`);
