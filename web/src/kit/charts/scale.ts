// The arithmetic of the kit's charts: ticks, colours, paths, thinning and stacking. No DOM here.

import { timeOfText } from "../calendar/dates";
import { NAMED_COLORS } from "../text/tokens";

/**
 * The time of a chart's date text (see `timeOfText`): a date and time may also have a blank in
 * place of the "T", as both engines' own parsers read it. Other forms ("Jan 6, 2025", "2025/01/07")
 * read differently from engine to engine, so they are no dates here.
 */
export function chartTime(text: unknown): number {
  if (typeof text === "string" && text.length >= 16 && text.charCodeAt(10) === 32) return timeOfText(`${text.slice(0, 10)}T${text.slice(11)}`);
  return timeOfText(text);
}

/** The lowest and highest of a list without spreading it into arguments (long lists overflow). */
export function extremes(values: readonly number[]): [number, number] {
  let low = Infinity;
  let high = -Infinity;
  for (let at = 0; at < values.length; at++) {
    const value = values[at];
    if (value < low) low = value;
    if (value > high) high = value;
  }
  return [low, high];
}

/** Charts never draw more ticks than this; a range that would need more gets its two ends. */
export const MOST_TICKS = 50;

const COLOR_NAME = /^[a-z][a-z0-9-]*$/i;

/** A colour name is used inside a CSS variable's name, so only plain names count. */
export function isColorName(name: unknown): name is string {
  return typeof name === "string" && COLOR_NAME.test(name);
}

export function chartColorOf(series: { color?: unknown } | null | undefined, index: number): string {
  if (series && isColorName(series.color)) return series.color;
  if (!(index >= 1)) return "accent";
  return NAMED_COLORS[(Math.floor(index) - 1) % NAMED_COLORS.length];
}

export const colorVariable = (name: string) => `var(--color-${name})`;

const round12 = (value: number) => Number(value.toPrecision(12));

function widened(low: number): [number, number] {
  const pad = low === 0 ? 1 : Math.abs(low) / 10;
  return [low - pad, low + pad];
}

/** The nice step for a range: a quarter of it, up to 1, 2, 2.5 or 5 times a power of ten. */
export function niceStep(range: number): number {
  const target = range / 4;
  const magnitude = 10 ** Math.floor(Math.log10(target));
  const factor = [1, 2, 2.5, 5].find((each) => each >= target / magnitude);
  return factor === undefined ? 10 * magnitude : factor * magnitude;
}

/** True when rounding left the ticks strictly rising; a huge value with a tiny range collapses them. */
function rising(ticks: number[]): boolean {
  for (let at = 1; at < ticks.length; at++) if (!(ticks[at] > ticks[at - 1])) return false;
  return true;
}

/** Ticks at a nice step that enclose low and high. */
export function chartTicks(low: number, high: number): number[] {
  if (!Number.isFinite(low) || !Number.isFinite(high)) return [];
  if (low > high) [low, high] = [high, low];
  if (low === high) {
    const single = low;
    [low, high] = widened(low);
    if (low === high || !Number.isFinite(low) || !Number.isFinite(high)) return [single];
  }
  const step = niceStep(high - low);
  if (!(step > 0) || !Number.isFinite(step)) return [low, high];
  const start = Math.floor(low / step) * step;
  const ticks: number[] = [];
  for (let k = 0; k <= MOST_TICKS; k++) {
    const tick = round12(start + k * step);
    ticks.push(tick);
    if (tick >= high) break;
  }
  if (ticks[ticks.length - 1] < high || ticks.length > MOST_TICKS || !rising(ticks)) return [low, high];
  return ticks;
}

