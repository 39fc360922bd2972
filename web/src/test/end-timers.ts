// Every timer, interval and animation frame a test starts must be ended by the time it finishes:
// one left behind fires into the next test, or after the file's window is gone ("window is not
// defined" at teardown, blamed on no test). After each test the renders are unmounted and
// zero-delay work and one-shot frames get their turn; whatever still waits is cleared and the test
// fails, naming where each was started.
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy/waitFor wait for a state; on a loaded machine their 1 s default is a flaky budget.
configure({ asyncUtilTimeout: 30_000 });

interface Started {
  kind: "timeout" | "interval" | "frame";
  delay: number;
  where: string;
  clear: () => void;
}

const started = new Map<number, Started>();

/**
 * Where a timer was started: the first frame in the page's own code, and the direct caller when
 * that is a library; null for jsdom's own (its asynchronous selection events), which are no test's.
 */
function caller(): string | null {
  const place = (frame: string) =>
    frame
      .replace(/^\s*at\s+/, "")
      .replace(/^.*?\((.*)\)$/, "$1")
      .replace(/^.*\/web\//, "");
  const frames = (new Error().stack ?? "").split("\n").slice(1).filter((frame) => !frame.includes("end-timers"));
  if (frames[0]?.includes("/node_modules/jsdom/")) return null;
  const own = frames.findIndex((frame) => /\/src\//.test(frame) && !frame.includes("node_modules"));
  if (own <= 0) return place(frames[0] ?? "");
  return `${place(frames[own])} (through ${place(frames[0])})`;
}

type Callback = (...args: unknown[]) => unknown;
type Starter = (handler: Callback, ...rest: unknown[]) => unknown;
type Ender = (handle: unknown) => void;
const key = (handle: unknown) => Number(handle);

/** Wraps a starter and its ender on `target` so that pending handles are known. */
function track(target: Record<string, unknown>, start: string, end: string, kind: Started["kind"]): Starter | undefined {
  const realStart = target[start] as Starter | undefined;
  const realEnd = target[end] as Ender | undefined;
  if (typeof realStart !== "function" || typeof realEnd !== "function") return undefined;
  const wrapped = function (this: unknown, handler: unknown, ...rest: unknown[]) {
    const where = caller();
    if (where === null || typeof handler !== "function") return realStart.call(this ?? target, handler as Callback, ...rest);
    const own: { handle?: unknown } = {};
    const run = function (this: unknown, ...args: unknown[]) {
      if (kind !== "interval") started.delete(key(own.handle));
      return (handler as Callback).apply(this, args);
    };
    const handle = realStart.call(this ?? target, run, ...rest);
    own.handle = handle;
    const delay = kind === "frame" ? 0 : Number(rest[0] ?? 0) || 0;
    started.set(key(handle), { kind, delay, where, clear: () => realEnd.call(target, handle) });
    return handle;
  };
  const ended = function (this: unknown, handle: unknown) {
    if (handle !== undefined && handle !== null) started.delete(key(handle));
    return realEnd.call(this ?? target, handle);
  };
  // Keep what hangs on the originals (util.promisify's form of setTimeout).
  for (const symbol of Object.getOwnPropertySymbols(realStart)) {
    Object.defineProperty(wrapped, symbol, Object.getOwnPropertyDescriptor(realStart, symbol)!);
  }
  target[start] = wrapped;
  target[end] = ended;
  return realStart;
}

const global = globalThis as unknown as Record<string, unknown>;
const realTimeout = track(global, "setTimeout", "clearTimeout", "timeout")!;
track(global, "setInterval", "clearInterval", "interval");
const realFrame = track(global, "requestAnimationFrame", "cancelAnimationFrame", "frame");

const pending = (test: (one: Started) => boolean) => [...started.values()].some(test);

afterEach(async () => {
  cleanup();
  // A zero-delay timeout or a one-shot frame finishes the work at hand, like a promise would; a
  // loop that starts itself again is still caught below.
  if (pending((one) => one.kind === "timeout" && one.delay === 0)) await new Promise((done) => realTimeout(done, 0));
  if (realFrame && pending((one) => one.kind === "frame")) await new Promise((done) => realFrame(done));
  if (started.size === 0) return;
  const left = [...started.values()];
  started.clear();
  for (const one of left) one.clear();
  const lines = left.map((one) => `  ${one.kind === "frame" ? "animation frame" : `${one.kind} of ${one.delay} ms`} from ${one.where}`);
  throw new Error(`the test left ${left.length} timer(s) running; end them (unmount, clear, or fake timers):\n${lines.join("\n")}`);
});
