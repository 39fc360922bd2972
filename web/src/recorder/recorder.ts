import type { Took } from "../transport";

/** The recorder's sense of time: the page's performance clock, animation frames and timers. */
export interface Clock {
  now(): number;
  /** The clock ticks in whole milliseconds or more, so a quick render measures 0. */
  readonly coarse?: boolean;
  /** A coarse clock's smallest step in milliseconds (1 when not known). */
  readonly tick?: number;
  /** Calls back at the next animation frame with its time; gives a function that cancels. */
  requestFrame(callback: (time: number) => void): () => void;
  /** Whether an animation is running on the page, so its frames can be seen to stutter. */
  moving(): boolean;
  later(ms: number, callback: () => void): () => void;
}

/** The smallest step a clock takes: read it until it moves (a bounded spin); Infinity when it never moves. */
// The smallest of several steps, so a thread put aside between two reads on a busy machine does
// not pass for a coarse clock.
export function smallestStep(now: () => number): number {
  let smallest = Infinity;
  for (let step = 0; step < 16; step++) {
    const first = now();
    let next = first;
    for (let tries = 0; tries < 1_000_000 && next === first; tries++) next = now();
    if (next === first) return Infinity;
    smallest = Math.min(smallest, next - first);
  }
  return smallest;
}

/** Whether a clock steps by a millisecond or more. */
export function ticksCoarsely(now: () => number): boolean {
  return smallestStep(now) >= 0.5;
}

export function pageClock(win: Window = window): Clock {
  const step = smallestStep(() => win.performance.now());
  return {
    now: () => win.performance.now(),
    coarse: step >= 0.5,
    tick: Number.isFinite(step) && step >= 0.5 ? step : 1,
    requestFrame: (callback) => {
      const handle = win.requestAnimationFrame(callback);
      return () => win.cancelAnimationFrame(handle);
    },
    // Without a way to tell, anything may be moving: sampling then runs its second as before.
    moving: () =>
      typeof win.document.getAnimations !== "function" || win.document.getAnimations().some((animation) => animation.playState === "running"),
    later: (ms, callback) => {
      const handle = win.setTimeout(callback, ms);
      return () => win.clearTimeout(handle);
    },
  };
}

export const QUIET_MS = 100;
export const LONGEST_MS = 2_000;
export const KEPT = 10;
export const STATS_MS = 60_000;
export const SLOW_FRAME_MS = 50;
export const GAP_MS = 1_000;
export const SAMPLE_AFTER_MS = 1_000;
export const TRACE_MS = 2_000;
export const LEAST_OWN_MS = 0.05;

export interface InteractionSummary {
  did: string;
  at: number;
  totalMs: number;
  windowMs: number;
  roundTripMs: number;
  engineMs: number;
  workerMs: number;
  viewCodeMs: number;
  otherMs: number;
  calls: number;
  painted: string[];
}

export interface RenderReport {
  view: string;
  drawing: string;
  ms: number;
  startedAt: number;
  commitAt: number;
  within: string | null;
}

export interface Pace {
  frames: number;
  ms: number;
  longFrames: number;
  workMs: number;
  contexts: string[];
  refused: string[];
}

export interface WebPageStats {
  view: string;
  page: string;
  framesPerSecond: number;
  longFrames: number;
  workMsPerFrame: number;
  contexts: string[];
  refused: string[];
}

export interface Snapshot {
  slowFramesPerMinute: number;
  views: Array<{ view: string; rendersPerMinute: number; renderMsPerMinute: number; slowFramesPerMinute: number }>;
  webPages: WebPageStats[];
  lastSwitch: null | {
    to: string;
    at: number;
    traceMs: number;
    frameMs: number[];
    views: Array<{ view: string; renders: number; renderMs: number }>;
  };
  interactions: InteractionSummary[];
}

type Span = [number, number];

interface Interaction {
  did: string;
  at: number;
  pending: number;
  calls: number;
  spans: Span[];
  // Start times of calls still under way.
  running: Set<{ start: number }>;
  engineMs: number;
  workerMs: number;
  codeSpans: Span[];
  windowMs: number;
  painted: Set<string>;
  paintedAt: number | null;
  awaitingPaint: boolean;
  lastHeardAt: number;
}

