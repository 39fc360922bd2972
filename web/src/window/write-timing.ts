/** A write happens this long after the last change of a burst... */
export const WRITE_QUIET_MS = 200;
/** ...but never later than this after the first unsaved change. */
export const WRITE_LONGEST_MS = 1_000;

/**
 * Coalesces window-state writes: shared values such as sizes change on every pointer move,
 * while the 1,000 ms bound limits what a crash can lose.
 */
export class WriteTiming<T> {
  private unsaved: { value: T } | null = null;
  private firstUnsavedAt = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly write: (value: T) => Promise<void>,
    private readonly now: () => number = () => Date.now(),
  ) {}

  changed(value: T): void {
    if (!this.unsaved) this.firstUnsavedAt = this.now();
    this.unsaved = { value };
    clearTimeout(this.timer);
    const wait = Math.max(0, Math.min(WRITE_QUIET_MS, this.firstUnsavedAt + WRITE_LONGEST_MS - this.now()));
    this.timer = setTimeout(() => this.flush(), wait);
  }

  /** Writes any unsaved state at once (also when the window goes away). */
  flush(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    const pending = this.unsaved;
    if (!pending) return;
    this.unsaved = null;
    this.write(pending.value).catch(() => {
      // The state stays in the page; the next change writes it again.
      console.error("failed to save window state");
    });
  }

  dispose(): void {
    this.flush();
  }
}