/** Exactly `count` ticks at a nice step covering low and high, so a second axis shares the first one's lines. */
export function alignedTicks(low: number, high: number, count: number): number[] {
  if (!(count >= 2) || !Number.isFinite(low) || !Number.isFinite(high)) return chartTicks(low, high);
  count = Math.min(Math.floor(count), MOST_TICKS);
  if (low > high) [low, high] = [high, low];
  if (low === high) {
    const single = low;
    [low, high] = widened(low);
    if (low === high || !Number.isFinite(low) || !Number.isFinite(high)) return new Array<number>(count).fill(single);
  }
  const raw = (high - low) / (count - 1);
  const even = () => Array.from({ length: count }, (_, k) => low + (k * (high - low)) / (count - 1));
  if (!(raw > 0) || !Number.isFinite(raw)) return even();
  const first = 10 ** Math.floor(Math.log10(raw));
  for (let power = 0; power < 4; power++) {
    for (const factor of [1, 2, 2.5, 5]) {
      const step = round12(factor * first * 10 ** power);
      if (step < raw) continue;
      const base = Math.floor(low / step) * step;
      if (base + (count - 1) * step < high) continue;
      const ticks = Array.from({ length: count }, (_, k) => round12(base + k * step));
      return rising(ticks) ? ticks : even();
    }
  }
  return even();
}

export interface XY {
  x: number;
  y: number;
}

export type Curve = "smooth" | "straight";

const num = (value: number) => {
  const rounded = Math.round(value * 100) / 100;
  return String(Object.is(rounded, -0) ? 0 : rounded);
};

/** Tangents of the monotone cubic: the secants at the ends, limited slopes inside. */
export function monotoneTangents(points: readonly XY[]): number[] {
  const n = points.length;
  const secants: number[] = [];
  for (let at = 0; at < n - 1; at++) {
    const dx = points[at + 1].x - points[at].x;
    secants.push(dx === 0 ? 0 : (points[at + 1].y - points[at].y) / dx);
  }
  const tangents: number[] = new Array<number>(n).fill(0);
  if (n < 2) return tangents;
  tangents[0] = secants[0];
  tangents[n - 1] = secants[n - 2];
  for (let at = 1; at < n - 1; at++) {
    const d0 = secants[at - 1];
    const d1 = secants[at];
    if (d0 === 0 || d1 === 0 || Math.sign(d0) !== Math.sign(d1)) continue;
    const h0 = points[at].x - points[at - 1].x;
    const h1 = points[at + 1].x - points[at].x;
    const p = h0 + h1 === 0 ? 0 : (d0 * h1 + d1 * h0) / (h0 + h1);
    tangents[at] = Math.sign(d0) * Math.min(Math.abs(d0), Math.abs(d1), Math.abs(p) / 2) * 2;
  }
  return tangents;
}

/** The path command (without its moveto) from point `at` to the next one. */
export function segmentOf(points: readonly XY[], at: number, curve: Curve, tangents: readonly number[]): string {
  const a = points[at];
  const b = points[at + 1];
  if (curve === "straight") return `L${num(b.x)},${num(b.y)}`;
  const third = (b.x - a.x) / 3;
  return `C${num(a.x + third)},${num(a.y + tangents[at] * third)},${num(b.x - third)},${num(b.y - tangents[at + 1] * third)},${num(b.x)},${num(b.y)}`;
}

export const moveTo = (point: XY) => `M${num(point.x)},${num(point.y)}`;

const finitePoint = (point: XY | null | undefined): point is XY =>
  !!point && Number.isFinite(point.x) && Number.isFinite(point.y);

/** SVG path data through the points; empty for none. */
export function chartPath(points: readonly XY[], curve: Curve = "smooth"): string {
  const drawn = Array.isArray(points) ? points.filter(finitePoint) : [];
  if (drawn.length === 0) return "";
  const tangents = curve === "straight" ? [] : monotoneTangents(drawn);
  let path = moveTo(drawn[0]);
  for (let at = 0; at < drawn.length - 1; at++) path += segmentOf(drawn, at, curve, tangents);
  return path;
}

/** A line split into its solid and its dashed segments; a segment is dashed when either end is an estimate. */
export function estimatePaths(points: readonly (XY & { estimated?: boolean })[], curve: Curve): { solid: string; dashed: string } {
  const tangents = curve === "straight" ? [] : monotoneTangents(points);
  let solid = "";
  let dashed = "";
  for (let at = 0; at < points.length - 1; at++) {
    const segment = moveTo(points[at]) + segmentOf(points, at, curve, tangents);
    if (points[at].estimated || points[at + 1].estimated) dashed += segment;
    else solid += segment;
  }
  return { solid, dashed };
}