interface Trace {
  to: string;
  at: number;
  frameMs: number[];
  renders: Array<{ view: string; ms: number }>;
}

export const tenth = (ms: number) => Math.round(ms * 10) / 10;

/** Length of the union of spans, each cut to [from, to]. */
export function unionLength(spans: readonly Span[], from: number, to: number): number {
  const cut = spans
    .map(([start, end]): Span => [Math.max(start, from), Math.min(end, to)])
    .filter(([start, end]) => end > start)
    .sort((a, b) => a[0] - b[0]);
  let total = 0;
  let reach = -Infinity;
  for (const [start, end] of cut) {
    if (end <= reach) continue;
    total += end - Math.max(start, reach);
    reach = end;
  }
  return total;
}

const finiteOr0 = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

const once = <T>(run: (value: T) => void) => {
  let done = false;
  return (value: T) => {
    if (done) return;
    done = true;
    run(value);
  };
};

/** Measures each interaction from the press to the paint, renders per view, slow frames, switches and web-page pace. */
export class InteractionRecorder {
  private open: Interaction | null = null;
  private checkId = 0;
  private cancelCheck: (() => void) | null = null;
  private kept: InteractionSummary[] = [];
  private renders: Array<{ at: number; view: string; ms: number }> = [];
  private slowFrames: Array<{ at: number; views: string[] }> = [];
  private paces: Array<{ at: number; view: string; page: string; pace: Pace }> = [];
  // Nested views' time per enclosing drawing, for the commit it happened in.
  private accounts = new Map<string, { commitAt: number; ms: number }>();
  private sampling = false;
  private lastFrameAt = 0;
  private lastRenderAt = -Infinity;
  private frameViews = new Set<string>();
  private cancelFrame: (() => void) | null = null;
  private trace: Trace | null = null;
  private readonly clock: Clock;

  constructor(clock: Clock) {
    this.clock = clock;
  }

  input(did: string): void {
    this.finish();
    const at = this.clock.now();
    this.open = {
      did,
      at,
      pending: 0,
      calls: 0,
      spans: [],
      running: new Set(),
      engineMs: 0,
      workerMs: 0,
      codeSpans: [],
      windowMs: 0,
      painted: new Set(),
      paintedAt: null,
      awaitingPaint: false,
      lastHeardAt: at,
    };
    this.scheduleCheck(QUIET_MS);
  }

  called(): (took: Took | null) => void {
    const it = this.open;
    if (!it) return () => undefined;
    it.calls += 1;
    it.pending += 1;
    const start = this.clock.now();
    const call = { start };
    it.running.add(call);
    return once((took: Took | null) => {
      const end = this.clock.now();
      it.pending = Math.max(0, it.pending - 1);
      it.running.delete(call);
      it.spans.push([start, end]);
      const workerMs = finiteOr0(took?.workerMs);
      it.workerMs += workerMs;
      it.engineMs += Math.max(0, finiteOr0(took?.engineMs) - workerMs);
      it.lastHeardAt = end;
    });
  }

  heard(): void {
    if (this.open && this.open.calls > 0) this.open.lastHeardAt = this.clock.now();
  }

  viewCode(): () => void {
    const it = this.open;
    const start = this.clock.now();
    return once(() => {
      if (!it) return;
      const end = this.clock.now();
      it.codeSpans.push([start, end]);
      it.lastHeardAt = end;
    }) as () => void;
  }

  rendered(report: RenderReport): void {
    const { view, drawing, commitAt, within } = report;
    const ms = finiteOr0(report.ms);
    if (within !== null) {
      const account = this.accounts.get(within);
      if (account && account.commitAt === commitAt) account.ms += ms;
      else this.accounts.set(within, { commitAt, ms });
    }
    const account = this.accounts.get(drawing);
    this.accounts.delete(drawing);
    const measured = ms - (account && account.commitAt === commitAt ? account.ms : 0);
    // A whole-millisecond clock measures quick renders as 0: every reported render counts there.
    // Frame sampling, though, follows only a render known to have taken the least own time, and a
    // render measured at one tick may have taken next to nothing; so a view that changes a text
    // once a minute leaves the window at rest.
    if (measured < LEAST_OWN_MS && !this.clock.coarse) return;
    const quick = measured - (this.clock.coarse ? (this.clock.tick ?? 1) : 0) < LEAST_OWN_MS;
    const own = Math.max(0, measured);
    const now = this.clock.now();
    this.renders.push({ at: now, view, ms: own });
    this.prune();
    if (!quick) this.lastRenderAt = now;
    this.frameViews.add(view);
    this.trace?.renders.push({ view, ms: own });
    const it = this.open;
    if (it) {
      it.windowMs += own;
      it.painted.add(view);
      if (!it.awaitingPaint) {
        it.awaitingPaint = true;
        this.clock.requestFrame(() => {
          it.awaitingPaint = false;
          it.paintedAt = this.clock.now();
        });
      }
    }
    if (!quick) this.sample(finiteOr0(report.startedAt) || now);
  }

