// The kit's lists, board, photo grids and cell inputs in Chromium, on a page served under the release policy.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { boxOf, openPage, settle } from "./browser.mjs";
import { chromiumWithKit } from "./kit-in-chromium.mjs";

const at = chromiumWithKit();

async function withPage(run) {
  const opened = await openPage(at.browser, new URL("/collections.html", at.kit.url).href);
  try {
    await opened.page.locator(".ui-board").waitFor();
    await settle(opened.page);
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");
const focusedPhoto = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-photo"));
const events = (page) => page.evaluate(() => window.__events);
const centre = async (locator) => {
  const box = await boxOf(locator);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
};

describe("kit lists", () => {
  it("keep one tab stop per list, nested lists apart, and move focus on deletion", async () => {
    await withPage(async (page) => {
      // Lists inside rows make a tree: its items, and the inner list a group of items.
      const outer = page.getByRole("tree", { name: "Outer" });
      await page.getByRole("group", { name: "Inner" }).waitFor();
      await page.getByRole("treeitem", { name: "Outer one" }).focus();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      assert.equal(await focusedText(page), "Outer three");
      await page.getByRole("treeitem", { name: "Inner one" }).click();
      await page.keyboard.press("End");
      assert.equal(await focusedText(page), "Inner two");
      assert.equal(await outer.locator(":scope > [tabindex='0']").count(), 1);

      await page.getByRole("option", { name: "Only row" }).focus();
      await page.keyboard.press("PageDown");
      assert.equal(await focusedText(page), "Only row");

      await page.getByRole("option", { name: "Row b" }).focus();
      await page.keyboard.press("Delete");
      await page.getByRole("option", { name: "Row b" }).waitFor({ state: "detached" });
      assert.equal(await focusedText(page), "Row c");
      await page.keyboard.press("End");
      await page.keyboard.press("Delete");
      await page.getByRole("option", { name: "Row d" }).waitFor({ state: "detached" });
      assert.equal(await focusedText(page), "Row c");
    });
  });
});

describe("kit board", () => {
  it("moves a card dragged between two others to index 1, and opens one pressed without travel", async () => {
    await withPage(async (page) => {
      const a = await centre(page.locator(".ui-board-card", { hasText: "Card A" }));
      const b = await centre(page.locator(".ui-board-card", { hasText: "Card B" }));
      const c = await centre(page.locator(".ui-board-card", { hasText: "Card C" }));
      await page.mouse.move(a.x - 40, a.y);
      await page.mouse.down();
      await page.mouse.move(a.x - 40, a.y + 10, { steps: 3 });
      await page.mouse.move(a.x - 40, (b.y + c.y) / 2, { steps: 8 });
      assert.equal(await page.locator(".ui-board[data-dragging]").count(), 1);
      await page.mouse.up();
      assert.deepEqual(await events(page), ["move A todo 1"]);
      const order = await page.locator(".ui-board-cards[data-column='todo'] .ui-board-card-title").allTextContents();
      assert.deepEqual(order, ["Card B", "Card A", "Card C"]);

      const d = await centre(page.locator(".ui-board-card", { hasText: "Card D" }));
      await page.mouse.move(d.x - 40, d.y);
      await page.mouse.down();
      await page.mouse.move(d.x - 38, d.y + 2);
      await page.mouse.up();
      assert.deepEqual(await events(page), ["move A todo 1", "open D"]);
    });
  });

  it("ends a drag without a move on Escape and swallows the click after it", async () => {
    await withPage(async (page) => {
      const a = await centre(page.locator(".ui-board-card", { hasText: "Card A" }));
      const doing = await centre(page.locator(".ui-board-cards[data-column='doing']"));
      await page.mouse.move(a.x - 40, a.y);
      await page.mouse.down();
      await page.mouse.move(doing.x, doing.y, { steps: 8 });
      await page.keyboard.press("Escape");
      await page.mouse.up();
      assert.deepEqual(await events(page), []);
      assert.equal(await page.locator(".ui-board[data-dragging]").count(), 0);
    });
  });
});

describe("kit photo grids", () => {
  it("extend a selection with Shift and clear it with Escape", async () => {
    await withPage(async (page) => {
      await page.locator(".ui-photo-grid-item[data-photo='s2']").hover();
      await page.getByRole("checkbox", { name: "Select Swatch 2" }).click();
      await page.getByRole("button", { name: "Select Swatch 5" }).click({ modifiers: ["Shift"] });
      assert.equal(await page.locator("#selected").textContent(), "s2,s3,s4,s5");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#selected").textContent(), "");
    });
  });

  it("go down from the 5th photo of a windowed row of 5 to the 3rd of a row of 3", async () => {
    await withPage(async (page) => {
      const rows = page.locator("#windowed .ui-photo-grid-row");
      await rows.first().waitFor();
      assert.equal(await rows.first().locator(".ui-photo-grid-item").count(), 5);
      await page.locator("#windowed button[data-photo='p5']").focus();
      await page.keyboard.press("ArrowDown");
      assert.equal(await focusedPhoto(page), "p8");
      await page.keyboard.press("ArrowUp");
      assert.equal(await focusedPhoto(page), "p3");
    });
  });
});

describe("kit long table", () => {
  it("moves its one tab stop across the rows' blocks and keeps focus on a row moved to another block", async () => {
    await withPage(async (page) => {
      const row = (id) => page.locator(`#long-table tr[data-ui-row-id='${id}']`);
      const focusedRow = () => page.evaluate(() => document.activeElement?.getAttribute("data-ui-row-id"));
      const stops = () => page.evaluate(() => [...document.querySelectorAll("#long-table tr[tabindex='0']")].map((each) => each.getAttribute("data-ui-row-id")));
      await row("e0").waitFor();
      assert.deepEqual(await stops(), ["e0"]);
      await row("e31").focus();
      for (const [key, to] of [["ArrowDown", "e32"], ["ArrowUp", "e31"], ["End", "e69"], ["ArrowUp", "e68"], ["Home", "e0"]]) {
        await page.keyboard.press(key);
        assert.equal(await focusedRow(), to, `${key} to ${to}`);
        assert.deepEqual(await stops(), [to]);
      }
      await row("e31").focus();
      await page.evaluate(() => [...document.querySelectorAll("#long-table button")].find((button) => button.textContent === "Add at the top").click());
      await row("n70").waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-ui-row-id") === "e31");
      assert.deepEqual(await stops(), ["e31"]);
      await page.keyboard.press("ArrowDown");
      assert.equal(await focusedRow(), "e32");
      assert.deepEqual(await stops(), ["e32"]);
    });
  });
});

describe("kit windowed grids", () => {
  it("draw a bounded number of tiles and scroll an undrawn target into view before focusing it", async () => {
    await withPage(async (page) => {
      const first = page.locator("#large button[data-photo='l1']");
      await first.waitFor();
      const drawn = () => page.locator("#large .ui-photo-grid-item").count();
      assert.ok((await drawn()) < 200, `drew ${await drawn()} tiles`);
      await first.focus();
      await page.keyboard.press("End");
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-photo") === "l600");
      assert.ok((await drawn()) < 200);
      // The sticky heading follows the scroll a frame or more after the focus moves.
      await page.waitForFunction(
        () => document.querySelector("#large [data-sticky] .ui-photo-grid-heading-label")?.textContent === "Week 11",
      );
      await page.keyboard.press("Home");
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-photo") === "l1");
    });
  });
});

describe("kit cell inputs", () => {
  it("save once for a double Enter, and keep newer text when a save fails after retyping", async () => {
    await withPage(async (page) => {
      const input = page.getByRole("textbox", { name: "Amount" });
      await input.fill("7");
      await input.press("Enter");
      await input.press("Enter");
      assert.deepEqual(await page.evaluate(() => window.__saves.map((save) => save.value)), [7]);
      await page.evaluate(() => window.__saves[0].resolve());
      await page.waitForFunction(() => document.querySelector(".ui-cell-input-control").value === "7");

      await input.fill("8");
      await input.press("Enter");
      await input.pressSequentially("9");
      await page.evaluate(() => window.__saves[1].reject());
      await page.locator(".ui-cell-input-failed").waitFor();
      assert.equal(await input.inputValue(), "89");
      assert.equal(await page.locator(".ui-cell-input-failed").textContent(), "Couldn't save this change. Try again in a moment.");
    });
  });
});

describe("kit pickers", () => {
  it("choose from a select and a multiple combobox, with focus back on the trigger", async () => {
    await withPage(async (page) => {
      const select = page.getByRole("button", { name: "Fruit Pears" });
      // Focusing scrolls the page, and a scroll closes an open popup: scroll first.
      await select.scrollIntoViewIfNeeded();
      await settle(page);
      await select.focus();
      await page.keyboard.press("ArrowDown");
      const listbox = page.getByRole("listbox", { name: "Fruit" });
      await listbox.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Pears");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Fruit Plums" }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")), "listbox");

      await page.getByRole("button", { name: /^Basket/ }).click();
      const search = page.getByRole("combobox", { name: "Search" });
      await search.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "combobox");
      await search.fill("ap");
      await page.keyboard.press("Enter");
      assert.equal(await page.locator("#basket").textContent(), "kept-elsewhere,apples,plums");
      await page.getByRole("button", { name: "Done" }).click();
      await search.waitFor({ state: "detached" });
      const trigger = page.getByRole("button", { name: "Basket Apples, Plums" });
      assert.equal(await trigger.evaluate((element) => element === document.activeElement), true);
    });
  });
});
