import { useCallback, useEffect, useMemo, useState } from "react";
import { useAsked } from "../kit/hooks";
import { collection, connectors, ListenerCache, stableKey, watchRows, watchSnapshots, type EngineTransport, type ShownAnswer } from "../transport";
import type { Row } from "../transport/rows";
import { useApp, useEngine, useModule } from "./contexts";
import { settingValue, type Setting } from "./settings";

/** A subscription's latest value; undefined until the first answer. */
function useWatched<T>(transport: EngineTransport | null, method: string, params: unknown, initial: T): T {
  const [value, setValue] = useState<T>(initial);
  const key = stableKey([method, params]);
  useEffect(() => {
    if (!transport) return;
    setValue(initial);
    const take = (next: T) => setValue(next);
    return watchSnapshots<T>(transport, method, params, { onSnapshot: take, onChange: take });
    // The key stands for the method and params.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transport, key]);
  return value;
}

type RowsState = { rows: Row[] | undefined; error: unknown };
const rowCaches = new WeakMap<EngineTransport, ListenerCache<{ module: string; collection: string; query: unknown }, RowsState>>();

function rowCache(transport: EngineTransport) {
  let cache = rowCaches.get(transport);
  if (!cache) {
    cache = new ListenerCache(
      (request) => stableKey([request.module, request.collection, request.query]),
      (request, set) => {
        let shown: RowsState = { rows: undefined, error: undefined };
        const stop = watchRows(transport, request, {
          onSnapshot: (rows) => set((shown = { rows, error: undefined })),
          onChange: (rows) => set((shown = { rows, error: undefined })),
          onError: (error) => set((shown = { rows: shown.rows, error })),
        });
        return { shown, stop };
      },
    );
    rowCaches.set(transport, cache);
  }
  return cache;
}

function address(own: string, name: string): { module: string; collection: string } {
  const slash = name.indexOf("/");
  return slash < 0 ? { module: own, collection: name } : { module: name.slice(0, slash), collection: name.slice(slash + 1) };
}

/** The rows of a collection for a query, shared between views asking the same; failures go to the error boundary. */
export function useRows(name: string, query: unknown = {}): Row[] | undefined {
  const transport = useEngine();
  const own = useModule();
  const request = useMemo(() => ({ ...address(own, name), query }), [own, name, stableKey(query)]); // eslint-disable-line react-hooks/exhaustive-deps
  const [state, setState] = useState<RowsState>({ rows: undefined, error: undefined });
  useEffect(() => rowCache(transport).listen(request, setState), [transport, request]);
  if (state.error !== undefined) throw state.error;
  return state.rows;
}

export function useCollection(name: string) {
  const transport = useEngine();
  const own = useModule();
  return useMemo(() => {
    const where = address(own, name);
    return collection(transport, where.module, where.collection);
  }, [transport, own, name]);
}

function answerRequest(own: string, action: string, args: unknown) {
  const where = address(own, action);
  return { module: where.module, action: where.collection, args };
}

const NO_ANSWER = { answer: undefined, loading: false, error: undefined, refresh: () => undefined };

/** One watched answer; null arguments watch nothing. */
export function useAnswer(action: string, args: unknown) {
  return useAnswers(action, [args])[0];
}

export function useAnswers(action: string, argsList: readonly unknown[]) {
  const app = useApp();
  const own = useModule();
  const key = stableKey([own, action, argsList]);
  const requests = useMemo(() => argsList.map((args) => (args === null ? null : answerRequest(own, action, args))), [key]); // eslint-disable-line react-hooks/exhaustive-deps
  const [shown, setShown] = useState<Array<ShownAnswer | null>>(() => requests.map((request) => (request ? app.answers.shown(request) : null)));
  useEffect(() => {
    setShown(requests.map((request) => (request ? app.answers.shown(request) : null)));
    const stops = requests.map((request, index) =>
      request ? app.answers.listen(request, (value) => setShown((old) => old.map((entry, at) => (at === index ? value : entry)))) : () => undefined,
    );
    return () => stops.forEach((stop) => stop());
  }, [app, requests]);
  return requests.map((request, index) => {
    if (!request) return NO_ANSWER;
    const value = shown[index] ?? app.answers.shown(request);
    return { ...value, refresh: () => app.answers.askAgain(request) };
  });
}

export function useAction(action: string) {
  const app = useApp();
  const own = useModule();
  return useCallback((args?: unknown) => {
    const where = address(own, action);
    return app.runAction(where.module, where.collection, args);
  }, [app, own, action]);
}

export function useFiles() {
  const transport = useEngine();
  return useMemo(() => ({ open: (file: unknown) => transport.call("files.open", { file }), save: (file: unknown) => transport.call("files.save", { file }) }), [transport]);
}

export function useOpenLink() {
  const transport = useEngine();
  return useCallback((url: string) => transport.call("links.open", { url }), [transport]);
}

export function useFolder(connector: string, options: Record<string, unknown> = {}) {
  const transport = useEngine();
  const module = useModule();
  const asked = useAsked([module, connector, stableKey(options)], () => transport.call("connectors.folder", { module, connector, ...options }) as Promise<{ entries?: unknown[] }>, { what: "a folder" });
  if (asked.error !== undefined) throw asked.error;
  return asked.answer?.entries;
}

export function useConnectors() {
  const transport = useEngine();
  const module = useModule();
  return useMemo(() => connectors(transport, module), [transport, module]);
}

export function useConnectorProblems(transport: EngineTransport) {
  const value = useWatched<{ connectors?: Array<Record<string, unknown>> } | null>(transport, "connectors.subscribe", {}, null);
  return (value?.connectors ?? [])
    .filter((entry) => (entry.status === "needs_auth" || entry.status === "needs_permission") && entry.error != null)
    .map((entry) => ({ connector: entry.name ?? entry.connector, title: entry.title, message: entry.error }));
}

export function useConnectorRequests() {
  const transport = useEngine();
  const value = useWatched<{ requests?: unknown[] } | null>(transport, "connectorRequests.subscribe", {}, null);
  return {
    requests: value?.requests ?? [],
    answer: (id: unknown, values: unknown) => transport.call("connectorRequests.answer", { id, values }),
    cancel: (id: unknown) => transport.call("connectorRequests.cancel", { id }),
  };
}

export function useStorePutBack(transport: EngineTransport) {
  const value = useWatched<{ putBack?: unknown } | null>(transport, "storeCopies.subscribe", {}, null);
  return value?.putBack ?? null;
}

export function useWebPages() {
  const transport = useEngine();
  const module = useModule();
  const value = useWatched<{ webPages?: Array<{ module?: string }> } | null>(transport, "webPages.subscribe", {}, null);
  return value?.webPages?.find((entry) => entry.module === module) ?? null;
}

/** Holds the engine's work hold open while busy. */
export function useBusy(busy: boolean, what: string): void {
  const transport = useEngine();
  useEffect(() => {
    if (!busy) return;
    let closed = false;
    let close: (() => void) | undefined;
    transport.subscribe("work.hold", { what }, () => undefined, () => undefined).then(
      (subscription) => (closed ? subscription.close() : (close = () => subscription.close())),
      () => undefined,
    );
    return () => {
      closed = true;
      close?.();
    };
  }, [busy, what, transport]);
}

export function useHistory() {
  const transport = useEngine();
  const [limit, setLimit] = useState(50);
  const value = useWatched<{ saves?: unknown[]; more?: boolean } | null>(transport, "history.subscribe", { limit }, null);
  return {
    saves: value?.saves ?? [],
    more: value?.more ?? false,
    loading: value === null,
    showMore: () => setLimit((now) => now + 50),
    goBack: (id: unknown) => transport.call("history.goBack", { id }),
  };
}

const UPDATE_STATE = { version: "", released: [], pending: [], behind: [], cloneChanges: [], askToCheckRecipes: false, ready: null };

export function useUpdates() {
  const transport = useEngine();
  const value = useWatched<typeof UPDATE_STATE | null>(transport, "updates.subscribe", {}, null);
  return {
    ...(value ?? UPDATE_STATE),
    loading: value === null,
    dealtWith: () => transport.call("updates.dealtWith", {}),
    restart: (args?: unknown) => transport.call("updates.restart", args),
    cancelRestart: () => transport.call("updates.cancelRestart", {}),
    checkRecipes: (on: boolean) => transport.call("checkRecipes.set", { on }),
  };
}

export function useFeedback() {
  const transport = useEngine();
  const value = useWatched<{ sending: string; reports: unknown[] } | null>(transport, "feedback.subscribe", {}, null);
  return {
    ...(value ?? { sending: "ask", reports: [] }),
    decide: (id: unknown, send: boolean) => transport.call("feedback.decide", { id, send }),
    setSending: (sending: string) => transport.call("feedback.setSending", { sending }),
  };
}

export function useFeedbackShot(id: unknown) {
  const transport = useEngine();
  const asked = useAsked(id === null || id === undefined ? null : [id], async () => {
    const answer = (await transport.call("feedback.shot", { id })) as { base64?: string } | null;
    return answer?.base64 ? { base64: answer.base64, media_type: "image/png" } : null;
  }, { what: "the feedback picture" });
  return asked.answer ?? null;
}

export function useAttachedPicture(turn: unknown, name: string) {
  const transport = useEngine();
  return useAsked([turn, name], () => transport.call("builder.attachedPicture", { turn, name }), { what: "an attached picture" });
}

export function useModuleSettings(module?: string) {
  const transport = useEngine();
  const own = useModule();
  const id = module ?? own;
  const value = useWatched<{ settings?: Record<string, Setting>; values?: Record<string, unknown> } | null>(transport, "settings.subscribe", { module: id }, null);
  const settings = Object.entries(value?.settings ?? {}).map(([name, setting]) => ({ name, setting, value: settingValue(setting, value?.values?.[name]) }));
  const set = useCallback((name: string, next: unknown) => transport.call("settings.set", { module: id, name, value: next }), [transport, id]);
  return { settings, set };
}

export function useSetting(name: string): [unknown, (value: unknown) => Promise<unknown>] {
  const slash = name.indexOf("/");
  const own = useModule();
  const module = slash < 0 ? own : name.slice(0, slash);
  const short = slash < 0 ? name : name.slice(slash + 1);
  const { settings, set } = useModuleSettings(module);
  const found = settings.find((entry) => entry.name === short);
  return [found ? found.value : null, (value: unknown) => set(short, value)];
}

/** An object address for a held picture, revoked when it changes or the view goes. */
export function usePicture(file: { base64: string; media_type: string } | null | undefined): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const base64 = file?.base64;
  const type = file?.media_type;
  useEffect(() => {
    if (!base64 || !type) {
      setUrl(null);
      return;
    }
    const bytes = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
    const made = URL.createObjectURL(new Blob([bytes], { type }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [base64, type]);
  return url;
}
