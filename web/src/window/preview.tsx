import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { APP_COMMANDS, ModuleCommands } from "../commands";
import { loadHostModules, SlotContext, SlotFault, type ModuleState, type SlotValue, type ViewLoader } from "../host";
import { DrawingWaitContext } from "../host/drawing-wait";
import { LoadTracker } from "../host/load-tracker";
import { DialogLayer, DialogScope, useDialogLayer } from "../kit/overlays/dialog-layer";
import { useToastHost } from "../kit/overlays/toast";
import { appModules, isTroubled, offeredParts, providerAmong } from "../layout/app-data";
import { treeNodes, isViewLink, type Layout as ShownLayout, type ViewLink } from "../layout-format/format";
import { checkLink, type ViewsOf } from "../layout/links";
import { moduleWords } from "../layout/module-words";
import { AppContext, type AppValue } from "../sdk/contexts";
import { AnswerCache, errorMessage, watchEngineStatus, watchSnapshots, type EngineStatus, type EngineTransport } from "../transport";
import { APP_WORDS, localText, setLanguage, useWords, type LocalText } from "../words";
import { useSystemAppearance, useThemeSheet } from "./appearance";
import { chooseLayout } from "./main-window";
import { browserSight, clickAt, findAtPoint, findByLabel, isPoint, readPreviewRequest, restAt, type PreviewRequest } from "./preview-rules";
import { startPreviewRecording } from "./preview-recording";
import { runPreview, sleep, type RunWorld } from "./preview-run";
import { hostedView } from "./hosted-view";
import { SharedStore } from "./shared-store";
import { START_RETRY_MS, type LanguageValue } from "./start-values";
import { resolveTheme, type Themes } from "./theme";
import { FALLBACK_STATE, textSizeOf, type WindowState, type WindowStateStorage } from "./state";

export type ActionRunner = (transport: EngineTransport, module: string, action: string, args?: unknown) => Promise<unknown>;

export interface PreviewProps {
  number: number;
  transport: EngineTransport;
  load: ViewLoader;
  runAction: ActionRunner;
  storage: WindowStateStorage;
  retryMs?: number;
}

/** What a preview gathers before it draws; each is missing until its first answer. */
export interface PreviewValues {
  request?: PreviewRequest;
  failed?: string;
  modules?: ModuleState[];
  themes?: Themes;
  layouts?: { layouts: Record<string, unknown>; problems: Record<string, string> };
  language?: LanguageValue;
  state?: WindowState;
  status: EngineStatus;
  activity: { jobs: unknown[]; runs: unknown[] };
}

// The page has one transport; the request and the window state are asked for once per page, even
// when the preview mounts twice.
const askedOnce = new WeakMap<EngineTransport, { request: Promise<unknown>; state: Promise<WindowState> }>();

function askOnce(number: number, transport: EngineTransport, storage: WindowStateStorage) {
  let asked = askedOnce.get(transport);
  if (!asked) {
    asked = {
      request: transport.call("shell.preview", { preview: number }),
      state: storage.read().catch((error: unknown) => {
        console.error("failed to read window state", error);
        return FALLBACK_STATE;
      }),
    };
    askedOnce.set(transport, asked);
  }
  return asked;
}

