// Kit parts in real content in Chromium (kit/content.html, light and dark): a reply's badges as wide
// as their words, a narrow row's long title ending before its badge, long words in headings kept
// off their actions and inside the card, one focus mark on the composer, and emoji and Korean drawn
// from the desktop's fonts. kit-content.webkit.test.mjs measures the same in WebKitGTK.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openPage, runIn as run, settle } from "./browser.mjs";
import { contentFaults, GLYPHS_DRAWN, KIT_PAGES, measureContent } from "./kit-checks.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();
const shots = fileURLToPath(new URL("../test-results/", import.meta.url));
const CONTENT = KIT_PAGES.find((page) => page.path === "/content.html");

/** The installed families of the fonts Debian's Noto packages bring. */
export const installedNoto = () => {
  const listed = execFileSync("fc-list", [":", "family"], { encoding: "utf8" });
  return { emoji: listed.includes("Noto Color Emoji"), cjk: listed.includes("Noto Sans CJK") };
};

async function withContent(viewport, check) {
  const opened = await openPage(at.browser, new URL(CONTENT.path, at.kit.url).href);
  try {
    await opened.page.setViewportSize(viewport);
    await opened.page.locator("#content-dark .content-reply .ui-badge").first().waitFor();
    await settle(opened.page);
    await check(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

describe("kit parts in real content, Chromium", () => {
  for (const viewport of [{ width: 1400, height: 900 }, { width: 700, height: 900 }]) {
    it(`keeps badges, rows, headings and the composer in shape at ${viewport.width} px`, async () => {
      await withContent(viewport, async (page) => {
        assert.deepEqual(contentFaults(await measureContent((body) => run(page, body), () => settle(page))), []);
        if (viewport.width > 1000) {
          mkdirSync(shots, { recursive: true });
          await page.locator(".content-composer .ui-growing-text-input").first().focus();
          await settle(page);
          await page.screenshot({ path: `${shots}kit-content.png`, fullPage: true });
        }
      });
    });
  }

  it("names the desktop's emoji and Korean faces and draws with them", async () => {
    await withContent({ width: 1400, height: 900 }, async (page) => {
      const drawn = await run(page, GLYPHS_DRAWN);
      for (const family of ["Noto Color Emoji", "Noto Sans CJK KR"]) assert.ok(drawn.family.includes(family), drawn.family);
      const fonts = installedNoto();
      if (!fonts.emoji || !fonts.cjk) return; // scripts/setup installs them; without them there is nothing to draw with
      assert.deepEqual({ emojiInColour: drawn.emojiInColour, koreanDrawn: drawn.koreanDrawn }, { emojiInColour: true, koreanDrawn: true });
      // The faces the engine chose for the text itself.
      const client = await page.context().newCDPSession(page);
      await client.send("DOM.enable");
      await client.send("CSS.enable");
      const { root } = await client.send("DOM.getDocument");
      const used = async (selector) => {
        const { nodeId } = await client.send("DOM.querySelector", { nodeId: root.nodeId, selector });
        return (await client.send("CSS.getPlatformFontsForNode", { nodeId })).fonts.map((font) => font.familyName);
      };
      assert.ok((await used("#content-light .content-korean")).some((name) => name.startsWith("Noto Sans CJK")), await used("#content-light .content-korean"));
      assert.deepEqual(await used("#content-light .content-emoji"), ["Noto Color Emoji"]);
    });
  });
});
