import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startWords } from "../../words";
import { TimeGrid } from ".";
import { columnAt, dragResult, minutesAt, type TimeDrag } from "./time-grid";

beforeAll(() => startWords());
afterEach(() => cleanup());

const DAYS = [new Date(2025, 5, 9), new Date(2025, 5, 10), new Date(2025, 5, 11)];
const at = (day: number, hour: number, minute = 0) => new Date(2025, 5, day, hour, minute);
const hm = (date: Date) => `${date.getDate()} ${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
const result = (drag: Partial<TimeDrag>) => {
  const range = dragResult({ kind: "create", allDay: false, origin: { day: 0, minutes: 0 }, at: { day: 0, minutes: 0 }, moved: true, ...drag }, DAYS, 15, 60);
  return [hm(range.start), hm(range.end), range.allDay];
};

describe("TimeGrid drags", () => {
  it.each([
    ["a click at 10:47 creates 10:30 to 11:30", { moved: false, origin: { day: 1, minutes: 647 } }, ["10 10:30", "10 11:30", false]],
    ["10:50 down to 10:52 is at least one snap long", { origin: { day: 1, minutes: 650 }, at: { day: 2, minutes: 652 } }, ["10 10:45", "10 11:00", false]],
    ["dragging upwards swaps the ends", { origin: { day: 0, minutes: 600 }, at: { day: 0, minutes: 540 } }, ["9 09:00", "9 10:00", false]],
    ["all-day across days", { allDay: true, origin: { day: 2, minutes: 0 }, at: { day: 0, minutes: 0 } }, ["9 00:00", "12 00:00", true]],
    [
      "a resize above the start ends a snap after it",
      { kind: "resize", item: { id: "a", start: at(10, 9), end: at(10, 10) }, origin: { day: 1, minutes: 600 }, at: { day: 1, minutes: 480 } },
      ["10 09:00", "10 09:15", false],
    ],
    [
      "a spanning item moved to another day keeps its times of day",
      { kind: "move", item: { id: "a", start: at(9, 0), end: at(11, 0), allDay: true }, allDay: true, origin: { day: 0, minutes: 0 }, at: { day: 1, minutes: 300 } },
      ["10 00:00", "12 00:00", true],
    ],
    [
      "a timed item moved across days keeps its length",
      { kind: "move", item: { id: "a", start: at(9, 9), end: at(9, 10, 30) }, origin: { day: 0, minutes: 560 }, at: { day: 2, minutes: 607 } },
      ["11 09:45", "11 11:15", false],
    ],
  ] as const)("%s", (_name, drag, expected) => {
    expect(result(drag as Partial<TimeDrag>)).toEqual(expected);
  });

  it("finds the column and the minutes under the pointer", () => {
    const boxes = [{ left: 0, right: 100 }, { left: 100, right: 200 }, { left: 210, right: 300 }];
    expect([columnAt(boxes, -5), columnAt(boxes, 150), columnAt(boxes, 205), columnAt(boxes, 900)]).toEqual([0, 1, 2, 2]);
    expect([minutesAt(-10, 0, 1440), minutesAt(600, 0, 1440), minutesAt(2000, 0, 1440), minutesAt(5, 0, 0)]).toEqual([0, 600, 1440, 0]);
  });
});

describe("TimeGrid", () => {
  it("clips an item over midnight in both columns and lays overlaps side by side", () => {
    render(
      <TimeGrid
        label="Week"
        days={DAYS}
        now={at(10, 12)}
        itemLabel={(item) => String(item.title)}
        items={[
          { id: "late", title: "Late", start: at(9, 23), end: at(10, 1) },
          { id: "a", title: "A", start: at(11, 9), end: at(11, 10) },
          { id: "b", title: "B", start: at(11, 9, 30), end: at(11, 11) },
          { id: "c", title: "C", start: at(11, 10), end: at(11, 10, 30) },
          { id: "fixed", title: "Fixed", start: at(11, 14), end: at(11, 15), fixed: true },
        ]}
        onChange={() => undefined}
      />,
    );
    const late = document.querySelectorAll<HTMLElement>('[data-item="late"]');
    expect([...late].map((item) => [item.closest(".ui-time-day")!.getAttribute("data-day"), item.style.top, item.style.height])).toEqual([
      ["2025-06-09", `${(1380 / 1440) * 100}%`, `${(60 / 1440) * 100}%`],
      ["2025-06-10", "0%", `${(60 / 1440) * 100}%`],
    ]);
    const widths = ["a", "b", "c"].map((id) => {
      const item = document.querySelector<HTMLElement>(`[data-item="${id}"]`)!;
      return [item.style.left, item.style.width];
    });
    expect(widths).toEqual([["0%", "50%"], ["50%", "50%"], ["0%", "50%"]]);
    expect(document.querySelector('[data-item="fixed"] .ui-time-resize')).toBeNull();
    expect(document.querySelector('[data-item="a"] .ui-time-resize')).not.toBeNull();
    expect(document.querySelector(".ui-time-day.ui-time-today")!.getAttribute("data-day")).toBe("2025-06-10");
    expect(document.querySelectorAll(".ui-time-now")).toHaveLength(1);
  });

  it("opens a fixed item on click and moves a movable one with Shift and the arrows", () => {
    const onOpen = vi.fn();
    const onChange = vi.fn();
    render(
      <TimeGrid
        label="Day"
        days={DAYS}
        itemLabel={(item) => String(item.title)}
        items={[{ id: "a", title: "A", start: at(10, 9), end: at(10, 10) }, { id: "f", title: "F", start: at(10, 12), end: at(10, 13), fixed: true }]}
        onOpen={onOpen}
        onChange={onChange}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "F" }));
    expect(onOpen.mock.calls[0][0]).toBe("f");
    fireEvent.keyDown(screen.getByRole("button", { name: "A" }), { key: "ArrowDown", shiftKey: true });
    fireEvent.keyDown(screen.getByRole("button", { name: "F" }), { key: "ArrowDown", shiftKey: true });
    expect(onChange.mock.calls.map(([id, range]) => [id, hm(range.start), hm(range.end)])).toEqual([["a", "10 09:15", "10 10:15"]]);
  });

  it("creates an all-day item from the keyboard on the day cells", () => {
    const onCreate = vi.fn();
    render(<TimeGrid label="Days" days={DAYS} items={[]} onCreate={onCreate} />);
    const first = screen.getByRole("button", { name: "Monday, June 9, 2025" });
    expect(first.tabIndex).toBe(0);
    fireEvent.keyDown(first, { key: "ArrowRight" });
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(onCreate.mock.calls.map(([range]) => [hm(range.start), hm(range.end), range.allDay])).toEqual([["10 00:00", "11 00:00", true]]);
  });
});