  paced(report: { view: string; page: string; pace: Pace }): void {
    this.paces.push({ at: this.clock.now(), ...report });
    this.prune();
  }

  switched(to: string): void {
    const at = this.clock.now();
    const trace: Trace = { to, at, frameMs: [], renders: [] };
    this.trace = trace;
    this.sample(at);
  }

  snapshot(): Snapshot {
    this.prune();
    const perView = new Map<string, { renders: number; ms: number; slow: number }>();
    const entry = (view: string) => {
      let found = perView.get(view);
      if (!found) perView.set(view, (found = { renders: 0, ms: 0, slow: 0 }));
      return found;
    };
    for (const render of this.renders) {
      const found = entry(render.view);
      found.renders += 1;
      found.ms += render.ms;
    }
    for (const frame of this.slowFrames) for (const view of frame.views) entry(view).slow += 1;
    const views = [...perView.entries()]
      .map(([view, found]) => ({ view, rendersPerMinute: found.renders, renderMsPerMinute: tenth(found.ms), slowFramesPerMinute: found.slow }))
      .sort((a, b) => b.renderMsPerMinute - a.renderMsPerMinute);
    return {
      slowFramesPerMinute: this.slowFrames.length,
      views,
      webPages: this.webPages(),
      lastSwitch: this.lastSwitch(),
      interactions: this.kept.map((summary) => ({ ...summary, painted: [...summary.painted] })),
    };
  }

  /** The web pages in the views over the last minute, as the snapshot lists them. */
  webPages(): WebPageStats[] {
    this.prune();
    const sums = new Map<string, { view: string; page: string; frames: number; ms: number; longFrames: number; workMs: number; latest: Pace }>();
    for (const { view, page, pace } of this.paces) {
      const key = JSON.stringify([view, page]);
      const sum = sums.get(key) ?? { view, page, frames: 0, ms: 0, longFrames: 0, workMs: 0, latest: pace };
      sum.frames += finiteOr0(pace.frames);
      sum.ms += finiteOr0(pace.ms);
      sum.longFrames += finiteOr0(pace.longFrames);
      sum.workMs += finiteOr0(pace.workMs);
      sum.latest = pace;
      sums.set(key, sum);
    }
    return [...sums.values()].map((sum) => ({
      view: sum.view,
      page: sum.page,
      framesPerSecond: sum.ms > 0 ? Math.round((sum.frames * 1000) / sum.ms) : 0,
      longFrames: sum.longFrames,
      workMsPerFrame: sum.frames > 0 ? tenth(sum.workMs / sum.frames) : 0,
      contexts: [...sum.latest.contexts],
      refused: [...sum.latest.refused],
    }));
  }

  stop(): void {
    this.open = null;
    this.cancelCheck?.();
    this.cancelCheck = null;
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.sampling = false;
    this.trace = null;
  }

  private lastSwitch(): Snapshot["lastSwitch"] {
    const trace = this.trace;
    if (!trace) return null;
    const perView = new Map<string, { renders: number; ms: number }>();
    for (const render of trace.renders) {
      const found = perView.get(render.view) ?? { renders: 0, ms: 0 };
      found.renders += 1;
      found.ms += render.ms;
      perView.set(render.view, found);
    }
    return {
      to: trace.to,
      at: tenth(trace.at),
      traceMs: TRACE_MS,
      frameMs: [...trace.frameMs],
      views: [...perView.entries()].map(([view, found]) => ({ view, renders: found.renders, renderMs: tenth(found.ms) })).sort((a, b) => b.renderMs - a.renderMs),
    };
  }

