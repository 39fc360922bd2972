/** What `provideImmediate` needs of the window. */
export interface ImmediateWindow {
  setImmediate?: unknown;
  clearImmediate?: unknown;
  addEventListener(type: "message", listener: (event: MessageEvent) => void, capture: boolean): void;
  postMessage(message: unknown, targetOrigin: string): void;
}

const PREFIX = "tovra:immediate:";

/**
 * Gives a window without setImmediate one, made of messages it posts to itself. React's scheduler
 * hands its work to the next task through setImmediate where there is one, else through a
 * MessageChannel; in WebKit every message on a channel goes through the network process (two
 * requests), so each render, a clock's turn at rest included, woke a third process.
 * Must run before the scheduler is first loaded: it chooses once.
 */
export function provideImmediate(win: ImmediateWindow): void {
  if (typeof win.setImmediate === "function") return;
  const waiting = new Map<number, () => void>();
  let last = 0;
  win.addEventListener(
    "message",
    (event) => {
      // Only the window's own posts (WebKit names the window; some test windows name no source):
      // another frame's message with the same text runs nothing.
      const own = event.source === win || event.source === null;
      if (!own || typeof event.data !== "string" || !event.data.startsWith(PREFIX)) return;
      event.stopImmediatePropagation();
      const id = Number(event.data.slice(PREFIX.length));
      const run = waiting.get(id);
      waiting.delete(id);
      run?.();
    },
    true,
  );
  win.setImmediate = (callback: (...args: unknown[]) => void, ...args: unknown[]) => {
    const id = ++last;
    waiting.set(id, () => callback(...args));
    win.postMessage(PREFIX + id, "*");
    return id;
  };
  win.clearImmediate = (id: number) => void waiting.delete(id);
}
