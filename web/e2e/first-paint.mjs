// The window's first paint as index.html alone draws it: the built page without its module
// script, so nothing but the document and its inline first entry runs, served under the release
// policy. What it shows then is what a person sees before the app's scripts have loaded.
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));

/** Serves that page; resolves to the server and a function that removes its folder. */
export async function serveFirstPaint() {
  const folder = mkdtempSync(join(tmpdir(), "first-paint-"));
  cpSync(dist, folder, { recursive: true });
  const html = readFileSync(join(folder, "index.html"), "utf8");
  const bare = html.replace(/<script type="module"[^>]*><\/script>/, "");
  if (bare === html) throw new Error("index.html has no module script to leave out");
  writeFileSync(join(folder, "index.html"), bare);
  const server = await serve(folder);
  return { server, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

/** In the page: the loader's mark once it shows, as a person sees it (its place, size and colour). */
export const MARK_SHOWN = `
  const mark = document.querySelector("#root > .shell-loader-first > svg");
  if (!mark || getComputedStyle(mark).visibility !== "visible") return null;
  const box = mark.getBoundingClientRect();
  return {
    size: [Math.round(box.width), Math.round(box.height)],
    offCentre: Math.round(Math.abs(box.left + box.width / 2 - innerWidth / 2) + Math.abs(box.top + box.height / 2 - innerHeight / 2)),
    stroke: getComputedStyle(mark.querySelector("rect")).stroke,
    fill: getComputedStyle(mark.querySelector("rect")).fill,
  };`;

/** The mark before the page's style sheet is on: its size, in the middle, a grey that shows on any background. */
export const MARK = { size: [112, 112], offCentre: 0, stroke: "rgb(139, 141, 147)", fill: "none" };

/** In the page: after how many milliseconds the mark shows, so a quick start shows nothing. */
export const MARK_DELAY = `
  return document.querySelector("#root > .shell-loader-first > svg").getAnimations()
    .filter((animation) => animation.animationName === "shell-loader-first-shows")
    .map((animation) => animation.effect.getTiming().delay);`;
