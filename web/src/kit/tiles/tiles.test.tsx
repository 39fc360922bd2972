import type { CSSProperties } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../../words";
import { APP_WORDS } from "../../words/tables";
import { Countdown, Pagination, StatTile, Table, Timeline } from ".";
import { countdownOf, paginationPages } from "./tiles";
import { untilNextMinute, useMinuteClock } from "../calendar/clock";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  setLanguage("en", APP_WORDS);
  vi.useRealTimers();
});

describe("Pagination", () => {
  it.each([
    [5, 10, [1, null, 4, 5, 6, null, 10]],
    [4, 10, [1, 2, 3, 4, 5, null, 10]],
    [1, 10, [1, 2, null, 10]],
    [10, 10, [1, null, 9, 10]],
    [3, 7, [1, 2, 3, 4, 5, 6, 7]],
    [1, 0, []],
  ])("on page %s of %s shows %j", (page, pages, shown) => {
    expect(paginationPages(page, pages)).toEqual(shown);
  });

  it("marks the current page and stops at the ends", () => {
    const onPage = vi.fn();
    render(<Pagination label="Pages" page={4} pages={10} onPage={onPage} />);
    expect(screen.getByRole("button", { name: "Page 4" }).getAttribute("aria-current")).toBe("page");
    expect(document.querySelectorAll(".ui-pagination-gap")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    fireEvent.click(screen.getByRole("button", { name: "Page 2" }));
    expect(onPage.mock.calls).toEqual([[5], [2]]);
    cleanup();
    render(<Pagination label="Pages" page={1} pages={3} onPage={onPage} />);
    expect((screen.getByRole("button", { name: "Previous page" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("Countdown", () => {
  const now = new Date(2025, 5, 10, 12, 0, 0);
  it.each([
    [new Date(2025, 5, 11), { count: 1, unit: "days", past: false }],
    [new Date(2025, 5, 10, 13, 30), { count: 1, unit: "hours", past: false }],
    [new Date(2025, 5, 10, 12, 0, 30), { count: null, unit: "now", past: false }],
    [new Date(2025, 5, 10, 11, 15), { count: 45, unit: "minutes", past: true }],
    [new Date(2025, 5, 10), { count: null, unit: "today", past: false }],
    [new Date(2025, 5, 7), { count: 3, unit: "days", past: true }],
    // A time of day more than a day away counts in days.
    [new Date(2025, 5, 12, 18, 0), { count: 2, unit: "days", past: false }],
  ])("to %s", (to, amount) => {
    expect(countdownOf(to, now)).toEqual(amount);
  });

  it("reads a plain day as local midnight and shows the way along", () => {
    render(<Countdown label="the trip" to="2025-06-11" from="2025-06-01" now={now} />);
    expect(document.querySelector(".ui-countdown-amount")!.textContent).toBe("1 day");
    expect(document.querySelector(".ui-countdown-what")!.textContent).toBe("until the trip");
    expect(document.querySelector("time")!.getAttribute("datetime")).toBe("2025-06-11");
    expect(screen.getByRole("progressbar").getAttribute("aria-valuetext")).toBe("Day 10 of 10");
  });

  it("draws its label alone for a date it cannot read", () => {
    render(<Countdown label="Never" to="next week" now={now} />);
    expect(screen.getByRole("region", { name: "Never" }).textContent).toBe("");
  });
});

describe("the minute clock", () => {
  it("turns over at the next whole minute, not a minute after mounting", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 0, 1, 9, 0, 42));
    expect(untilNextMinute(Date.now())).toBe(18_000);
    const seen: number[] = [];
    function Show() {
      seen.push(useMinuteClock().getMinutes());
      return null;
    }
    render(<Show />);
    act(() => vi.advanceTimersByTime(17_999));
    expect(seen[seen.length - 1]).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(seen[seen.length - 1]).toBe(1);
    act(() => vi.advanceTimersByTime(60_000));
    expect(seen[seen.length - 1]).toBe(2);
  });
});

describe("Timeline", () => {
  it("leaves out the current year and names last year's months with it", () => {
    const now = new Date(2025, 5, 10);
    render(
      <Timeline
        label="History"
        now={now}
        events={[
          { id: "a", date: "2025-06-02", title: "Moved in" },
          { id: "b", date: "2024-12-24T18:30", title: "Dinner" },
          { id: "c", date: "garbage", title: "Lost" },
        ]}
      />,
    );
    expect([...document.querySelectorAll(".ui-timeline-group-name")].map((name) => name.textContent)).toEqual(["June", "December 2024"]);
    expect(document.querySelectorAll(".ui-timeline-event")).toHaveLength(2);
    expect(document.querySelectorAll(".ui-timeline-when")[1].textContent).toMatch(/Tue.*, \S/);
  });
});

describe("StatTile", () => {
  it("re-creates the value when it changes, not when it is redrawn the same", () => {
    const { rerender } = render(<StatTile label="Visits" value={12} />);
    const first = document.querySelector(".ui-stat-value")!;
    expect(first.hasAttribute("data-changed")).toBe(false);
    rerender(<StatTile label="Visits" value={12} />);
    expect(document.querySelector(".ui-stat-value")).toBe(first);
    rerender(<StatTile label="Visits" value={13} />);
    expect(document.querySelector(".ui-stat-value")).not.toBe(first);
    expect(document.querySelector(".ui-stat-value")!.hasAttribute("data-changed")).toBe(true);
  });

  it("draws its trend as a bare chart labelled after the tile", () => {
    render(<StatTile label="Visits" value={12} trend={[{ date: "2025-01-01", value: 1 }, { date: "2025-01-02", value: 3 }]} trendAs="filled" />);
    expect(screen.getByRole("img", { name: /^Visits trend\./ }).style.height).toBe("40px");
    expect(document.querySelector(".ui-stat-tile")!.getAttribute("data-trend")).toBe("filled");
  });
});

describe("Table", () => {
  const rows = [
    { id: "a", name: "Apples", count: 3 },
    { id: "b", name: "Pears", count: 12 },
  ];
  const columns = [
    { key: "name", header: "Fruit", render: (row: (typeof rows)[number]) => row.name },
    { key: "count", header: "Count", align: "end" as const, render: (row: (typeof rows)[number]) => row.count },
  ];

  it("is a grid of rows and cells with one tab stop moved by the arrow keys", () => {
    const onSelect = vi.fn();
    render(<Table label="Fruit" rows={rows} columns={columns} getRowId={(row) => row.id} selectedId="b" onSelect={onSelect} />);
    const grid = screen.getByRole("grid", { name: "Fruit" });
    const bodyRows = grid.querySelectorAll("tbody tr");
    expect([...bodyRows].map((row) => row.getAttribute("role"))).toEqual(["row", "row"]);
    expect(grid.querySelectorAll("[role=gridcell]")).toHaveLength(4);
    expect(grid.querySelector("[role=option]")).toBeNull();
    expect(bodyRows[1].getAttribute("aria-selected")).toBe("true");
    expect(grid.querySelectorAll("td.ui-table-end")).toHaveLength(2);
    act(() => (bodyRows[0] as HTMLElement).focus());
    fireEvent.keyDown(bodyRows[0], { key: "ArrowDown" });
    expect(document.activeElement).toBe(bodyRows[1]);
    fireEvent.keyDown(bodyRows[1], { key: " " });
    expect(onSelect).toHaveBeenCalledWith("b");
  });

  describe("with enough rows to be drawn in blocks", () => {
    type Item = { id: string; name: string };
    const many = (count: number, from = 0): Item[] => Array.from({ length: count }, (_, index) => ({ id: `r${from + index}`, name: `Item ${from + index}` }));
    const itemColumns = [{ key: "name", header: "Name", render: (row: Item) => row.name }];
    const table = (items: readonly Item[]) => <Table label="Items" rows={items} columns={itemColumns} getRowId={(row) => row.id} />;
    const bodyRows = () => [...document.querySelectorAll<HTMLElement>("tbody > tr:not([data-leaving])")];
    const stops = () => bodyRows().filter((row) => row.tabIndex === 0).map((row) => row.getAttribute("data-ui-row-id"));
    const focusId = (id: string) => act(() => bodyRows().find((row) => row.getAttribute("data-ui-row-id") === id)!.focus());
    const focused = () => (document.activeElement as HTMLElement).getAttribute("data-ui-row-id");

    it.each([
      ["r31", "ArrowDown", "r32"],
      ["r32", "ArrowUp", "r31"],
      ["r63", "ArrowDown", "r64"],
      ["r64", "ArrowUp", "r63"],
      ["r27", "PageDown", "r37"],
      ["r36", "PageUp", "r26"],
      ["r5", "End", "r69"],
      ["r69", "Home", "r0"],
    ])("moves the one tab stop from %s with %s to %s", (from, key, to) => {
      render(table(many(70)));
      focusId(from);
      expect(stops()).toEqual([from]);
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused()).toBe(to);
      expect(stops()).toEqual([to]);
    });

    it.each([
      ["rows put in before it", many(3, 100), []],
      ["rows taken out before it", [], 5],
    ] as const)("keeps focus and the tab stop on the focused row when %s move it to another block", (_, before, dropped) => {
      const items = many(70);
      const { rerender } = render(table(items));
      focusId("r31");
      const next = [...before, ...items.slice(typeof dropped === "number" ? dropped : 0)];
      rerender(table(next));
      expect(focused()).toBe("r31");
      expect(stops()).toEqual(["r31"]);
      expect(bodyRows().map((row) => row.getAttribute("data-ui-row-id"))).toEqual(next.map((row) => row.id));
      fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
      expect(focused()).toBe("r32");
    });

    it("draws a table grown row by row as it draws the whole table, its tab stop on the first row", async () => {
      const items = many(70);
      const { rerender, container } = render(table([]));
      for (let count = 1; count <= items.length; count += 1) rerender(table(items.slice(0, count)));
      await act(async () => {});
      const grown = container.innerHTML;
      cleanup();
      const whole = render(table(items));
      await act(async () => {});
      expect(grown).toBe(whole.container.innerHTML);
      expect(stops()).toEqual(["r0"]);
    });

    it("slides a row drawn anew in another block from where it was", async () => {
      // Rows are 10 px high in their order; motion is on.
      const place = vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (this: HTMLElement) {
        return this.parentElement ? [...this.parentElement.children].indexOf(this) * 10 : 0;
      });
      const animate = vi.fn();
      Object.defineProperty(HTMLElement.prototype, "animate", { value: animate, configurable: true });
      try {
        const items = many(70);
        const { rerender, container } = render(<div style={{ "--motion-travel": "1" } as CSSProperties}>{table(items)}</div>);
        rerender(<div style={{ "--motion-travel": "1" } as CSSProperties}>{table([...many(1, 100), ...items])}</div>);
        await act(async () => {});
        const slid = animate.mock.contexts.map((row) => (row as HTMLElement).getAttribute("data-ui-row-id"));
        expect(slid).toContain("r31");
        expect(slid).toContain("r5");
        expect(container.querySelectorAll("tbody > tr:not([data-leaving])")).toHaveLength(71);
      } finally {
        place.mockRestore();
        delete (HTMLElement.prototype as { animate?: unknown }).animate;
      }
    });

    it("draws a changed row again in a block that is otherwise unchanged", () => {
      const items = many(70);
      const { rerender } = render(table(items));
      const changed = items.map((row) => (row.id === "r40" ? { ...row, name: "Renamed" } : row));
      rerender(table(changed));
      expect(bodyRows()[40].textContent).toBe("Renamed");
      expect(bodyRows()[41].textContent).toBe("Item 41");
    });
  });

  it("draws rows whose cells throw as blanks", () => {
    const bad = [{ key: "x", header: "X", render: () => { throw new Error("no"); } }];
    render(<Table label="Bad" rows={rows} columns={bad} getRowId={(row) => row.id} />);
    expect(screen.getAllByRole("gridcell")).toHaveLength(2);
  });
});
