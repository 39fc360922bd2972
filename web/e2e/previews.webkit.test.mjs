// Sandboxed mail pages in WebKitGTK, the engine the shell ships with: real clicks inside the frame.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
let server;
let browser;

const pointer = (actions) => [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }];
const inFrame = (id) => `const frame = document.querySelector("#mail iframe"); frame.scrollIntoView({ block: "start" });
  const element = frame.contentDocument.getElementById(${JSON.stringify(id)}); element.scrollIntoView({ block: "center" });
  const outer = frame.getBoundingClientRect(); const inner = element.getBoundingClientRect();
  return { x: Math.round(outer.left + inner.left + Math.min(inner.width / 2, 8)), y: Math.round(outer.top + inner.top + inner.height / 2) };`;

describe("sandboxed pages in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("run nothing injected into a mail and hand on only web links", async () => {
    await browser.go(new URL("/previews.html", server.url).href);
    await browser.until(`return document.querySelector("#mail iframe")?.contentDocument?.getElementById("hello") != null`);
    for (const id of ["js", "tab", "svg", "web"]) {
      // The frame grows to its content: the link is found once nothing moves.
      await browser.settle();
      const point = await browser.run(inFrame(id));
      await browser.act(pointer([{ type: "pointerMove", x: point.x, y: point.y, origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]));
    }
    await browser.until(`return window.__links.length > 0`);
    await new Promise((done) => setTimeout(done, 300));
    assert.deepEqual(await browser.run(`return window.__pwned`), []);
    assert.deepEqual(await browser.run(`return window.__links`), ["https://example.com/read"]);
    await browser.settle();
    const inside = await browser.run(`const doc = document.querySelector("#mail iframe").contentDocument;
      return { form: doc.querySelector("form") !== null, div: doc.querySelector("div#form input") !== null, color: getComputedStyle(doc.body).color,
        written: doc.getElementById("written").src.startsWith("blob:"), background: doc.querySelector(".tall").style.backgroundImage };`);
    assert.deepEqual(inside, { form: false, div: true, color: "rgb(18, 52, 86)", written: true, background: "none" });
    assert.deepEqual(await browser.run(`return window.__problems ?? []`), []);
    assert.deepEqual(await browser.run(`return window.__violations`), []);
  });

  it("draw a PDF of two pages under the release policy", async () => {
    await browser.go(new URL("/previews.html", server.url).href);
    await browser.until(`return window.__drawn > 0 && document.querySelectorAll("#pdf .ui-file-preview-sheet canvas").length === 2`);
    const drawn = await browser.run(`return [...document.querySelectorAll("#pdf canvas")].map((canvas) => {
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      let dark = 0;
      for (let index = 0; index < data.length; index += 4) if (data[index] < 128) dark += 1;
      return dark > 50;
    })`);
    assert.deepEqual(drawn, [true, true]);
    assert.match((await browser.run(`return document.querySelector("#pdf").textContent`)).replace(/\s+/g, " "), /First page.*Second page/);
    assert.deepEqual(await browser.run(`return window.__reports`), []);
    assert.deepEqual(await browser.run(`return window.__violations`), []);
  });
});
