import { useEffect, useState } from "react";
import { watchEngineStatus, watchSnapshots, type EngineStatus, type EngineTransport } from "../transport";
import { APP_WORDS, setLanguage, type WordTable } from "../words";
import { NO_THEMES, type Themes } from "./theme";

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

export const START_DEFAULTS: Omit<StartValues, "loaded"> = {
  status: { state: "connecting" },
  modules: [],
  connected: true,
  session: 0,
  activity: { jobs: [], runs: [] },
  layouts: { layouts: {}, problems: {} },
  keys: { keys: {}, problem: null },
  themes: NO_THEMES,
  agents: { agent: null, models: [], experience: {}, problem: null },
  language: { language: "en", chosen: null, system: "en", copy: { app: {}, modules: {} } },
  underConstruction: [],
  built: true,
};

type Waited = "modules" | "layouts" | "themes" | "agents" | "language";

/** Opens the start subscriptions and keeps their values; each retries after 1,000 ms. */
export function useStartValues(transport: EngineTransport, retryMs = START_RETRY_MS): StartValues {
  const [values, setValues] = useState(START_DEFAULTS);
  const [answered, setAnswered] = useState<ReadonlySet<Waited>>(new Set());

  useEffect(() => {
    const set = (patch: Partial<StartValues>) => setValues((old) => ({ ...old, ...patch }));
    const seen = (name: Waited) => setAnswered((old) => (old.has(name) ? old : new Set([...old, name])));
    const both = <T,>(take: (value: T) => void, name?: Waited) => {
      const handle = (value: T) => {
        take(value);
        if (name) seen(name);
      };
      return { onSnapshot: handle, onChange: handle, retryMs };
    };
    const stops = [
      watchEngineStatus(() => transport.call("version", {}), (status) => set({ status }), retryMs),
      watchSnapshots<{ modules?: unknown[] }>(transport, "modules.subscribe", {}, {
        ...both((value) => set({ modules: Array.isArray(value?.modules) ? value.modules : [] }), "modules"),
        onOpen: () => setValues((old) => ({ ...old, connected: true, session: old.session + 1 })),
        onClose: () => set({ connected: false }),
      }),
      watchSnapshots<StartValues["activity"]>(transport, "jobs.subscribe", {}, both((activity) => set({ activity }))),
      watchSnapshots<StartValues["layouts"]>(transport, "layouts.subscribe", {}, both((layouts) => set({ layouts }), "layouts")),
      watchSnapshots<StartValues["keys"]>(transport, "keys.subscribe", {}, both((keys) => set({ keys }))),
      watchSnapshots<Themes>(transport, "themes.subscribe", {}, both((themes) => set({ themes }), "themes")),
      watchSnapshots<StartValues["agents"]>(transport, "agents.subscribe", {}, both((agents) => set({ agents }), "agents")),
      watchSnapshots<LanguageValue>(
        transport,
        "language.subscribe",
        {},
        both((language) => {
          setLanguage(typeof language?.language === "string" ? language.language : "en", APP_WORDS, language?.copy?.app);
          set({ language });
        }, "language"),
      ),
      watchSnapshots<{ underConstruction?: StartValues["underConstruction"]; built?: boolean }>(transport, "builder.subscribe", {}, {
        ...both((value) =>
          set({
            underConstruction: Array.isArray(value?.underConstruction) ? value.underConstruction : [],
            built: value?.built !== false,
          }),
        ),
        onClose: () => set({ underConstruction: [] }),
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [transport, retryMs]);

  return { ...values, loaded: answered.size === 5 };
}
