import { afterAll, describe, expect, it, vi } from "vitest";
import {
  addDays,
  addMonths,
  dayKey,
  daysFrom,
  lastDayOf,
  minutesIntoDay,
  monthDays,
  packLanes,
  parseDayKey,
  sideBySide,
  spansDays,
  startOfWeek,
  timeOfText,
  weekNumber,
} from "./dates";

// Node reads TZ afresh whenever it changes.
const useZone = (zone: string) => vi.stubEnv("TZ", zone);
afterAll(() => vi.unstubAllEnvs());

// Chile and Cuba move their clocks at midnight, so their midnight is missing on those days.
const ZONES = ["UTC", "Europe/Stockholm", "America/Santiago", "America/Havana", "Pacific/Auckland"];

describe.each(ZONES)("in %s", (zone) => {
  const inZone = (test: () => void) => () => {
    useZone(zone);
    test();
  };

  it(
    "counts ISO weeks",
    inZone(() => {
      expect([
        ["2021-01-01", 53],
        ["2021-01-03", 53],
        ["2021-01-04", 1],
        ["2024-12-30", 1],
        ["2026-12-31", 53],
        ["2024-09-08", 36],
        ["2024-03-10", 10],
      ].map(([text]) => [text, weekNumber(parseDayKey(text)!)])).toEqual([
        ["2021-01-01", 53],
        ["2021-01-03", 53],
        ["2021-01-04", 1],
        ["2024-12-30", 1],
        ["2026-12-31", 53],
        ["2024-09-08", 36],
        ["2024-03-10", 10],
      ]);
    }),
  );

  it(
    "round-trips day keys and refuses days that do not exist",
    inZone(() => {
      for (const text of ["2024-02-29", "2024-09-08", "2024-03-10", "0099-05-01", "2025-12-31"]) {
        expect(dayKey(parseDayKey(text)!)).toBe(text);
      }
      for (const bad of ["2025-02-30", "2025-13-01", "2025-1-01", "2025-01-01T00:00", "", null, 20250101]) {
        expect(parseDayKey(bad)).toBeUndefined();
      }
    }),
  );

  it(
    "adds calendar days across the clock change and keeps the time of day",
    inZone(() => {
      const before = new Date(2024, 8, 7, 10, 30);
      const after = addDays(before, 2);
      expect([dayKey(after), after.getHours(), after.getMinutes()]).toEqual(["2024-09-09", 10, 30]);
      expect(dayKey(addDays(new Date(2024, 2, 9, 12), 1))).toBe("2024-03-10");
      expect(dayKey(addMonths(new Date(2024, 0, 31), 1))).toBe("2024-02-01");
      expect(dayKey(addMonths(new Date(2024, 0, 15), -1))).toBe("2023-12-01");
    }),
  );

  it(
    "lays out months as whole weeks of distinct days",
    inZone(() => {
      for (const [month, weekStart, weeks, first] of [
        ["2024-09-15", "monday", 6, "2024-08-26"],
        ["2024-03-01", "monday", 5, "2024-02-26"],
        ["2026-02-01", "sunday", 4, "2026-02-01"],
        ["2021-02-01", "monday", 4, "2021-02-01"],
      ] as const) {
        const days = monthDays(parseDayKey(month)!, weekStart);
        expect(days.length).toBe(weeks * 7);
        expect(dayKey(days[0])).toBe(first);
        expect(new Set(days.map(dayKey)).size).toBe(days.length);
      }
      expect(daysFrom(new Date(2024, 8, 6, 15), 4).map(dayKey)).toEqual(["2024-09-06", "2024-09-07", "2024-09-08", "2024-09-09"]);
      expect(dayKey(startOfWeek(new Date(2024, 8, 10), "sunday"))).toBe("2024-09-08");
    }),
  );
});

describe("plain days and date texts", () => {
  it("reads a plain day as local midnight and only ISO date-times", () => {
    useZone("Europe/Stockholm");
    expect(timeOfText("2024-01-05")).toBe(new Date(2024, 0, 5).getTime());
    expect(timeOfText("2024-01-05T10:15")).toBe(new Date(2024, 0, 5, 10, 15).getTime());
    expect(timeOfText("2024-01-05T10:15:30.250Z")).toBe(Date.UTC(2024, 0, 5, 10, 15, 30, 250));
    expect(timeOfText("2024-01-05T10:15:00+02:00")).toBe(Date.UTC(2024, 0, 5, 8, 15));
    for (const bad of ["Jan 5, 2024", "2024/01/05", "2024-02-30T10:00", "2024-01-05T25:00", "5", "", undefined]) {
      expect(timeOfText(bad)).toBeNaN();
    }
  });
});

describe("items over days", () => {
  it("finds an item's last day", () => {
    useZone("Europe/Stockholm");
    const day = (text: string, hour = 0, minute = 0) => new Date(parseDayKey(text)!.setHours(hour, minute));
    expect(dayKey(lastDayOf({ start: day("2024-05-01", 10), end: day("2024-05-02") }))).toBe("2024-05-01");
    expect(dayKey(lastDayOf({ start: day("2024-05-01", 10), end: day("2024-05-02", 0, 1) }))).toBe("2024-05-02");
    expect(dayKey(lastDayOf({ start: day("2024-05-01"), end: day("2024-05-01") }))).toBe("2024-05-01");
    expect(spansDays({ start: day("2024-05-01", 10), end: day("2024-05-02", 10) })).toBe(true);
    expect(spansDays({ start: day("2024-05-01", 10), end: day("2024-05-02", 9) })).toBe(false);
    expect(minutesIntoDay(day("2024-05-01", 10, 47), day("2024-05-01"))).toBe(647);
    expect(minutesIntoDay(day("2024-04-30", 23), day("2024-05-01"))).toBe(0);
    expect(minutesIntoDay(day("2024-05-02", 1), day("2024-05-01"))).toBe(1440);
  });

  it("packs lanes: overlapping items apart, a following item in the same lane, pinned first", () => {
    const { lanes, count } = packLanes([
      { id: "a", first: 1, last: 3 },
      { id: "b", first: 3, last: 5 },
      { id: "c", first: 4, last: 4 },
      { id: "p", first: 0, last: 0, pinned: true },
    ]);
    // a and b share day 3; c starts the day after a ends; p is pinned to the top lane.
    expect(Object.fromEntries(lanes)).toEqual({ p: 0, a: 0, b: 1, c: 0 });
    expect(count).toBe(2);
  });

  it("lays overlapping items side by side by cluster", () => {
    const places = sideBySide([
      { id: "nine", start: 540, end: 600 },
      { id: "half", start: 570, end: 660 },
      { id: "ten", start: 600, end: 630 },
      { id: "alone", start: 700, end: 720 },
    ]);
    expect(Object.fromEntries(places)).toEqual({
      nine: { left: 0, width: 50 },
      half: { left: 50, width: 50 },
      ten: { left: 0, width: 50 },
      alone: { left: 0, width: 100 },
    });
  });
});
