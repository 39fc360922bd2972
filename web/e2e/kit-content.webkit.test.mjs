// Kit parts in real content in WebKitGTK, the engine the shell ships with (kit-content.test.mjs
// says what is measured), at a wide and a 700 px window.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { contentFaults, GLYPHS_DRAWN, KIT_PAGES, measureContent } from "./kit-checks.mjs";
import { serve } from "./serve.mjs";
import { startDriver, webkitMissing } from "./webdriver.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const missing = webkitMissing();
const CONTENT = KIT_PAGES.find((page) => page.path === "/content.html");
let server;
let browser;

describe("kit parts in real content, WebKitGTK", { skip: missing ?? false }, () => {
  before(async () => {
    server = await serve(kitDist);
    browser = await startDriver();
  });
  after(async () => {
    await browser?.stop();
    await server?.stop();
  });

  // The page lays its two themes side by side: at 700 px each side is narrower than its pieces' own widths.
  for (const width of [1400, 700]) {
    it(`keeps badges, rows, headings and the composer in shape in a ${width} px wide page`, async () => {
      await browser.go(new URL(CONTENT.path, server.url).href);
      await browser.until(CONTENT.ready);
      await browser.run(`document.querySelector(".content-page").style.width = "${width}px"; return true;`);
      assert.deepEqual(contentFaults(await measureContent(browser.run, browser.settle)), []);
    });
  }

  it("names the desktop's emoji and Korean faces and draws with them", async () => {
    await browser.go(new URL(CONTENT.path, server.url).href);
    await browser.until(CONTENT.ready);
    await browser.settle();
    const drawn = await browser.run(GLYPHS_DRAWN);
    for (const family of ["Noto Color Emoji", "Noto Sans CJK KR"]) assert.ok(drawn.family.includes(family), drawn.family);
    const listed = execFileSync("fc-list", [":", "family"], { encoding: "utf8" });
    if (!listed.includes("Noto Color Emoji") || !listed.includes("Noto Sans CJK")) return; // scripts/setup installs them
    assert.deepEqual({ emojiInColour: drawn.emojiInColour, koreanDrawn: drawn.koreanDrawn }, { emojiInColour: true, koreanDrawn: true });
  });
});
