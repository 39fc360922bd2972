// Sandboxed mail pages, web-page frames and file previews in Chromium, on a page served under the
// release policy: nothing injected runs, and nothing breaks the policy.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openPage, settle } from "./browser.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();

async function withPage(run) {
  const opened = await openPage(at.browser, new URL("/previews.html", at.kit.url).href);
  try {
    await opened.page.waitForFunction(() => document.querySelector("#mail iframe")?.contentDocument?.querySelector("#hello") != null);
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
    assert.deepEqual(await opened.page.evaluate(() => window.__violations), []);
  } finally {
    await opened.close();
  }
}

describe("sandboxed pages", () => {
  it("run nothing injected into a mail, turn its form into a div and hand on only web links", async () => {
    await withPage(async (page) => {
      const frame = page.frameLocator("#mail iframe");
      for (const id of ["js", "tab", "svg", "web"]) await frame.locator(`#${id}`).click();
      await page.waitForFunction(() => window.__links.length > 0);
      // Anything injected would have run by now; give a stray one a moment more.
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.__pwned), []);
      assert.deepEqual(await page.evaluate(() => window.__links), ["https://example.com/read"]);
      // The frame grows to its content: its height is read once it has stopped.
      await settle(page);
      const inside = await page.evaluate(() => {
        const doc = document.querySelector("#mail iframe").contentDocument;
        return {
          form: doc.querySelector("form") !== null,
          div: doc.querySelector("div#form input") !== null,
          color: getComputedStyle(doc.body).color,
          written: doc.querySelector("#written").src.startsWith("blob:"),
          drawn: doc.querySelector("#written").naturalWidth,
          background: doc.querySelector(".tall").style.backgroundImage,
          sandbox: document.querySelector("#mail iframe").getAttribute("sandbox"),
          height: document.querySelector("#mail iframe").getBoundingClientRect().height,
        };
      });
      assert.deepEqual(inside, { form: false, div: true, color: "rgb(18, 52, 86)", written: true, drawn: 1, background: "none", sandbox: "allow-same-origin allow-scripts", height: inside.height });
      assert.ok(inside.height > 900, `the frame fits its content: ${inside.height}`);
    });
  });

  it("stop growing with content as tall as the frame", async () => {
    await withPage(async (page) => {
      // Each step of growing goes from the frame to the page and back in a frame or two: stopped is
      // the same height over many frames.
      await settle(page, { selector: "#growing iframe", frames: 12 });
      const height = await page.evaluate(() => document.querySelector("#growing iframe").getBoundingClientRect().height);
      assert.ok(height < 2000, `stopped early: ${height}`);
    });
  });
});

describe("file previews", () => {
  it("draw a PDF of two pages under the release policy, with its text selectable", async () => {
    await withPage(async (page) => {
      await page.waitForFunction(() => window.__drawn > 0 && document.querySelectorAll("#pdf .ui-file-preview-sheet canvas").length === 2);
      const drawn = await page.evaluate(() => {
        const canvases = [...document.querySelectorAll("#pdf canvas")];
        const inked = canvases.map((canvas) => {
          const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
          let dark = 0;
          for (let index = 0; index < data.length; index += 4) if (data[index] < 128) dark += 1;
          return dark > 50;
        });
        return { inked, text: document.querySelector("#pdf").textContent, reports: window.__reports };
      });
      assert.deepEqual(drawn, { inked: [true, true], text: drawn.text, reports: [] });
      assert.match(drawn.text.replace(/\s+/g, " "), /First page.*Second page/);
    });
  });
});