/** The area under a line down to `bottom`, closed. */
export function areaPath(points: readonly XY[], curve: Curve, bottom: number): string {
  if (points.length < 2) return "";
  const tangents = curve === "straight" ? [] : monotoneTangents(points);
  let path = moveTo({ x: points[0].x, y: bottom }) + `L${num(points[0].x)},${num(points[0].y)}`;
  for (let at = 0; at < points.length - 1; at++) path += segmentOf(points, at, curve, tangents);
  return `${path}L${num(points[points.length - 1].x)},${num(bottom)}Z`;
}

/** A fingerprint of a list of times, to tell a chart's data changed without keeping a copy. */
export function timesFingerprint(times: readonly number[]): number {
  let hash = 0;
  for (let at = 0; at < times.length; at++) hash = (Math.imul(hash, 31) + (times[at] | 0) + at) | 0;
  return hash;
}

/** Dates and points a chart has already read, so its frame does not read them again. */
export const knownDates = new WeakMap<readonly unknown[], DateColumns>();

/** Dates in time order: their texts and their times, one of each per date. */
export interface DateColumns {
  texts: string[];
  times: number[];
  /** `timesFingerprint` of the times, where the reader worked it out on its way. */
  fingerprint?: number;
}
export const knownPeaks = new WeakMap<object, PeakSeries>();

/** The first, last, lowest and highest of a list of finite values. */
export interface ValueSpan {
  first: number;
  last: number;
  low: number;
  high: number;
}
/** Spans of value lists a chart worked out while reading its points, so none is walked again. */
export const knownSpans = new WeakMap<readonly number[], ValueSpan>();

/** A series' points as two lists in time order, for thinning. */
export interface PeakSeries {
  times: ArrayLike<number>;
  values: ArrayLike<number>;
}

/**
 * Which dates to draw: all when they fit two pixels each, else per time bucket the last date and
 * every peak series' lowest and highest, plus both ends and the marker dates. Returns indexes in order.
 */
export function thinDates(times: readonly number[], plotWidth: number, markerTimes: readonly number[] = [], peaks: readonly PeakSeries[] = []): number[] {
  const n = times.length;
  if (n <= Math.max(2, plotWidth / 2)) return Array.from({ length: n }, (_, at) => at);
  const t0 = times[0];
  const t1 = times[n - 1];
  const buckets = Math.max(1, Math.floor(plotWidth / 2 / (1 + 2 * peaks.length)));
  const scale = t1 === t0 ? 0 : buckets / (t1 - t0);
  const bucketOf = (time: number) => Math.min(buckets - 1, Math.floor((time - t0) * scale));
  const kept = new Uint8Array(n);
  kept[0] = 1;
  kept[n - 1] = 1;
  // The times rise, so each bucket is a run of indexes: its first one is found by halving, not by
  // working out every time's bucket (a few hundred buckets against many thousand dates).
  const starts = new Int32Array(buckets + 1);
  starts[buckets] = n;
  for (let bucket = 1; bucket < buckets; bucket++) {
    let low = starts[bucket - 1];
    let high = n;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (bucketOf(times[middle]) < bucket) low = middle + 1;
      else high = middle;
    }
    starts[bucket] = low;
  }
  for (let bucket = 0; bucket < buckets; bucket++) if (starts[bucket + 1] > starts[bucket]) kept[starts[bucket + 1] - 1] = 1;
  // Extremes are found on each series' own points and kept by their time.
  const keptTimes = new Set<number>(markerTimes);
  const low = new Float64Array(buckets);
  const high = new Float64Array(buckets);
  const lowAt = new Float64Array(buckets);
  const highAt = new Float64Array(buckets);
  for (const peak of peaks) {
    if (peak.times === times) {
      // A series on exactly these dates: its points are the buckets' runs.
      const { values } = peak;
      for (let bucket = 0; bucket < buckets; bucket++) {
        let lowest = -1;
        let highest = -1;
        let lowValue = 0;
        let highValue = 0;
        for (let at = starts[bucket]; at < starts[bucket + 1]; at++) {
          const value = values[at];
          if (!Number.isFinite(value)) continue;
          if (lowest < 0) {
            lowest = highest = at;
            lowValue = highValue = value;
            continue;
          }
          if (value < lowValue) {
            lowest = at;
            lowValue = value;
          }
          if (value > highValue) {
            highest = at;
            highValue = value;
          }
        }
        if (lowest >= 0) kept[lowest] = 1;
        if (highest >= 0) kept[highest] = 1;
      }
      continue;
    }
    low.fill(Infinity);
    high.fill(-Infinity);
    for (let at = 0; at < peak.times.length; at++) {
      const time = peak.times[at];
      const value = peak.values[at];
      if (!Number.isFinite(value) || !(time >= t0 && time <= t1)) continue;
      const bucket = bucketOf(time);
      if (value < low[bucket]) {
        low[bucket] = value;
        lowAt[bucket] = time;
      }
      if (value > high[bucket]) {
        high[bucket] = value;
        highAt[bucket] = time;
      }
    }
    for (let bucket = 0; bucket < buckets; bucket++) {
      if (low[bucket] !== Infinity) keptTimes.add(lowAt[bucket]);
      if (high[bucket] !== -Infinity) keptTimes.add(highAt[bucket]);
    }
  }
  for (const time of keptTimes) {
    const at = indexOfTime(times, time);
    if (at >= 0) kept[at] = 1;
  }
  const result: number[] = [];
  for (let at = 0; at < n; at++) if (kept[at]) result.push(at);
  return result;
}

