import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setLanguage, startWords } from "../../words";
import { APP_WORDS } from "../../words/tables";
import { DatePicker, MiniMonth, MonthGrid } from ".";
import { dayKey } from "./dates";

beforeAll(() => startWords());
afterEach(() => {
  cleanup();
  setLanguage("en", APP_WORDS);
});

const day = (d: number, hour = 0) => new Date(2025, 5, d, hour);
const ITEMS = [1, 2, 3, 4].map((n) => ({ id: `i${n}`, title: `Item ${n}`, start: day(10, 8 + n), end: day(10, 9 + n) }));

describe("MonthGrid", () => {
  it("shows as many items as it has lanes and counts the rest", () => {
    const onMore = vi.fn();
    render(<MonthGrid label="June" month={day(1)} items={ITEMS} lanes={3} now={day(12)} onMore={onMore} itemLabel={(item) => String(item.title)} />);
    expect(document.querySelectorAll(".ui-month-item")).toHaveLength(3);
    const more = screen.getByRole("button", { name: "1 more" });
    fireEvent.click(more);
    expect(dayKey(onMore.mock.calls[0][0])).toBe("2025-06-10");
    expect(document.querySelectorAll(".ui-month-week")).toHaveLength(6);
    expect(document.querySelector(".ui-month-today")!.getAttribute("data-day")).toBe("2025-06-12");
  });

  it("creates a day by a click or by Enter on its number, and moves an item a day with Shift and an arrow", () => {
    const onCreate = vi.fn();
    const onChange = vi.fn();
    const onOpen = vi.fn();
    render(<MonthGrid label="June" month={day(1)} items={[{ ...ITEMS[0], allDay: true, start: day(10), end: day(12) }]} onCreate={onCreate} onChange={onChange} onOpen={onOpen} itemLabel={(item) => String(item.title)} />);
    fireEvent.click(document.querySelector('[data-day="2025-06-17"]')!);
    const seventeenth = screen.getByRole("button", { name: "Tuesday, June 17, 2025" });
    fireEvent.keyDown(seventeenth, { key: "ArrowRight" });
    expect(document.activeElement!.getAttribute("aria-label")).toBe("Wednesday, June 18, 2025");
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(onCreate.mock.calls.map(([range]) => [dayKey(range.start), dayKey(range.end), range.allDay])).toEqual([
      ["2025-06-17", "2025-06-18", true],
      ["2025-06-18", "2025-06-19", true],
    ]);
    const item = screen.getByRole("button", { name: "Item 1" });
    fireEvent.keyDown(item, { key: "ArrowRight", shiftKey: true });
    fireEvent.keyDown(item, { key: "ArrowDown", shiftKey: true });
    expect(onChange.mock.calls.map(([id, range]) => [id, dayKey(range.start), dayKey(range.end)])).toEqual([
      ["i1", "2025-06-11", "2025-06-13"],
      ["i1", "2025-06-17", "2025-06-19"],
    ]);
    fireEvent.click(item);
    expect(onOpen).toHaveBeenCalledWith("i1", item);
    expect(onCreate).toHaveBeenCalledTimes(2);
  });

  it("draws what it can of bad items", () => {
    const bad = [null, { id: "x", start: "soon", end: day(2) }, { id: "y", start: day(5), end: day(4) }] as never;
    const { rerender } = render(<MonthGrid label="June" month={day(1)} items={bad} />);
    expect(document.querySelectorAll(".ui-month-item")).toHaveLength(1);
    rerender(<MonthGrid label="June" month={new Date(Number.NaN)} items={bad} lanes={Number.NaN} />);
    expect(document.querySelectorAll(".ui-month-week").length).toBeGreaterThanOrEqual(4);
  });
});

describe("MiniMonth", () => {
  it("holds the tab stop on the value and goes by PageDown to the same day, or the month's last", () => {
    const onChange = vi.fn();
    render(<MiniMonth value={new Date(2024, 0, 31)} onChange={onChange} today={new Date(2024, 0, 5)} />);
    const stop = document.querySelector<HTMLElement>(".ui-minimonth-day[tabindex='0']")!;
    expect(stop.getAttribute("data-day")).toBe("2024-01-31");
    expect(stop.getAttribute("aria-pressed")).toBe("true");
    act(() => stop.focus());
    fireEvent.keyDown(stop, { key: "PageDown" });
    expect(document.activeElement!.getAttribute("data-day")).toBe("2024-02-29");
    expect(document.querySelector(".ui-minimonth-title")!.textContent).toBe("February 2024");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement!.getAttribute("data-day")).toBe("2024-03-07");
    fireEvent.click(document.activeElement!);
    expect(dayKey(onChange.mock.calls[0][0])).toBe("2024-03-07");
  });
});

describe("DatePicker", () => {
  it("gives the focus back to its button once a day is chosen", () => {
    const onChange = vi.fn();
    render(<DatePicker label="Go to date" value={new Date(2024, 0, 10)} onChange={onChange} />);
    const button = screen.getByRole("button", { name: "Go to date" });
    fireEvent.click(button);
    const day = document.querySelector<HTMLElement>(".ui-minimonth-day[data-day='2024-01-12']")!;
    act(() => day.focus());
    fireEvent.click(day);
    expect(dayKey(onChange.mock.calls[0][0])).toBe("2024-01-12");
    expect(document.querySelector(".ui-minimonth")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
