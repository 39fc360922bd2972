// The kit's charts, tiles and tables in Chromium on a page served under the release policy; the
// screenshots of both themes land in test-results/ for people to look at.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { boxOf, launch, openPage, runIn, settle } from "./browser.mjs";
import { longListKeptWhileHidden } from "./hidden-lists-checks.mjs";
import { serve } from "./serve.mjs";

const kitDist = fileURLToPath(new URL("./.kit-dist", import.meta.url));
const results = fileURLToPath(new URL("../test-results", import.meta.url));
let browser;
let kit;

before(async () => {
  browser = await launch();
  kit = await serve(kitDist);
});
after(async () => {
  await browser?.close();
  await kit?.stop();
});

async function withPage(run) {
  const opened = await openPage(browser, new URL("/charts.html", kit.url).href);
  try {
    await opened.page.locator("#line-light .ui-chart-line").first().waitFor();
    // Measuring happens in resize observers, and the charts come in with their animations.
    await settle(opened.page);
    await run(opened.page);
    assert.deepEqual(await opened.problems(), []);
  } finally {
    await opened.close();
  }
}

const hovers = (page) => page.evaluate(() => window.__hovers);
const chartState = (page) =>
  page.evaluate(() => {
    const chart = document.querySelector("#line-light .ui-chart");
    return {
      now: chart.getAttribute("aria-valuenow"),
      text: chart.getAttribute("aria-valuetext"),
      tooltip: chart.querySelector(".ui-chart-tooltip-date")?.textContent ?? null,
      side: chart.querySelector(".ui-chart-tooltip")?.getAttribute("data-side") ?? null,
    };
  });

describe("kit charts", () => {
  it("steps through dates by key, and Escape ends the hover once and then goes on outward", async () => {
    await withPage(async (page) => {
      const chart = page.locator("#line-light .ui-chart");
      await chart.focus();
      await page.keyboard.press("Home");
      let state = await chartState(page);
      assert.equal(state.now, "0");
      assert.match(state.text, /^Apr 1: Steps \d/);
      assert.equal(state.side, "right");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      assert.equal((await chartState(page)).now, "2");
      await page.keyboard.press("End");
      state = await chartState(page);
      assert.equal(state.tooltip, "May 8");
      assert.equal(state.side, "left");
      assert.match(state.text, /Forecast \d+(\.\d)? Estimated$/);
      await page.keyboard.press("Escape");
      assert.equal((await chartState(page)).tooltip, null);
      assert.deepEqual(await hovers(page), ["2026-04-01", "2026-04-02", "2026-04-03", "2026-05-08", null]);
      // Nothing hovered: the key is left for outer handlers.
      const leftAlone = await page.evaluate(() => {
        const chart = document.querySelector("#line-light .ui-chart");
        const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
        chart.dispatchEvent(event);
        return !event.defaultPrevented;
      });
      assert.equal(leftAlone, true);
    });
  });

  it("hovers the nearest drawn date under the pointer, calls onHover only on change and ends on leaving", async () => {
    await withPage(async (page) => {
      const box = await boxOf(page.locator("#line-light .ui-chart-svg"));
      const labels = await page.evaluate(() =>
        [...document.querySelectorAll("#line-light .ui-chart-dates text")].map((text) => Number(text.getAttribute("x"))),
      );
      await page.mouse.move(box.x + labels[0] + 1, box.y + 40);
      await page.mouse.move(box.x + labels[0] + 2, box.y + 60);
      assert.equal((await chartState(page)).now, "0");
      await page.mouse.move(box.x + box.width * 0.5, box.y + 40);
      const middle = await chartState(page);
      assert.ok(Number(middle.now) > 5 && Number(middle.now) < 30, JSON.stringify(middle));
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height + 200);
      const seen = await hovers(page);
      assert.equal(seen.length, 3, JSON.stringify(seen));
      assert.equal(seen[0], "2026-04-01");
      assert.equal(seen[2], null);
      const cursor = await page.evaluate(() => document.querySelector("#line-light .ui-chart-cursor"));
      assert.equal(cursor, null);
    });
  });

  it("draws every chart without a NaN and leaves room for the measured labels", async () => {
    await withPage(async (page) => {
      const found = await page.evaluate(() => {
        const html = [...document.querySelectorAll(".ui-chart-svg")].map((svg) => svg.outerHTML).join("");
        const chart = document.querySelector("#line-light .ui-chart");
        const svg = chart.querySelector(".ui-chart-svg").getBoundingClientRect();
        const grid = chart.querySelector(".ui-chart-grid line").getBoundingClientRect();
        const label = [...chart.querySelectorAll(".ui-chart-ticks text")].map((text) => text.getBoundingClientRect().left);
        return { bad: /NaN|Infinity/.test(html), gap: Math.min(...label) - grid.right, right: svg.right - grid.right };
      });
      assert.equal(found.bad, false);
      assert.ok(found.gap >= 8 && found.gap <= 16, JSON.stringify(found));
    });
  });

  it("looks finished in light and dark", async () => {
    mkdirSync(results, { recursive: true });
    await withPage(async (page) => {
      for (const theme of ["light", "dark"]) {
        // One theme at a time at the top of a tall enough window: no scrolling in the picture.
        await page.evaluate((shown) => {
          for (const gallery of document.querySelectorAll(".charts")) gallery.style.display = gallery.id === `charts-${shown}` ? "" : "none";
          window.scrollTo(0, 0);
        }, theme);
        // The charts shown again measure themselves anew.
        await settle(page);
        const height = await page.evaluate((shown) => document.getElementById(`charts-${shown}`).getBoundingClientRect().height, theme);
        await page.setViewportSize({ width: 1100, height: Math.ceil(height) });
        await settle(page);
        await page.screenshot({ path: `${results}/kit-charts-${theme}.png` });
      }
    });
  });
});