/** The request, the start values and the window state a preview needs; it never writes anything. */
export function usePreviewValues(number: number, transport: EngineTransport, storage: WindowStateStorage, retryMs = START_RETRY_MS): PreviewValues {
  const [values, setValues] = useState<PreviewValues>({ status: { state: "connecting" }, activity: { jobs: [], runs: [] } });
  useEffect(() => {
    let gone = false;
    const set = (patch: Partial<PreviewValues>) => !gone && setValues((old) => ({ ...old, ...patch }));
    const { request, state } = askOnce(number, transport, storage);
    request.then(
      (value) => {
        try {
          set({ request: readPreviewRequest(value) });
        } catch (error) {
          set({ failed: errorMessage(error) });
        }
      },
      (error: unknown) => set({ failed: errorMessage(error) }),
    );
    void state.then((read) => set({ state: read }));
    const both = <T,>(take: (value: T) => void) => ({ onSnapshot: take, onChange: take, retryMs });
    const stops = [
      watchEngineStatus(() => transport.call("version", {}), (status) => set({ status }), retryMs),
      watchSnapshots<{ modules?: unknown }>(transport, "modules.subscribe", {}, both((value) => set({ modules: (Array.isArray(value?.modules) ? value.modules : []) as ModuleState[] }))),
      watchSnapshots<Themes>(transport, "themes.subscribe", {}, both((themes) => set({ themes }))),
      watchSnapshots<PreviewValues["layouts"]>(transport, "layouts.subscribe", {}, both((layouts) => set({ layouts }))),
      watchSnapshots<LanguageValue>(
        transport,
        "language.subscribe",
        {},
        both((language) => {
          setLanguage(typeof language?.language === "string" ? language.language : "en", APP_WORDS, language?.copy?.app);
          set({ language });
        }),
      ),
      watchSnapshots<PreviewValues["activity"]>(transport, "jobs.subscribe", {}, both((activity) => set({ activity }))),
    ];
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [number, transport, storage, retryMs]);
  return values;
}

/** Every value is in and the engine has answered (or is known to be away). */
export function gathered(values: PreviewValues): boolean {
  return (
    values.request !== undefined &&
    values.modules !== undefined &&
    values.themes !== undefined &&
    values.layouts !== undefined &&
    values.language !== undefined &&
    values.state !== undefined &&
    values.status.state !== "connecting"
  );
}

type Say = ReturnType<typeof useWords>;

function viewsOfModules(modules: readonly ModuleState[]): ViewsOf {
  const byId = new Map(modules.map((module) => [module.id, module]));
  return (id) => {
    const module = byId.get(id);
    if (!module) return "missing";
    if (module.off || !module.build || (module.issues ?? []).length > 0) return "unknown";
    const views: Record<string, { props?: Record<string, never> }> = {};
    for (const [view, build] of Object.entries(module.build.views ?? {})) views[view] = { props: build.props as Record<string, never> };
    return views;
  };
}

/** Why the request's view cannot be shown, or nothing. */
export function previewProblem(request: PreviewRequest, modules: readonly ModuleState[], layouts: Record<string, unknown>, say: Say): string | undefined {
  const module = modules.find((entry) => entry.id === request.module);
  if (module?.off) return say("problem.moduleOff", { module: request.module });
  if (module && module.build === null && (module.issues ?? []).length === 0) return say("problem.moduleLoading", { module: request.module });
  const link: ViewLink = { module: request.module, view: request.view, ...(request.props ? { props: request.props } : {}) };
  return checkLink(link, say, viewsOfModules(modules), layouts as Record<string, ShownLayout>);
}

/** Waits, at most `limitMs`, for the page's running animations that have an end. */
function animationsEnd(doc: Document, limitMs: number): Promise<void> {
  if (typeof doc.getAnimations !== "function") return Promise.resolve();
  const ending = doc.getAnimations().filter((animation) => {
    if (animation.playState !== "running") return false;
    const end = animation.effect?.getComputedTiming().endTime;
    return typeof end === "number" && Number.isFinite(end);
  });
  if (ending.length === 0) return Promise.resolve();
  const finished = Promise.all(ending.map((animation) => animation.finished.catch(() => undefined)));
  return Promise.race([finished.then(() => undefined), sleep(limitMs)]);
}

/** A preview window: the engine's one view drawn alone, clicked and timed as asked, then reported. */
export function PreviewWindow({ number, transport, load, runAction, storage, retryMs }: PreviewProps) {
  const say = useWords();
  const values = usePreviewValues(number, transport, storage, retryMs);
  const tracker = useMemo(() => new LoadTracker(), []);
  // A view's icons come with the icon set, which a view does not wait for: the preview does.
  useEffect(() => void tracker.waitFor(loadHostModules()).catch(() => undefined), [tracker]);
  const tracked = useMemo(() => tracker.transport(transport), [tracker, transport]);
  const trackedLoad = useMemo(() => tracker.loader(load), [tracker, load]);
  const waitFor = useCallback(<T,>(work: Promise<T>) => tracker.waitFor(work), [tracker]);
  const recording = useMemo(() => startPreviewRecording(), []);
  useEffect(() => () => recording.stop(), [recording]);
  const system = useSystemAppearance();
  const layer = useDialogLayer();

  const ready = gathered(values);
  const request = values.request;
  const state = values.state ?? FALLBACK_STATE;
  const modules = useMemo(() => values.modules ?? [], [values.modules]);
  const layouts = useMemo(() => (values.layouts?.layouts ?? {}) as Record<string, ShownLayout>, [values.layouts]);
  const language = values.language?.language ?? "en";
  const chosen = chooseLayout(state.layout, layouts);
  const resolved = resolveTheme({ system, themes: values.themes ?? { themes: {}, problems: {}, choice: { light: "light", dark: "dark" }, choiceProblem: null }, layoutTheme: chosen.layout.theme ?? null });
  useThemeSheet(resolved.theme, resolved.appearance);

  const problem = values.failed ?? (ready && request ? previewProblem(request, modules, layouts, say) : undefined);

  // Told once: a drawn view, or what went wrong; a failure to tell is not retried.
  const reported = useRef(false);
  const report = useCallback(
    (outcome: { webPages: unknown[] } | { problem: string }) => {
      if (reported.current) return;
      reported.current = true;
      transport.call("shell.previewDrawn", { preview: number, ...outcome }).catch(() => undefined);
    },
    [transport, number],
  );
  useEffect(() => {
    if (problem !== undefined) report({ problem });
  }, [problem, report]);

  // The view's shared values: the stored ones overlaid by the request's, never saved.
  const shared = useMemo(() => (ready && request ? new SharedStore({ ...state.shared, ...(request.shared ?? {}) }) : null), [ready, request, state.shared]);
  const textSize = request?.textSize ?? textSizeOf(state.shared.textSize);
  const drawable = ready && request !== undefined && problem === undefined;

  const latest = useRef({ textSize });
  latest.current = { textSize };
  useEffect(() => {
    if (!drawable || !request) return;
    let live = true;
    const sight = browserSight(document);
    const world: RunWorld = {
      now: () => performance.now(),
      sleep,
      settled: async () => {
        do {
          await tracker.codeDrawn();
          await tracker.settled();
        } while (tracker.loading);
      },
      codeDrawn: () => tracker.codeDrawn(),
      animations: (limitMs) => animationsEnd(document, limitMs),
      click: (click) => {
        const found = isPoint(click) ? findAtPoint(click, latest.current.textSize, sight) : findByLabel(document.body, click.text, sight);
        if ("problem" in found) return found.problem;
        clickAt(found.element, found.at);
      },
      rest: (point) => {
        const found = findAtPoint(point, latest.current.textSize, sight);
        if ("problem" in found) return found.problem;
        restAt(found.element, found.at);
      },
      at: (index, takenMs) => transport.call("shell.previewAt", { preview: number, index, takenMs }),
      live: () => live,
    };
    void runPreview(request, world).then((outcome) => {
      if (outcome === null || !live) return;
      report("problem" in outcome ? { problem: outcome.problem } : { webPages: recording.webPages() });
    });
    return () => {
      live = false;
    };
  }, [drawable, request, number, transport, tracker, recording, report]);

  const moduleById = useMemo(() => new Map(modules.map((module) => [module.id, module])), [modules]);
  const viewsOf = useMemo(() => viewsOfModules(modules), [modules]);
  const nameOf = useCallback((module: ModuleState) => localText((module.build?.name as LocalText) ?? module.id, language) || module.id, [language]);
  const registry = useMemo(() => new ModuleCommands(), []);
  const answers = useMemo(() => new AnswerCache(tracked), [tracked]);
  const jobs = values.activity.jobs;
  const copyModules = values.language?.copy?.modules;

  const app = useMemo<AppValue | null>(() => {
    if (!shared) return null;
    const engineWords = new Map(Object.entries(copyModules ?? {}).map(([id, copy]) => [id, moduleWords(language, undefined, copy)]));
    const payloadWord = (module: string, key: string) => {
      const words = engineWords.get(module);
      const word = words && Object.prototype.hasOwnProperty.call(words, key) ? words[key] : undefined;
      return typeof word === "string" ? word : undefined;
    };
    const layout = chosen.layout as ShownLayout;
    const nothing = () => undefined;
    return {
      language,
      copyOf: (id) => moduleWords(language, moduleById.get(id)?.build?.copy, copyModules?.[id]),
      modules: appModules(modules, language, payloadWord, nameOf, jobs),
      views: modules.flatMap((module) =>
        module.off || !module.build
          ? []
          : Object.entries(module.build.views ?? {}).map(([view, build]) => ({
              module: module.id,
              view,
              title: localText(build.title as LocalText, language) || view,
              description: build.description ?? "",
              troubled: isTroubled(module, jobs),
              provides: build.provides ?? [],
            })),
      ),
      parts: offeredParts(modules),
      layout: chosen.name,
      layouts: Object.keys(layouts),
      theme: resolved.name,
      themes: Object.entries(values.themes?.themes ?? {}).map(([name, entry]) => ({ name, appearance: entry.appearance, colors: entry.colors })),
      themeChoice: values.themes?.choice ?? null,
      themeSetByLayout: !!layout.theme,
      commands: APP_COMMANDS,
      blocks: [...treeNodes(layout.root), ...(layout.floating ?? [])].map((node) => ({
        id: node.id,
        shows: "content" in node && isViewLink(node.content) ? { module: node.content.module, view: node.content.view } : null,
      })),
      provider: (service) => providerAmong(modules, service),
      engine: { status: values.status.state, connected: true },
      keys: [],
      blockHidden: (id) => state.hiddenBlocks[id] ?? false,
      run: nothing,
      runEntry: nothing,
      runAction: (module, action, args) => tracker.waitFor(runAction(transport, module, action, args)),
      answers,
      shared: (key) => shared.get(key),
      setShared: (key, value) => shared.set(key, value),
      watchShared: (key, listener) => shared.watch(key, listener),
      moduleCommands: registry,
      underConstruction: () => false,
    };
  }, [shared, copyModules, language, moduleById, modules, nameOf, jobs, chosen.name, chosen.layout, layouts, resolved.name, values.themes, values.status.state, state.hiddenBlocks, tracker, runAction, transport, answers, registry]);

  const hostFor = (link: ViewLink, inSlot: boolean) => hostedView(link, inSlot, { moduleById, language, nameOf, session: 1, transport: tracked, load: trackedLoad, jobs });
  const hostRef = useRef(hostFor);
  hostRef.current = hostFor;
  const slots = useMemo<SlotValue>(
    () => ({
      render: (link, written, given) => {
        const problem = checkLink(written, say, viewsOf, layouts, given);
        if (problem) return <p className="slot-problem">{problem}</p>;
        return hostRef.current(link, true);
      },
      fault: (writer, place, message) => {
        const module = moduleById.get(writer);
        return <SlotFault writer={writer} name={module ? nameOf(module) : writer} place={place} message={message} transport={tracked} />;
      },
      within: [],
    }),
    [say, viewsOf, layouts, moduleById, nameOf, tracked],
  );

  const drawn =
    drawable && request && app ? (
      <AppContext.Provider value={app}>
        <SlotContext.Provider value={{ ...slots, within: [`${request.module}/${request.view}`] }}>
          <DrawingWaitContext.Provider value={waitFor}>{recording.wrap(hostFor({ module: request.module, view: request.view, props: request.props }, false))}</DrawingWaitContext.Provider>
        </SlotContext.Provider>
      </AppContext.Provider>
    ) : null;

  return (
    <div className="shell-frame shell-preview" data-preview={number}>
      <div className="ui-theme" data-theme={resolved.appearance}>
        <ToastsHost />
        <DialogScope layer={layer}>
          <main className="shell-preview-view">{drawn}</main>
        </DialogScope>
        <div className="shell-dialogs" role="none">
          <DialogLayer layer={layer} />
        </div>
      </div>
    </div>
  );
}

/** Where toasts a view raises are drawn. */
function ToastsHost() {
  const register = useToastHost();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? register(ref.current) : undefined), [register]);
  return <div ref={ref} className="shell-toasts" data-above-dialogs />;
}