/** The index of a time in a rising list of times, or −1. */
export function indexOfTime(times: ArrayLike<number>, time: number): number {
  let low = 0;
  let high = times.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (times[middle] < time) low = middle + 1;
    else if (times[middle] > time) high = middle - 1;
    else return middle;
  }
  return -1;
}

export interface DateLabel {
  index: number;
  anchor: "start" | "middle" | "end";
}

/** Which dates get a label along the bottom: about one per 110 px, the ends anchored inward. */
export function dateLabelPlaces(count: number, plotWidth: number): DateLabel[] {
  if (count <= 0) return [];
  if (count === 1) return [{ index: 0, anchor: "middle" }];
  if (plotWidth < 110) return [{ index: count - 1, anchor: "end" }];
  const n = Math.max(2, Math.min(count, Math.floor(plotWidth / 110)));
  const indexes: number[] = [];
  for (let k = 0; k < n; k++) {
    const index = Math.round((k * (count - 1)) / (n - 1));
    if (indexes[indexes.length - 1] !== index) indexes.push(index);
  }
  return indexes.map((index, at) => ({ index, anchor: at === 0 ? "start" : at === indexes.length - 1 ? "end" : "middle" }));
}

export interface StackInput {
  /** Per series, value by time. */
  values: readonly { get(time: number): { value: number; estimated: boolean } | undefined }[];
  times: readonly number[];
  percent: boolean;
}

export interface StackedDate {
  total: number;
  /** Per series: its value (negatives as 0), whether it has a point, whether that is an estimate, its top. */
  values: number[];
  present: boolean[];
  estimated: boolean[];
  tops: number[];
}

/** Running sums per date in series order; negatives count as 0 and a share of a zero total is 0. */
export function stackDates({ values, times, percent }: StackInput): StackedDate[] {
  return times.map((time) => {
    const entries = values.map((series) => series.get(time));
    const own = entries.map((entry) => (entry && Number.isFinite(entry.value) && entry.value > 0 ? entry.value : 0));
    const total = own.reduce((sum, value) => sum + value, 0);
    let running = 0;
    const tops = own.map((value) => {
      running += percent ? (total === 0 ? 0 : value / total) : value;
      return running;
    });
    return {
      total,
      values: own,
      present: entries.map((entry) => entry !== undefined),
      estimated: entries.map((entry) => entry?.estimated === true),
      tops,
    };
  });
}
