// Windowed lists in a view that is hidden and shown again, checked the same way in both engines:
// the tests hand in `run`, `until` and `settle` as for the long conversations (long-chat-checks.mjs).
import assert from "node:assert/strict";
import { frames } from "./long-chat-checks.mjs";

// Hidden for a few frames (for the list to read its hidden box), then shown and at rest again.
async function hiddenAWhile(run, settle, section) {
  await run(frames(5));
  await run(`document.querySelector("${section}").style.display = ""; return true;`);
  await settle();
}

/** The charts page's long list keeps its drawn rows and its place. */
export async function longListKeptWhileHidden(run, until, settle) {
  await until(`return document.querySelector("#long [role=option]") !== null`);
  await run(`document.querySelector("#long .ui-long-list").scrollTop = 4000; return true;`);
  await settle();
  await run(`window.__rows = [...document.querySelectorAll("#long [role=option]")]; window.__top = document.querySelector("#long .ui-long-list").scrollTop; document.querySelector("#long").style.display = "none"; return true;`);
  await hiddenAWhile(run, settle, "#long");
  const after = await run(`const rows = [...document.querySelectorAll("#long [role=option]")]; return { rows: rows.length, kept: rows.filter((row, at) => row === window.__rows[at]).length, before: window.__rows.length, moved: document.querySelector("#long .ui-long-list").scrollTop - window.__top };`);
  assert.ok(after.before > 0);
  assert.deepEqual(after, { rows: after.before, kept: after.before, before: after.before, moved: 0 });
}

/** The collections page's large photo grid keeps its drawn tiles and their picture addresses. */
export async function photoGridKeptWhileHidden(run, until, settle) {
  await until(`return document.querySelector("#large .ui-photo-grid-item img[src^='blob:']") !== null`);
  await settle();
  const tiles = `[...document.querySelectorAll("#large .ui-photo-grid-item")]`;
  await run(`window.__tiles = ${tiles}; window.__addresses = window.__tiles.map((tile) => tile.querySelector("img")?.src); document.querySelector("#photos").style.display = "none"; return true;`);
  await hiddenAWhile(run, settle, "#photos");
  const after = await run(`const now = ${tiles}; return { count: now.length, kept: now.filter((tile, at) => tile === window.__tiles[at]).length, before: window.__tiles.length, sameAddresses: now.every((tile, at) => tile.querySelector("img")?.src === window.__addresses[at]) };`);
  assert.deepEqual(after, { count: after.before, kept: after.before, before: after.before, sameAddresses: true });
  assert.ok(after.before > 0);
}
