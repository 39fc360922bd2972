import { outsideBridge, portBridge } from "./port";
import type { Bridge } from "./types";

/** How long the page waits for the shell's port before it counts as outside the shell. */
export const HANDSHAKE_WAIT_MS = 400;

/**
 * Asks the shell's bridge script for a port. Only a message from this very window that
 * carries exactly one port counts, so a frame cannot slip in a port of its own.
 */
export function handshake(win: Window = window, waitMs = HANDSHAKE_WAIT_MS): Promise<Bridge> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (bridge: Bridge) => {
      if (done) return;
      done = true;
      win.removeEventListener("message", onMessage);
      win.clearTimeout(timer);
      resolve(bridge);
    };
    const onMessage = (event: MessageEvent) => {
      if (event.source !== win) return;
      const data = event.data as { tovraBridge?: unknown; label?: unknown } | null;
      if (typeof data !== "object" || data === null || data.tovraBridge !== 1) return;
      if (event.ports.length !== 1) return;
      event.stopImmediatePropagation();
      const label = typeof data.label === "string" ? data.label : "main";
      finish(portBridge(event.ports[0], label));
    };
    win.addEventListener("message", onMessage);
    const timer = win.setTimeout(() => finish(outsideBridge()), waitMs);
    win.document.dispatchEvent(new Event("tovra-bridge-hello"));
  });
}
