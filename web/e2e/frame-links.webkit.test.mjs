// Links in a sandboxed mail frame in WebKitGTK: a real middle click is cancelled like a click and
// goes to onLink; the frame never follows a link itself.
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
const WEB_LINK = `const frame = document.querySelector("#mail iframe"); frame.scrollIntoView({ block: "start" });
  const element = frame.contentDocument.getElementById("web"); element.scrollIntoView({ block: "center" });
  const outer = frame.getBoundingClientRect(); const inner = element.getBoundingClientRect();
  return { x: Math.round(outer.left + inner.left + Math.min(inner.width / 2, 8)), y: Math.round(outer.top + inner.top + inner.height / 2) };`;

describe("links in a sandboxed mail in WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  it("a middle click on a web link goes to onLink and the frame stays on the mail", async () => {
    await browser.go(new URL("/previews.html", server.url).href);
    await browser.until(`return document.querySelector("#mail iframe")?.contentDocument?.getElementById("hello") != null`);
    // The frame grows to its content: the link is found once nothing moves.
    await browser.settle();
    const point = await browser.run(WEB_LINK);
    await browser.act(pointer([{ type: "pointerMove", x: point.x, y: point.y, origin: "viewport" }, { type: "pointerDown", button: 1 }, { type: "pointerUp", button: 1 }]));
    await browser.until(`return window.__links.length > 0 || document.querySelector("#mail iframe").contentDocument?.getElementById("hello") == null`, 30_000);
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(await browser.run(`return window.__links`), ["https://example.com/read"]);
    assert.equal(await browser.run(`return document.querySelector("#mail iframe").contentDocument?.getElementById("hello") != null`), true);
  });
});
