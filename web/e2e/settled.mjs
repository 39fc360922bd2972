// The one wait before a test reads colours, boxes or pixels: until settle.js says the page has come
// to rest. Every harness hands in its own way to run a script body in the page (Playwright's
// evaluate, WebDriver's execute, the shell's control socket); the body is the same for all.
import { readFileSync } from "node:fs";
import { PATIENCE_MS } from "./patience.mjs";

const SETTLE = readFileSync(new URL("./settle.js", import.meta.url), "utf8").trim();

/** A script body (its value a promise) that tells whether the page is at rest: `{ settled, why }`. */
export const settledBody = (options = {}) => `return (${SETTLE})(${JSON.stringify(options)});`;

/**
 * Asks until the page is at rest: fonts loaded, animations with an end finished, boxes still for
 * `frames` frames (of the elements `selector` matches, or all). Throws with what still moved.
 */
export async function untilSettled(run, options = {}) {
  const end = Date.now() + PATIENCE_MS;
  for (;;) {
    const seen = await run(settledBody(options));
    if (seen?.settled) return;
    if (Date.now() > end) throw new Error(`the page did not come to rest within ${PATIENCE_MS} ms: ${seen?.why ?? JSON.stringify(seen)}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}
