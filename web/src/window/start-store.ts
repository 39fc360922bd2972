import { watchEngineStatus, type EngineStatus, type EngineTransport } from "../transport/engine";
import { watchSnapshots } from "../transport/retry";
import type { WordTable } from "../words/words";
import type { Themes } from "./theme";

// The start values live outside React, so that the page's first entry can open the start
// subscriptions while the rest of the page is still being fetched and compiled. This module is in
// the first entry: it imports nothing heavy (no React, no kit, no word tables).

export const START_RETRY_MS = 1_000;

export interface LanguageValue {
  language: string;
  chosen: string | null;
  system: string;
  copy: { app: WordTable; modules: Record<string, WordTable> };
}

export interface StartValues {
  status: EngineStatus;
  modules: unknown[];
  connected: boolean;
  session: number;
  activity: { jobs: unknown[]; runs: unknown[] };
  layouts: { layouts: Record<string, unknown>; problems: Record<string, string> };
  keys: { keys: Record<string, unknown>; problem: unknown };
  themes: Themes;
  agents: { agent: unknown; models: unknown[]; experience: Record<string, unknown>; problem: unknown };
  language: LanguageValue;
  underConstruction: Array<{ kind?: string; name?: string }>;
  built: boolean;
  loaded: boolean;
}

export const START_DEFAULTS: StartValues = {
  status: { state: "connecting" },
  modules: [],
  connected: true,
  session: 0,
  activity: { jobs: [], runs: [] },
  layouts: { layouts: {}, problems: {} },
  keys: { keys: {}, problem: null },
  themes: { themes: {}, problems: {}, choice: { light: "light", dark: "dark" }, choiceProblem: null },
  agents: { agent: null, models: [], experience: {}, problem: null },
  language: { language: "en", chosen: null, system: "en", copy: { app: {}, modules: {} } },
  underConstruction: [],
  built: true,
  loaded: false,
};

/** The subscriptions whose first answer the window waits for. */
const WAITED = ["modules", "layouts", "themes", "agents", "language"] as const;
type Waited = (typeof WAITED)[number];
/** Whether a change shows on the loader: the engine out of reach (and why), or the language. */
const loaderShows = (old: StartValues, now: StartValues) =>
  old.language !== now.language || (old.status !== now.status && (old.status.state === "unavailable" || now.status.state === "unavailable"));

export interface StartStore {
  /** The current values; a new object after every change, the same one in between. */
  values(): StartValues;
  /** Calls `listener` after every change; gives the function that stops it. */
  listen(listener: () => void): () => void;
  /** Keeps the subscriptions open; they close once the last holder lets go (a microtask later). */
  hold(): () => void;
  readonly stopped: boolean;
}

/**
 * Opens "version" and the start subscriptions (params {}, each retrying after `retryMs`) and keeps
 * their values. They close when the last holder lets go, or at once with `stop` if nobody ever held.
 */
export function openStartStore(transport: EngineTransport, retryMs = START_RETRY_MS): StartStore & { stop(): void } {
  let values: StartValues = START_DEFAULTS;
  const answered = new Set<Waited>();
  const listeners = new Set<() => void>();
  let holders = 0;
  let stopped = false;

  const set = (patch: Partial<StartValues> | ((old: StartValues) => Partial<StartValues>)) => {
    if (stopped) return;
    const change = typeof patch === "function" ? patch(values) : patch;
    const old = values;
    values = { ...values, ...change, loaded: answered.size === WAITED.length };
    if (values.loaded && !old.loaded) performance.mark?.("tovra:start-values");
    // Until every waited answer is in, the window shows the loader: only what it shows is told
    // at once, the rest together with the last answer.
    if (!values.loaded && !loaderShows(old, values)) return;
    for (const listener of [...listeners]) listener();
  };
  const both = <T>(take: (value: T) => Partial<StartValues>, name?: Waited) => {
    const handle = (value: T) => {
      if (name) answered.add(name);
      set(take(value));
    };
    return { onSnapshot: handle, onChange: handle, retryMs };
  };
  const stops = [
    watchEngineStatus(() => transport.call("version", {}), (status) => set({ status }), retryMs),
    watchSnapshots<{ modules?: unknown[] }>(transport, "modules.subscribe", {}, {
      ...both((value) => ({ modules: Array.isArray(value?.modules) ? value.modules : [] }), "modules"),
      onOpen: () => set((old) => ({ connected: true, session: old.session + 1 })),
      onClose: () => set({ connected: false }),
    }),
    watchSnapshots<StartValues["activity"]>(transport, "jobs.subscribe", {}, both((activity) => ({ activity }))),
    watchSnapshots<StartValues["layouts"]>(transport, "layouts.subscribe", {}, both((layouts) => ({ layouts }), "layouts")),
    watchSnapshots<StartValues["keys"]>(transport, "keys.subscribe", {}, both((keys) => ({ keys }))),
    watchSnapshots<Themes>(transport, "themes.subscribe", {}, both((themes) => ({ themes }), "themes")),
    watchSnapshots<StartValues["agents"]>(transport, "agents.subscribe", {}, both((agents) => ({ agents }), "agents")),
    watchSnapshots<LanguageValue>(transport, "language.subscribe", {}, both((language) => ({ language }), "language")),
    watchSnapshots<{ underConstruction?: StartValues["underConstruction"]; built?: boolean }>(transport, "builder.subscribe", {}, {
      ...both((value) => ({
        underConstruction: Array.isArray(value?.underConstruction) ? value.underConstruction : [],
        built: value?.built !== false,
      })),
      onClose: () => set({ underConstruction: [] }),
    }),
  ];

  const stop = () => {
    if (stopped) return;
    stopped = true;
    listeners.clear();
    for (const close of stops) close();
  };
  return {
    values: () => values,
    listen(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    hold() {
      holders += 1;
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        holders -= 1;
        // A component that is taken down and put up again at once (strict mode) keeps them open.
        queueMicrotask(() => {
          if (holders === 0) stop();
        });
      };
    },
    get stopped() {
      return stopped;
    },
    stop,
  };
}
