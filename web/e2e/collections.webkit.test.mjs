// The kit's main collection cases in WebKitGTK, the engine the shell ships with, with real input
// through WebDriver actions.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { longListKeptWhileHidden, photoGridKeptWhileHidden } from "./hidden-lists-checks.mjs";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

const keys = (...values) => [{ type: "key", id: "keys", actions: values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }];
const KEY = { shift: "\uE008", down: "\uE015", up: "\uE013", end: "\uE010", pageDown: "\uE00F", enter: "\uE007", delete: "\uE017" };
const pointer = (steps) => [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }];
const centreOf = (selector) => `const box = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`;
const focused = () => browser.run(`return document.activeElement?.textContent ?? ""`);

describe("kit collections in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("move roving focus in nested lists, keep a one-row list on PageDown, and follow a deleted row", async () => {
    await browser.go(new URL("/collections.html", server.url).href);
    await browser.until(`return document.querySelector(".ui-board") !== null && document.querySelector("[role=tree]") !== null`);
    await browser.run(`[...document.querySelectorAll("[role=treeitem]")].find((row) => row.textContent === "Outer one").focus()`);
    await browser.act(keys(KEY.down, KEY.down));
    assert.equal(await focused(), "Outer three");
    await browser.run(`[...document.querySelectorAll("[role=treeitem]")].find((row) => row.textContent === "Inner one").focus()`);
    await browser.act(keys(KEY.end));
    assert.equal(await focused(), "Inner two");
    await browser.run(`[...document.querySelectorAll("[role=option]")].find((row) => row.textContent === "Only row").focus()`);
    await browser.act(keys(KEY.pageDown));
    assert.equal(await focused(), "Only row");
    await browser.run(`[...document.querySelectorAll("[role=option]")].find((row) => row.textContent === "Row b").focus()`);
    await browser.act(keys(KEY.delete));
    await browser.until(`return ![...document.querySelectorAll("[data-ui-row-id]")].some((row) => row.textContent === "Row b")`);
    assert.equal(await focused(), "Row c");
  });

  it("drag card A between B and C to index 1, and open a card pressed without travel", async () => {
    await browser.go(new URL("/collections.html", server.url).href);
    await browser.until(`return document.querySelector(".ui-board") !== null`);
    await browser.settle();
    const card = (title) => `.ui-board-card[data-ui-row-id="${title}"]`;
    const a = await browser.run(centreOf(card("A")));
    const b = await browser.run(centreOf(card("B")));
    const c = await browser.run(centreOf(card("C")));
    const x = a.x - 40;
    const between = Math.round((b.y + c.y) / 2);
    await browser.act(
      pointer([
        { type: "pointerMove", x, y: a.y, origin: "viewport" },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", x, y: a.y + 10, origin: "viewport", duration: 50 },
        { type: "pointerMove", x, y: between, origin: "viewport", duration: 150 },
        { type: "pointerMove", x, y: between + 1, origin: "viewport", duration: 50 },
        { type: "pointerUp", button: 0 },
      ]),
    );
    assert.deepEqual(await browser.run(`return window.__events`), ["move A todo 1"]);
    await browser.settle();
    const d = await browser.run(centreOf(card("D")));
    await browser.act(
      pointer([
        { type: "pointerMove", x: d.x - 40, y: d.y, origin: "viewport" },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", x: d.x - 38, y: d.y + 2, origin: "viewport", duration: 30 },
        { type: "pointerUp", button: 0 },
      ]),
    );
    assert.deepEqual(await browser.run(`return window.__events`), ["move A todo 1", "open D"]);
  });

  it("goes down from the 5th photo of a windowed row of 5 to the 3rd of a row of 3, and saves a cell once for a double Enter", async () => {
    await browser.go(new URL("/collections.html", server.url).href);
    await browser.until(`return document.querySelector("#windowed button[data-photo='p5']") !== null`);
    await browser.run(`document.querySelector("#windowed button[data-photo='p5']").focus()`);
    await browser.act(keys(KEY.down));
    assert.equal(await browser.run(`return document.activeElement.getAttribute("data-photo")`), "p8");

    await browser.run(`const input = document.querySelector(".ui-cell-input-control"); input.focus(); input.select();`);
    await browser.act(keys("7", KEY.enter, KEY.enter));
    assert.deepEqual(await browser.run(`return window.__saves.map((save) => save.value)`), [7]);
    assert.deepEqual(await browser.run(`return window.__problems ?? []`), []);
  });
  for (const [what, page, check] of [
    ["keeps a photo grid's drawn tiles and their pictures while its view is hidden and shown again", "/collections.html", photoGridKeptWhileHidden],
    ["keeps a long list's drawn rows and its place while it is hidden and shown again", "/charts.html", longListKeptWhileHidden],
  ]) {
    it(what, async () => {
      await browser.go(new URL(page, server.url).href);
      await check((body) => browser.run(body), (body) => browser.until(body), () => browser.settle());
    });
  }

  it("extends a photo selection with Shift, and keeps newer text when a save fails after retyping", async () => {
    await browser.go(new URL("/collections.html", server.url).href);
    await browser.until(`return document.querySelector("#photos .ui-photo-grid-item[data-photo='s5'] button") !== null`);
    await browser.run(`document.querySelector("#photos .ui-photo-grid-item[data-photo='s2']").scrollIntoView({ block: "center" }); return true;`);
    await browser.settle();
    const check = await browser.run(`const box = document.querySelector("#photos .ui-photo-grid-item[data-photo='s2'] .ui-photo-grid-check"); box.style.display = "flex"; const r = box.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    await browser.act(pointer([{ type: "pointerMove", x: check.x, y: check.y, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]));
    await browser.until(`return document.querySelector("#selected").textContent === "s2"`);
    await browser.settle();
    const tile = await browser.run(centreOf("#photos .ui-photo-grid-item[data-photo='s5'] button.ui-photo-grid-tile"));
    await browser.act([
      { type: "key", id: "keys", actions: [{ type: "keyDown", value: KEY.shift }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "keyUp", value: KEY.shift }] },
      { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: tile.x, y: tile.y, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }, { type: "pause", duration: 0 }] },
    ]);
    assert.equal(await browser.run(`return document.querySelector("#selected").textContent`), "s2,s3,s4,s5");

    await browser.run(`const input = document.querySelector(".ui-cell-input-control"); input.focus(); input.select();`);
    await browser.act(keys("8", KEY.enter, "9"));
    await browser.run(`window.__saves[0].reject()`);
    await browser.until(`return document.querySelector(".ui-cell-input-failed") !== null`);
    assert.equal(await browser.run(`return document.querySelector(".ui-cell-input-control").value`), "89");
  });

  it("moves a long table's one tab stop across its rows' blocks and keeps focus on a row moved to another block", async () => {
    await browser.go(new URL("/collections.html", server.url).href);
    await browser.until(`return document.querySelector("#long-table tr[data-ui-row-id='e31']") !== null`);
    const focusedRow = () => browser.run(`return document.activeElement?.getAttribute("data-ui-row-id")`);
    const stops = () => browser.run(`return [...document.querySelectorAll("#long-table tr[tabindex='0']")].map((row) => row.getAttribute("data-ui-row-id"))`);
    const focusRow = (id) => browser.run(`document.querySelector("#long-table tr[data-ui-row-id='${id}']").focus()`);
    await focusRow("e31");
    for (const [key, to] of [[KEY.down, "e32"], [KEY.up, "e31"], [KEY.end, "e69"], [KEY.up, "e68"]]) {
      await browser.act(keys(key));
      assert.equal(await focusedRow(), to);
      assert.deepEqual(await stops(), [to]);
    }
    await focusRow("e31");
    await browser.run(`[...document.querySelectorAll("#long-table button")].find((button) => button.textContent === "Add at the top").click()`);
    await browser.until(`return document.querySelector("#long-table tr[data-ui-row-id='n70']") !== null && document.activeElement?.getAttribute("data-ui-row-id") === "e31"`);
    assert.deepEqual(await stops(), ["e31"]);
    await browser.act(keys(KEY.down));
    assert.equal(await focusedRow(), "e32");
  });
});
