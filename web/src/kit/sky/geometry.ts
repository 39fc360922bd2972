// The sky scene's arithmetic: seeded randomness, phases, arcs, clouds, drops and hills, in scene units.

export type SkyPhase = "night" | "dawn" | "day" | "dusk";

export const BASE_HEIGHT = 120;
const MAX_SCALE = 3;
// A sliver of a box would make the scene thousands of units wide (and draw that many drops).
const MIN_SCALE = 0.5;
/** Boxes smaller than this in either direction leave the geometry as it was. */
export const MIN_BOX = 24;

export interface SceneGeometry {
  width: number;
  height: number;
  horizon: number;
  ground: number;
}

export function geometryOf(width: number, height: number): SceneGeometry {
  return { width, height, horizon: height - 24, ground: height - 16.8 };
}

export const FIRST_GEOMETRY = geometryOf(320, BASE_HEIGHT);

/** The geometry for a measured box of w × h pixels, or null when the box is too small to go by. */
export function geometryForBox(w: number, h: number): SceneGeometry | null {
  if (!Number.isFinite(w) || !Number.isFinite(h) || w < MIN_BOX || h < MIN_BOX) return null;
  const scale = Math.max(MIN_SCALE, Math.min(h / BASE_HEIGHT, MAX_SCALE));
  return geometryOf(Math.max(160, Math.round(w / scale)), Math.max(BASE_HEIGHT, Math.round(h / scale)));
}

/** mulberry32: numbers in [0, 1) from a 32-bit seed. */
export function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const round2 = (value: number) => Math.round(value * 100) / 100 + 0;

