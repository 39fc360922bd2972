import type { EngineTransport } from "../transport";
import type { ViewLoader } from "./loader";

/** A settle step; one whose waiter went away (`stop` aborted) ends at once, leaving no timer. */
export type SettleStep = (stop?: AbortSignal) => Promise<void>;

/** Two animation frames or 250 ms, whichever comes first. */
export const frameSettle: SettleStep = (stop) =>
  new Promise((resolve) => {
    if (stop?.aborted) return resolve();
    const timer = setTimeout(done, 250);
    let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(done)));
    stop?.addEventListener("abort", done, { once: true });
    function done() {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      stop?.removeEventListener("abort", done);
      resolve();
    }
  });

/** Counts engine calls, first subscription answers and view loads that are still pending. */
export class LoadTracker {
  private calls = 0;
  private loads = 0;
  private changes = 0;
  private readonly waiting = new Set<() => void>();

  constructor(private readonly settle: SettleStep = frameSettle) {}

  /** Some view code is still loading. */
  get loading(): boolean {
    return this.loads > 0;
  }

  private begin(kind: "calls" | "loads") {
    this[kind] += 1;
    this.tell();
  }
  private end(kind: "calls" | "loads") {
    this[kind] -= 1;
    this.tell();
  }
  private tell() {
    this.changes += 1;
    for (const wake of [...this.waiting]) wake();
  }
  private nextChange(): Promise<void> {
    return new Promise((resolve) => {
      const wake = () => {
        this.waiting.delete(wake);
        resolve();
      };
      this.waiting.add(wake);
    });
  }

  /** Counts a promise as pending engine work until it ends. */
  waitFor<T>(promise: Promise<T>): Promise<T> {
    this.begin("calls");
    return promise.finally(() => this.end("calls"));
  }

  /** The transport with its calls and subscriptions' first answers counted. */
  transport(transport: EngineTransport): EngineTransport {
    const tracked = Object.create(transport) as EngineTransport;
    tracked.call = (method, params) => this.waitFor(transport.call(method, params));
    tracked.subscribe = (method, params, onMessage, onClose) => this.waitFor(transport.subscribe(method, params, onMessage, onClose));
    return tracked;
  }

  /** The view loader with its loads counted. */
  loader(load: ViewLoader): ViewLoader {
    return (code, key, console) => {
      this.begin("loads");
      return load(code, key, console).finally(() => this.end("loads"));
    };
  }

  /** Resolves once no engine work is pending and none started or ended during one settle step. */
  async settled(): Promise<void> {
    for (;;) {
      while (this.calls > 0) await this.nextChange();
      const before = this.changes;
      await this.settle();
      if (this.calls === 0 && this.changes === before) return;
    }
  }

  /** Waits while any view load is pending, then one more settle step (none once `stop` aborts). */
  async codeDrawn(stop?: AbortSignal): Promise<void> {
    while (this.loads > 0) await this.nextChange();
    await this.settle(stop);
  }
}
