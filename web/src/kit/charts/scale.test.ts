import { describe, expect, it } from "vitest";
import { alignedTicks, chartColorOf, chartPath, chartTicks, dateLabelPlaces, estimatePaths, stackDates, thinDates } from "./scale";

describe("chartTicks", () => {
  it.each([
    [5, 5, [4.5, 4.75, 5, 5.25, 5.5]],
    [0, 0, [-1, -0.5, 0, 0.5, 1]],
    [3, 97, [0, 25, 50, 75, 100]],
    [0.1, 0.3, [0.1, 0.15, 0.2, 0.25, 0.3]],
    [-7, -3, [-7, -6, -5, -4, -3]],
    [97, 3, [0, 25, 50, 75, 100]],
    // Rounding to 12 digits makes every step the same number: the two ends stand in.
    [1.7e12, 1.7e12 + 1, [1.7e12, 1.7e12 + 1]],
    [Number.NaN, 4, []],
    [0, Number.POSITIVE_INFINITY, []],
  ])("of %s and %s is %j", (low, high, ticks) => {
    expect(chartTicks(low, high)).toEqual(ticks);
  });

  it("never gives more than 50 ticks or a NaN, whatever the range", () => {
    for (const [low, high] of [[-1e308, 1e308], [1e-320, 2e-320], [5e15, 5e15 + 3], [Number.MAX_VALUE, Number.MAX_VALUE]]) {
      const ticks = chartTicks(low, high);
      expect(ticks.length).toBeLessThanOrEqual(50);
      expect(ticks.every(Number.isFinite)).toBe(true);
    }
  });
});

describe("alignedTicks", () => {
  it.each([
    [0, 1000, 5, [0, 250, 500, 750, 1000]],
    [3, 7, 3, [2.5, 5, 7.5]],
    [0.9, 1.1, 2, [0, 2]],
    [0, 0, 3, [-1, 0, 1]],
    [3, 97, 1, [0, 25, 50, 75, 100]],
  ])("of %s, %s and %s is %j", (low, high, count, ticks) => {
    expect(alignedTicks(low, high, count)).toEqual(ticks);
  });

  it("gives exactly the count asked, covering the range, even where rounding collapses", () => {
    for (const [low, high, count] of [[1.7e12, 1.7e12 + 1, 5], [-3.3, 81.7, 6], [12, 13, 7]]) {
      const ticks = alignedTicks(low, high, count);
      expect(ticks).toHaveLength(count);
      expect(ticks[0]).toBeLessThanOrEqual(low);
      expect(ticks[count - 1]).toBeGreaterThanOrEqual(high);
    }
  });
});

describe("chartColorOf", () => {
  it("colours by place in the whole list and keeps a series' own colour", () => {
    expect([0, 1, 2, 10, 11].map((at) => chartColorOf({}, at))).toEqual(["accent", "red", "orange", "grey", "red"]);
    expect(chartColorOf({ color: "teal" }, 3)).toBe("teal");
    expect(chartColorOf({ color: "red); background: url(x" }, 1)).toBe("red");
  });
});

describe("paths", () => {
  it("draws the monotone cubic with the secants as end tangents", () => {
    expect(chartPath([{ x: 0, y: 0 }, { x: 3, y: 3 }, { x: 6, y: 0 }])).toBe("M0,0C1,1,2,3,3,3C4,3,5,1,6,0");
    expect(chartPath([{ x: 0, y: 0 }, { x: 3, y: 3 }, { x: 6, y: 9 }])).toBe("M0,0C1,1,2,1.5,3,3C4,4.5,5,7,6,9");
    expect(chartPath([{ x: 0, y: 10 }, { x: 5, y: 0 }], "straight")).toBe("M0,10L5,0");
    expect(chartPath([])).toBe("");
    expect(chartPath([{ x: Number.NaN, y: 1 }, { x: 2, y: 2 }])).toBe("M2,2");
  });

  it("splits estimated segments into their own dashed path", () => {
    const points = [0, 1, 2, 3].map((x) => ({ x, y: x, estimated: x === 2 }));
    const { solid, dashed } = estimatePaths(points, "straight");
    expect(solid).toBe("M0,0L1,1");
    expect(dashed).toBe("M1,1L2,2M2,2L3,3");
  });
});

