import { getBridge, type Bridge } from "../bridge";
import { EngineTransport } from "../transport/engine";
import { markAppearance } from "./first-loader";
import { openStartStore, type StartStore } from "./start-store";
import { FIRST_MEMBERS, LATER_MEMBERS, type WindowState, type WindowStateStorage } from "./state";

// The page's first entry: small, so that it runs while the rest of the page is fetched and
// compiled. It starts the bridge handshake and the engine's start values; the page reads them from
// the store it is handed, so nothing is asked twice.

export interface Begun {
  bridge: Promise<Bridge>;
  transport: EngineTransport;
  /** The start values; none in preview mode, which opens no start subscriptions. */
  store: StartStore | null;
  /** The window state storage, whose first read was asked for at once; none in preview mode. */
  storage: WindowStateStorage | null;
}

/** "#preview=" and digits and nothing else selects preview mode with that number. */
export function previewNumber(hash: string): number | null {
  const match = /^#preview=(\d+)$/.exec(hash);
  return match ? Number(match[1]) : null;
}

export function beginPage(win: Window, bridge: Promise<Bridge> = getBridge()): Begun {
  void bridge.then(() => performance.mark?.("tovra:bridge"));
  const transport = new EngineTransport(bridge);
  if (previewNumber(win.location.hash) !== null) return { bridge, transport, store: null, storage: null };
  // The document takes the appearance the shell painted the window in, before the window draws.
  const storage = earlyStorage(transport, (state) => markAppearance(win.document, state?.appearance));
  return { bridge, transport, store: openStartStore(transport), storage };
}

/**
 * Window-state storage whose first read is already under way; later reads ask again. A read takes
 * what the window draws with; the members it draws without come after, as the window asks.
 */
export function earlyStorage(transport: EngineTransport, firstRead?: (state: WindowState) => void): WindowStateStorage {
  const read = () => transport.plain("window_state_read", { members: FIRST_MEMBERS }) as Promise<WindowState>;
  let first: Promise<WindowState> | null = read();
  // Kept so that a window made after the answer came draws with it at once.
  let answered: { state: WindowState } | null = null;
  // Until the window takes it, a failed read is nobody's: the window reports it when it reads.
  first.then(
    (state) => {
      if (first) answered = { state };
      firstRead?.(state);
    },
    () => undefined,
  );
  return {
    read: () => {
      const taken = first ?? read();
      first = null;
      answered = null;
      return taken;
    },
    readNow: () => {
      if (!answered) return null;
      const { state } = answered;
      first = null;
      answered = null;
      return state;
    },
    readLater: () => transport.plain("window_state_read", { members: LATER_MEMBERS }) as Promise<Pick<WindowState, "setAside">>,
    write: async (state) => void (await transport.plain("window_state_write", { state })),
  };
}