  /** How many renders, slow frames and paces are held: those of the last minute alone. */
  held(): number {
    return this.renders.length + this.slowFrames.length + this.paces.length;
  }

  // Called as each is added too, not only when the window asks: a window nobody asks would hold
  // every render of its life. Entries come in time order, so the stale ones are a prefix, dropped
  // in place: a copy of the minute's list at each render would be garbage at each render.
  private prune(): void {
    const since = this.clock.now() - STATS_MS;
    for (const list of [this.renders, this.slowFrames, this.paces] as { at: number }[][]) {
      let stale = 0;
      while (stale < list.length && list[stale].at < since) stale++;
      if (stale > 0) list.splice(0, stale);
    }
  }

  private tracing(now: number): boolean {
    return this.trace !== null && now - this.trace.at < TRACE_MS;
  }

  private sample(from: number): void {
    if (this.sampling) return;
    this.sampling = true;
    this.lastFrameAt = from;
    const frame = (time: number) => {
      this.cancelFrame = null;
      if (!this.sampling) return;
      const interval = time - this.lastFrameAt;
      this.lastFrameAt = time;
      if (interval <= GAP_MS) {
        if (this.tracing(time)) this.trace?.frameMs.push(tenth(interval));
        if (interval > SLOW_FRAME_MS) {
          this.slowFrames.push({ at: this.clock.now(), views: [...this.frameViews] });
          this.prune();
        }
      }
      // A frame that follows no render, with nothing animating, shows nothing new: no frame after
      // it can be seen to stutter until something renders again, which samples anew. So a view
      // that renders now and then costs the frames that show its change, not a second of them.
      const still = this.frameViews.size === 0 && !this.clock.moving();
      this.frameViews.clear();
      const now = this.clock.now();
      if (this.tracing(now) || (!still && now - this.lastRenderAt <= SAMPLE_AFTER_MS)) this.cancelFrame = this.clock.requestFrame(frame);
      else this.sampling = false;
    };
    this.cancelFrame = this.clock.requestFrame(frame);
  }

  private scheduleCheck(ms: number): void {
    this.cancelCheck?.();
    const id = ++this.checkId;
    this.cancelCheck = this.clock.later(ms, () => this.check(id));
  }

  private check(id: number): void {
    if (id !== this.checkId || !this.open) return;
    const it = this.open;
    const now = this.clock.now();
    const end = it.at + LONGEST_MS;
    if (now >= end) return this.finish();
    const settled = it.pending === 0 && !it.awaitingPaint;
    const quiet = now - it.lastHeardAt;
    if (settled && quiet >= QUIET_MS) return this.finish();
    const next = settled ? QUIET_MS - quiet : QUIET_MS;
    this.scheduleCheck(Math.max(0, Math.min(next, end - now)));
  }

  private finish(): void {
    const it = this.open;
    this.open = null;
    this.checkId += 1;
    this.cancelCheck?.();
    this.cancelCheck = null;
    if (!it || it.paintedAt === null) return;
    const paint = it.paintedAt;
    const totalMs = paint - it.at;
    // A call still under way at the 2,000 ms mark was a round trip until the paint all the same.
    const spans: Span[] = [...it.spans, ...[...it.running].map((call): Span => [call.start, Infinity])];
    const roundTripMs = unionLength(spans, it.at, paint);
    const viewCodeMs = unionLength(it.codeSpans, it.at, paint);
    const workerMs = Math.min(it.workerMs, roundTripMs);
    const engineMs = Math.min(it.engineMs, roundTripMs - workerMs);
    const otherMs = Math.max(0, totalMs - it.windowMs - roundTripMs - viewCodeMs);
    this.kept.unshift({
      did: it.did,
      at: tenth(it.at),
      totalMs: tenth(totalMs),
      windowMs: tenth(it.windowMs),
      roundTripMs: tenth(roundTripMs),
      engineMs: tenth(engineMs),
      workerMs: tenth(workerMs),
      viewCodeMs: tenth(viewCodeMs),
      otherMs: tenth(otherMs),
      calls: it.calls,
      painted: [...it.painted],
    });
    if (this.kept.length > KEPT) this.kept.length = KEPT;
  }
}