describe("kit long list", () => {
  // The longer list is drawn first with only its first entries; both must behave alike.
  it("keeps a long list's drawn rows and its place while it is hidden and shown again", async () => {
    await withPage((page) => {
      const run = (body) => runIn(page, body);
      return longListKeptWhileHidden(run, (body) => page.waitForFunction(`(() => { ${body} })()`), () => settle(page));
    });
  });

  for (const { id, last, first } of [
    { id: "long", last: "e999", first: "e-1000" },
    { id: "many", last: "e19999", first: "e-20000" },
  ]) {
    it(`keeps its place relative to the end when rows arrive on top, and End reveals the last row (#${id})`, async () => {
      await withPage(async (page) => {
        const list = page.locator(`#${id} .ui-long-list`);
        await list.evaluate((element) => (element.scrollTop = 4000));
        const seen = () =>
          page.evaluate((id) => {
            const box = document.querySelector(`#${id} .ui-long-list`).getBoundingClientRect();
            const rows = [...document.querySelectorAll(`#${id} [role=option]`)].filter((row) => row.getBoundingClientRect().top >= box.top + 40);
            return { id: rows[0].getAttribute("data-ui-row-id"), top: Math.round(rows[0].getBoundingClientRect().top - box.top) };
          }, id);
        // Read once the rows have been measured and nothing moves any more.
        const steady = async () => {
          await settle(page);
          return seen();
        };
        const before = await steady();
        await page.locator(".charts-card", { has: page.locator(`#${id}`) }).getByRole("button", { name: "Add on top" }).click();
        const after = await steady();
        assert.equal(after.id, before.id);
        assert.ok(Math.abs(after.top - before.top) <= 1, JSON.stringify({ before, after }));
        const heading = await page.evaluate((id) => {
          const box = document.querySelector(`#${id} .ui-long-list`).getBoundingClientRect();
          const stuck = document.querySelector(`#${id} .ui-long-list-heading-stuck`);
          return { text: stuck?.textContent, offset: Math.round(stuck.getBoundingClientRect().top - box.top) };
        }, id);
        assert.match(heading.text, /^Week \d+$/);
        assert.ok(heading.offset <= 0 && heading.offset > -40, JSON.stringify(heading));

        await page.locator(`#${id} [role=option]`).nth(3).click();
        await page.keyboard.press("End");
        await page.waitForFunction((last) => document.activeElement?.getAttribute("data-ui-row-id") === last, last);
        await settle(page);
        const shown = await page.evaluate((id) => {
          const box = document.querySelector(`#${id} .ui-long-list`).getBoundingClientRect();
          const row = document.activeElement.getBoundingClientRect();
          return row.bottom <= box.bottom + 1 && row.top >= box.top;
        }, id);
        assert.equal(shown, true);
        await page.keyboard.press("Home");
        await page.waitForFunction((first) => document.activeElement?.getAttribute("data-ui-row-id") === first, first);
        await settle(page);
        const clear = await page.evaluate((id) => {
          const stuck = document.querySelector(`#${id} .ui-long-list-heading-stuck`).getBoundingClientRect();
          return document.activeElement.getBoundingClientRect().top >= stuck.bottom - 1;
        }, id);
        assert.equal(clear, true);
        // Drawn rows lie edge to edge, none over another: the heights were learnt before placing.
        const gaps = await page.evaluate((id) => {
          const tops = [...document.querySelectorAll(`#${id} [data-entry]`)]
            .map((entry) => entry.getBoundingClientRect())
            .filter((box) => box.height > 0)
            .sort((a, b) => a.top - b.top);
          return tops.slice(1).map((box, at) => Math.round(box.top - tops[at].bottom)).filter((gap) => gap !== 0);
        }, id);
        assert.deepEqual(gaps, []);
      });
    });
  }
});

