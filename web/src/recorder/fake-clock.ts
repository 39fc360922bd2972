import type { Clock } from "./recorder";

/** A clock for tests: time moves only when told, one millisecond at a time, with a frame every `frameMs`. */
export class FakeClock implements Clock {
  time = 0;
  frameMs = 16;
  coarse = false;
  /** Whether the page runs an animation. */
  animating = false;
  private frames = new Set<(time: number) => void>();
  private timers = new Set<{ at: number; run: () => void }>();

  /** Whether a frame callback is waiting: the page would wake for the next frame. */
  get asksFrames(): boolean {
    return this.frames.size > 0;
  }

  now(): number {
    return this.time;
  }

  requestFrame(callback: (time: number) => void): () => void {
    this.frames.add(callback);
    return () => void this.frames.delete(callback);
  }

  moving(): boolean {
    return this.animating;
  }

  later(ms: number, callback: () => void): () => void {
    const timer = { at: this.time + ms, run: callback };
    this.timers.add(timer);
    return () => void this.timers.delete(timer);
  }

  /** Moves time on by `ms`, running timers when due and pending frames on frame boundaries. */
  advance(ms: number): void {
    const end = this.time + ms;
    while (this.time < end) {
      this.time += 1;
      this.due();
    }
  }

  /** Runs what is due now without moving time. */
  due(): void {
    for (const timer of [...this.timers].filter((entry) => entry.at <= this.time).sort((a, b) => a.at - b.at)) {
      this.timers.delete(timer);
      timer.run();
    }
    if (this.time % this.frameMs === 0 && this.frames.size > 0) {
      const frames = [...this.frames];
      this.frames.clear();
      for (const frame of frames) frame(this.time);
    }
  }
}