export function percentOf(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

export function windStrength(speed: unknown): number {
  const s = typeof speed === "number" && Number.isFinite(speed) ? Math.min(10, Math.max(0, speed)) : 0;
  return round2(0.3 + (1.2 * s) / 10);
}

/** Which way the wind pushes across the scene: −1 to the left … 1 to the right. */
export function windFactor(from: unknown): number {
  const degrees = typeof from === "number" && Number.isFinite(from) ? from : 270;
  return round2(Math.sin((degrees * Math.PI) / 180));
}

export function gustSway(wind: unknown, gusts: unknown): number {
  if (typeof gusts !== "number" || !Number.isFinite(gusts)) return 0;
  const w = typeof wind === "number" && Number.isFinite(wind) ? Math.max(0, wind) : 0;
  return round2(Math.min(10, Math.max(0, gusts - w)) * 0.6);
}

const MARGIN = 45 * 60 * 1000;

export type TimeLike = Date | number;
const msOf = (time: TimeLike | undefined): number => (time instanceof Date ? time.getTime() : typeof time === "number" ? time : NaN);

/** A time of day (local) on the day of `time`. */
export function atHour(time: TimeLike, hour: number): number {
  const day = new Date(msOf(time));
  day.setHours(hour, 0, 0, 0);
  return day.getTime();
}

export function skyPhaseAt(time: TimeLike, sunrise?: TimeLike, sunset?: TimeLike): SkyPhase {
  const now = msOf(time);
  const rise = sunrise === undefined ? atHour(time, 6) : msOf(sunrise);
  const set = sunset === undefined ? atHour(time, 18) : msOf(sunset);
  if (now < rise - MARGIN) return "night";
  if (now < rise + MARGIN) return "dawn";
  if (now < set - MARGIN) return "day";
  if (now < set + MARGIN) return "dusk";
  return "night";
}

const SUN_TOP = 38.4;
const MOON_TOP = 45.6;

export interface ArcPoint {
  x: number;
  y: number;
}

function arcPoint(p: number, top: number, horizon: number): ArcPoint {
  const along = Math.min(1, Math.max(0, p));
  return { x: 0.08 + 0.84 * p, y: 1 - ((horizon - top) / horizon) * Math.sin(Math.PI * along) };
}

/** Where the sun stands, or null below the horizon or when the day has no length (bad input, polar days). */
export function sunAt(now: number, rise: number, set: number, horizon: number): ArcPoint | null {
  if (!Number.isFinite(now) || !Number.isFinite(rise) || !Number.isFinite(set) || set <= rise) return null;
  const p = (now - rise) / (set - rise);
  return p >= -0.04 && p <= 1.04 ? arcPoint(p, SUN_TOP, horizon) : null;
}

export function moonAt(now: number, rise: number, set: number, horizon: number): ArcPoint | null {
  if (!Number.isFinite(now) || !Number.isFinite(rise) || !Number.isFinite(set) || set <= rise) return null;
  const DAY = 24 * 60 * 60 * 1000;
  const [from, to] = now < rise ? [set - DAY, rise] : [set, rise + DAY];
  if (to <= from) return null;
  const p = (now - from) / (to - from);
  return p >= 0.02 && p <= 0.98 ? arcPoint(p, MOON_TOP, horizon) : null;
}

export const STAR_PATTERN: readonly (readonly [number, number, number])[] = [
  [0.05, 0.12, 0.6],
  [0.11, 0.31, 0.35],
  [0.18, 0.2, 0.45],
  [0.21, 0.08, 0.8],
  [0.29, 0.27, 0.4],
  [0.34, 0.45, 0.35],
  [0.37, 0.14, 0.55],
  [0.46, 0.38, 0.4],
  [0.53, 0.06, 0.5],
  [0.58, 0.22, 0.35],
  [0.61, 0.33, 0.7],
  [0.69, 0.12, 0.4],
  [0.74, 0.44, 0.35],
  [0.77, 0.27, 0.5],
  [0.85, 0.1, 0.75],
  [0.9, 0.36, 0.4],
  [0.95, 0.2, 0.5],
];

export interface Star {
  x: number;
  y: number;
  r: number;
  opacity: number;
}

export function starsOf({ width, horizon }: SceneGeometry): Star[] {
  const rows = Math.ceil(horizon / 96);
  const rowHeight = (horizon - 42) / rows;
  const stars: Star[] = [];
  for (let i = 0; i < rows; i++) {
    for (const [x, y, size] of STAR_PATTERN) {
      stars.push({ x: round2(((x + 0.618034 * i) % 1) * width), y: round2((i + y / 0.45) * rowHeight), r: size, opacity: round2(0.3 + 0.7 * size) });
    }
  }
  return stars;
}

export interface Cloud {
  x: number;
  y: number;
  width: number;
  height: number;
  dark: boolean;
  opacity: number;
  crossing: number;
}

/** The clouds of a cover (percent), seeded so that the same sky always looks the same. */
export function cloudsOf(cover: number, { width, horizon }: SceneGeometry): Cloud[] {
  const c = percentOf(cover);
  if (c === 0) return [];
  const share = c / 100;
  const countOf = (k: number) => Math.max(1, Math.round((k * 12 * width * horizon) / (480 * 96)));
  const count = countOf(share);
  const high = countOf(0.7);
  const random = seeded(7919);
  const clouds: Cloud[] = [];
  for (let t = 0; t < count; t++) {
    const limit = t < high ? horizon - 48 : horizon - 38.4;
    const x = (0.17 + 0.618034 * t + 0.1 * random()) % 1;
    const y = (4.8 + random() * (limit - 4.8)) / horizon;
    const w = (0.18 + 0.24 * random() + 0.1 * share) * 320;
    const ratio = 0.32 + 0.14 * random();
    const dark = random() < 0.67 * share;
    const opacity = 0.55 + 0.4 * random();
    const crossing = 0.75 + 0.5 * random();
    clouds.push({ x, y, width: w, height: w * ratio, dark, opacity, crossing });
  }
  return clouds;
}

/** Four puffs of a cloud: centre x, centre y, radius x, radius y, in fractions of its width and height. */
export const PUFFS: readonly (readonly [number, number, number, number])[] = [
  [-0.18, -0.08, 0.23, 0.45],
  [0.05, -0.32, 0.2, 0.5],
  [0.28, 0, 0.19, 0.4],
  [0, 0.22, 0.45, 0.28],
];

export interface CloudRun {
  from: number;
  to: number;
  start: number;
  span: number;
}

/** How a drawn cloud crosses the scene with the wind, or null when it stands still. */
export function cloudRun(cloud: Cloud, u: number, sceneWidth: number): CloudRun | null {
  if (u === 0 || !Number.isFinite(u)) return null;
  const half = cloud.width / 2;
  const [from, to] = u > 0 ? [-half, sceneWidth + half] : [sceneWidth + half, -half];
  const drawn = cloud.x * sceneWidth;
  return { from: round2(from), to: round2(to), start: round2((drawn - from) / (to - from)), span: Math.round((120 * cloud.crossing * Math.abs(to - from)) / 320) };
}

export interface Depth {
  lag: number;
  size: number;
  opacity: number;
  density: number;
  seed: number;
}

export const RAIN = {
  period: 96,
  depths: [
    { lag: 1.45, size: 0.4, opacity: 0.35, density: 46, seed: 101 },
    { lag: 1, size: 0.55, opacity: 0.55, density: 27, seed: 102 },
    { lag: 0.72, size: 0.75, opacity: 0.8, density: 13, seed: 103 },
  ] as Depth[],
};
export const SNOW = {
  period: 120,
  depths: [
    { lag: 1.7, size: 0.5, opacity: 0.5, density: 31, seed: 211 },
    { lag: 1.2, size: 0.85, opacity: 0.7, density: 16, seed: 212 },
    { lag: 0.8, size: 1.35, opacity: 0.9, density: 6, seed: 213 },
  ] as Depth[],
};

export interface Drop {
  x: number;
  y: number;
  v: number;
}

export interface DepthPattern {
  drift: number;
  drops: Drop[];
  /** Offsets k of the pattern's copies, each shifted by k × (drift, period). */
  copies: number[];
}

/** One depth's pattern of drops, to be repeated downwards and looped. */
export function depthPattern(depth: Depth, period: number, lean: number, sway: number, amount: number, { width, ground }: SceneGeometry): DepthPattern {
  const drift = lean * period;
  const margin = 8 + 3 * Math.abs(drift) + sway;
  const patternWidth = width + 2 * margin;
  const count = Math.round(((depth.density * patternWidth * period) / 10000) * (0.25 + (0.75 * percentOf(amount)) / 100));
  const random = seeded(depth.seed);
  const drops: Drop[] = [];
  for (let i = 0; i < count; i++) drops.push({ x: round2(random() * patternWidth - margin), y: round2(random() * period), v: round2(random()) });
  const copies = [-1];
  for (let k = 1; (k - 1) * period < ground; k++) copies.push(k);
  return { drift: round2(drift), drops, copies };
}

export function rainLean(u: number, wind: unknown): number {
  return (u * (1 + 2 * windStrength(wind))) / 9;
}

export function snowLean(u: number, wind: unknown): number {
  return u * (0.05 + 0.7 * (windStrength(wind) - 0.3));
}

/** A range of hills as path data. */
export function hillsPath({ width, height }: SceneGeometry, base: number, rise: number, offset: number): string {
  const n = Math.max(2, Math.round(width / 180));
  const s = width / n;
  const r = round2;
  let d = `M0 ${r(height)}L0 ${r(base)}`;
  for (let e = 0; e <= n; e++) {
    d += `Q${r(e * s + offset - s / 2)} ${r(base - rise * (e % 2 === 0 ? 1 : 0.6))} ${r(e * s + offset)} ${r(base)}`;
  }
  return `${d}L${r(width)} ${r(base)}L${r(width)} ${r(height)}Z`;
}

export function hillsOf(geometry: SceneGeometry): { far: string; near: string } {
  const n = Math.max(2, Math.round(geometry.width / 180));
  const s = geometry.width / n;
  return {
    far: hillsPath(geometry, geometry.horizon - 4.8, 13.2, 0),
    near: hillsPath(geometry, geometry.horizon + 3.6, 8.4, s / 2),
  };
}

export type Intensity = "light" | "moderate" | "heavy";
export function intensityOf(amount: number): Intensity | null {
  return amount <= 0 ? null : amount <= 30 ? "light" : amount <= 70 ? "moderate" : "heavy";
}

export type CoverWord = "few" | "partly" | "mostly" | "overcast";
export function coverWordOf(cover: number): CoverWord | null {
  return cover <= 0 ? null : cover <= 30 ? "few" : cover <= 65 ? "partly" : cover < 95 ? "mostly" : "overcast";
}