describe("kit calendars", () => {
  const calendar = (page) => page.evaluate(() => window.__calendar);
  async function dragFrom(page, from, to, steps = 8) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    for (let step = 1; step <= steps; step++) await page.mouse.move(from.x + ((to.x - from.x) * step) / steps, from.y + ((to.y - from.y) * step) / steps);
    await page.mouse.up();
  }
  const middleOf = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

  it("moves a month item by dragging it to another day, and creates by dragging over days", async () => {
    await withPage(async (page) => {
      await page.setViewportSize({ width: 1100, height: 1000 });
      await page.locator("#month-light").scrollIntoViewIfNeeded();
      const call = await boxOf(page.locator('#month-light [data-item="call"]'));
      const target = await boxOf(page.locator('#month-light [data-day="2026-06-13"]'));
      await dragFrom(page, middleOf(call), { x: target.x + target.width / 2, y: call.y + call.height / 2 });
      const cells = ["2026-06-22", "2026-06-24"].map((day) => page.locator(`#month-light [data-day="${day}"]`));
      const [a, b] = [await boxOf(cells[0]), await boxOf(cells[1])];
      await dragFrom(page, { x: a.x + 20, y: a.y + a.height - 10 }, { x: b.x + 20, y: b.y + b.height - 10 });
      assert.deepEqual(await calendar(page), [
        { change: "call", start: "13 14:00", end: "13 14:30", allDay: false },
        { create: true, start: "22 00:00", end: "25 00:00", allDay: true },
      ]);
      assert.equal(await page.locator('#month-light [data-day="2026-06-13"]').evaluate((cell) => cell.parentElement.querySelector('[data-item="call"]') !== null), true);
    });
  });

  it("creates, moves and resizes in the time grid with snapped times", async () => {
    await withPage(async (page) => {
      await page.setViewportSize({ width: 1100, height: 1000 });
      await page.locator("#week-light").scrollIntoViewIfNeeded();
      const scroller = page.locator("#week-light .ui-time-scroll");
      await scroller.evaluate((element) => (element.scrollTop = 8 * 48 - 8));
      const day = await boxOf(page.locator('#week-light .ui-time-day[data-day="2026-06-12"]'));
      const y = (minutes) => day.y + (minutes / 1440) * day.height;
      await dragFrom(page, { x: day.x + 20, y: y(13 * 60 + 2) }, { x: day.x + 20, y: y(14 * 60 + 20) });
      const dentist = await boxOf(page.locator('#week-light [data-item="dentist"]'));
      await dragFrom(page, { x: dentist.x + 10, y: dentist.y + 10 }, { x: day.x + 20, y: dentist.y + 10 + (30 / 1440) * day.height });
      const handle = await boxOf(page.locator('#week-light [data-item="lunch"] .ui-time-resize'));
      await dragFrom(page, middleOf(handle), { x: handle.x + handle.width / 2, y: handle.y + (60 / 1440) * day.height });
      const fixed = await boxOf(page.locator('#week-light [data-item="fixed"]'));
      await dragFrom(page, middleOf(fixed), { x: fixed.x + 5, y: fixed.y + 80 });
      const seen = await calendar(page);
      assert.deepEqual(seen.slice(0, 3), [
        { create: true, start: "12 13:00", end: "12 14:15", allDay: false },
        { change: "dentist", start: "12 09:30", end: "12 10:30", allDay: false },
        { change: "lunch", start: "10 09:30", end: "10 12:00", allDay: false },
      ]);
      // The fixed item does not move: its press is a click, which opens it.
      assert.ok(seen.length === 3 || (seen.length === 4 && seen[3].open === "fixed"), JSON.stringify(seen));
    });
  });
});