describe("thinDates", () => {
  const times = Array.from({ length: 1000 }, (_, at) => at);

  it("keeps everything that fits two pixels a date", () => {
    expect(thinDates(times.slice(0, 200), 400)).toHaveLength(200);
  });

  it("keeps both ends, the marker dates and every peak series' extremes", () => {
    const values = times.map((time) => Math.sin(time) + (time === 503 ? 50 : 0) - (time === 777 ? 50 : 0));
    const kept = thinDates(times, 100, [321], [{ times, values }]);
    expect(kept.length).toBeLessThan(200);
    for (const at of [0, 999, 321, 503, 777]) expect(kept).toContain(at);
    expect([...kept].sort((a, b) => a - b)).toEqual(kept);
  });

  // Irregular times (gaps, bunches), ties, values that are no number, and a few widths: a series on
  // the chart's own dates is read bucket by bucket, one on other dates point by point; both must
  // keep the same dates, and every bucket keeps its last date.
  it.each([
    { count: 5000, width: 300, seed: 1 },
    { count: 777, width: 123, seed: 2 },
    { count: 4000, width: 900, seed: 3 },
    { count: 60, width: 40, seed: 4 },
  ])("keeps the same dates however a series is given ($count dates over $width px)", ({ count, width, seed }) => {
    let state = seed;
    const next = () => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) / 2 ** 32;
    const spaced: number[] = [];
    for (let time = 1_700_000_000_000; spaced.length < count; time += next() < 0.1 ? 3_600_000 * 50 : 1 + Math.floor(next() * 3_600_000)) spaced.push(time);
    const values = spaced.map((_, at) => (at % 97 === 5 ? Number.NaN : Math.round(next() * 20)));
    const markers = [spaced[Math.floor(count / 3)]];
    const own = thinDates(spaced, width, markers, [{ times: spaced, values }]);
    expect(own).toEqual(thinDates(spaced, width, markers, [{ times: [...spaced], values }]));
    const buckets = Math.floor(width / 2 / 3);
    const bucketOf = (time: number) => Math.min(buckets - 1, Math.floor(((time - spaced[0]) * buckets) / (spaced[count - 1] - spaced[0])));
    const lastOfBucket = spaced.map((time, at) => at === count - 1 || bucketOf(spaced[at + 1]) !== bucketOf(time));
    lastOfBucket.forEach((last, at) => last && expect(own).toContain(at));
  });
});

describe("dateLabelPlaces", () => {
  it.each([
    [1, 500, [{ index: 0, anchor: "middle" }]],
    [30, 100, [{ index: 29, anchor: "end" }]],
    [30, 330, [{ index: 0, anchor: "start" }, { index: 15, anchor: "middle" }, { index: 29, anchor: "end" }]],
    [2, 900, [{ index: 0, anchor: "start" }, { index: 1, anchor: "end" }]],
  ])("of %s dates over %s px", (count, width, places) => {
    expect(dateLabelPlaces(count, width)).toEqual(places);
  });
});

describe("stackDates", () => {
  it("counts negatives as 0 and shares of a zero total as 0", () => {
    const series = (entries: [number, number][]) => new Map(entries.map(([time, value]) => [time, { value, estimated: false }]));
    const stacked = stackDates({ values: [series([[1, 2], [2, 0]]), series([[1, -5], [2, 0]]), series([[1, 6]])], times: [1, 2], percent: true });
    expect(stacked[0].tops).toEqual([0.25, 0.25, 1]);
    expect(stacked[1].tops).toEqual([0, 0, 0]);
    expect(stacked[1].present).toEqual([true, true, false]);
  });
});
