import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ModulesScreen } from "./screen";
import { useDialogRoom } from "../layout/dialog-room";
import { layoutLoaded, SIDEBAR_KEYS, sidebarMoves, startingRecord, usedViews } from "./start-data";
import type { Layout as ShownLayout } from "../layout-format/format";
import { loadHostModules, loadModuleView, viewConsole, type ModuleState } from "../host";
import { LoadTracker } from "../host/load-tracker";
import { StartLoader } from "./start-loader";
import { markOnce, useDrawnMark } from "./start-marks";
import { DialogLayer, DialogScope, WindowDialogScope, useDialogLayer } from "../kit/overlays/dialog-layer";
import { useToastHost } from "../kit/overlays/toast";
import { addCallObserver, errorMessage, type EngineTransport } from "../transport";
import { attachWindow, InteractionRecorder, pageClock, RecorderContext, twoFramesOrLater, watchInput } from "../recorder";
import { useWords } from "../words";
import { useSystemAppearance, useThemeSheet } from "./appearance";
import { onRecoveryChord } from "./guards";
import { TovraMark } from "../kit/tovra-mark";
import { BUILT_IN_KEEPS, type Keeps } from "./keeps";
import type { StartValues } from "./start-values";
import { textSizeOf, type WindowState, type WindowStateStorage } from "./state";
import { resolveTheme, triedTheme, type Theme, type ThemeChoice, type ThemeProblem } from "./theme";
import { useWindowState } from "./use-window-state";

let sidebarTried = false;

export interface Layout {
  root?: unknown;
  floating?: unknown[];
  theme?: ThemeChoice;
}

/** Used when neither the chosen layout nor "main" exists: one block, the target. */
export const FALLBACK_LAYOUT: Layout = {
  root: { type: "block", id: "main", content: { target: true } },
  floating: [],
};

export function chooseLayout(name: string | null, layouts: Record<string, unknown>): { name: string; layout: Layout } {
  const wanted = name ?? "main";
  if (layouts[wanted]) return { name: wanted, layout: layouts[wanted] as Layout };
  if (layouts.main) return { name: "main", layout: layouts.main as Layout };
  return { name: "main", layout: FALLBACK_LAYOUT };
}

interface ModuleEntry {
  id?: string;
  off?: boolean;
  keeps?: Keeps | null;
}

export function windowStorage(transport: EngineTransport): WindowStateStorage {
  return {
    read: async () => (await transport.plain("window_state_read", {})) as WindowState,
    write: async (state) => void (await transport.plain("window_state_write", { state })),
  };
}

function ProblemLine({ text }: { text: string }) {
  return (
    <div className="shell-problem" role="alert" data-tone="warning">
      {text}
    </div>
  );
}

function themeProblemText(problem: ThemeProblem, say: ReturnType<typeof useWords>): string {
  return "text" in problem ? problem.text : say(problem.key, problem.params);
}

/** The main window: window state, theme, problem lines, the frame and its layers. */
export function MainWindow({ transport, values, storage: given }: { transport: EngineTransport; values: StartValues; storage?: WindowStateStorage }) {
  const say = useWords();
  const storage = useMemo(() => given ?? windowStorage(transport), [given, transport]);
  const modules = values.modules as ModuleEntry[];
  const keeps = useMemo<Keeps[] | null>(() => {
    if (!values.loaded || modules.some((module) => module.keeps === null)) return null;
    return [BUILT_IN_KEEPS, ...modules.map((module) => module.keeps ?? {})];
  }, [values.loaded, modules]);
  const windowState = useWindowState(storage, keeps);
  const { state, update } = windowState;
  const ready = values.loaded && state !== null;
  useDrawnMark(ready);
  const system = useSystemAppearance();
  // A theme being tried lapses when the person's choice changes or the theme goes away.
  const [trying, setTrying] = useState<{ name: string; choice: string } | null>(null);
  const choiceText = JSON.stringify(values.themes.choice ?? null);
  const tried: ThemeChoice | null = triedTheme(trying, values.themes.choice, values.themes.themes);
  const previewTheme = useCallback(
    (name: string | undefined) => {
      if (name !== undefined && !Object.hasOwn(values.themes.themes, name)) return say("problem.noTheme", { name });
      setTrying(name === undefined ? null : { name, choice: choiceText });
    },
    [values.themes.themes, choiceText, say],
  );
  const endThemePreview = useCallback(() => setTrying(null), []);
  // Known at once when the window starts after the bridge came (as it does): no render waits for it.
  const [shell, setShell] = useState<{ inShell: boolean; label: string } | null>(() => transport.shellNow());
  useEffect(() => {
    if (!shell) void transport.inShell().then(setShell);
  }, [transport, shell]);

  const chosen = chooseLayout(state?.layout ?? null, values.layouts.layouts);
  const resolved = resolveTheme({
    system,
    themes: values.themes,
    layoutTheme: chosen.layout.theme ?? null,
    tried,
    stored: state?.theme ? (state.theme as { shown: Theme; followsSystem: boolean }) : null,
  });
  useThemeSheet(resolved.theme, resolved.appearance);

  // The next start, and the shell's window background, show the right colours before the engine answers.
  const shownTheme = resolved.theme ? { ...resolved.theme, note: null } : null;
  const themeRecord = shownTheme ? { shown: shownTheme, followsSystem: resolved.followsSystem } : null;
  const themeText = JSON.stringify(themeRecord);
  useEffect(() => {
    if (!ready || tried !== null) return;
    update((old) => {
      const sameTheme = JSON.stringify(old.theme ?? null) === themeText;
      const sameAppearance = old.appearance === resolved.appearance;
      if (sameTheme && sameAppearance) return old;
      return { ...old, theme: sameTheme ? old.theme : (JSON.parse(themeText) as WindowState["theme"]), appearance: resolved.appearance };
    });
  }, [ready, tried, themeText, resolved.appearance, update]);

  const titleBar = resolved.followsSystem ? null : resolved.appearance;
  useEffect(() => {
    if (!shell?.inShell) return;
    transport
      .plain("set_window_theme", { label: shell.label, value: titleBar })
      .catch((error) => console.error(`the title bar could not change: ${errorMessage(error)}`));
  }, [shell, titleBar, transport]);

  const textSize = textSizeOf(state?.shared.textSize);
  useEffect(() => {
    if (!shell?.inShell || state === null) return;
    transport
      .plain("set_webview_zoom", { label: shell.label, value: textSize })
      .catch((error) => console.error(`the text size could not change: ${errorMessage(error)}`));
    // Only the size matters here, not the rest of the state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shell, textSize, state === null, transport]);

  // The layout's blocks go inert one by one under a dialog (the builder's stays above).
  const layer = useDialogLayer({ inertCovered: false });
  const windowLayer = useDialogLayer({ inertCovered: false });
  const covered = layer.covering || windowLayer.covering;
  const frame = useRef<HTMLElement | null>(null);
  const dialogs = useRef<HTMLDivElement | null>(null);
  const room = useDialogRoom(frame, dialogs, covered, `${state?.layout}|${JSON.stringify(state?.hiddenBlocks ?? {})}|${Object.keys(values.layouts.layouts).length}`);
  const layoutName = chosen.name;
  // The screen fills this with its recovery, which the chord and the command share.
  const recoverRef = useRef<() => void>(() => undefined);
  useEffect(() => {
    if (!ready) return;
    return onRecoveryChord(() => recoverRef.current());
  }, [ready]);

  // One recorder per window: presses, engine calls, view code loads, renders and switches.
  const recorder = useMemo(() => new InteractionRecorder(pageClock()), []);
  const recorderReach = useMemo(() => ({ recorder, within: null }), [recorder]);
  // A layout effect, so that the recorder hears a press ahead of the window's key dispatch (a
  // passive effect of the screen's) even when both come in the window's first commit.
  useLayoutEffect(() => {
    const stopInput = watchInput(document, recorder);
    const stopObserving = addCallObserver(recorder);
    return () => {
      stopInput();
      stopObserving();
      recorder.stop();
    };
  }, [recorder]);
  const wasCovered = useRef(false);
  useEffect(() => {
    if (covered && !wasCovered.current) recorder.switched("dialog");
    wasCovered.current = covered;
  }, [covered, recorder]);
  const switched = useCallback((to: string) => recorder.switched(to), [recorder]);

  // The engine's window role: the recorder's snapshot, and commands run as the window runs them.
  const executeRef = useRef<((command: string, args?: unknown) => unknown) | null>(null);
  const sayRef = useRef(say);
  sayRef.current = say;
  useEffect(() => {
    if (!ready) return;
    const execute = (command: string, args: unknown) => (executeRef.current ? executeRef.current(command, args) : sayRef.current("shell.unknownCommand", { command }));
    return attachWindow(transport, execute, () => recorder.snapshot(), { shown: () => twoFramesOrLater(), say: (key, params) => sayRef.current(key, params) });
  }, [ready, transport, recorder]);

  const tracker = useMemo(() => new LoadTracker(), []);
  const trackedLoad = useMemo(() => {
    const load = tracker.loader(loadModuleView);
    return (code: string, key: string, console: Parameters<typeof load>[2]) => {
      const ended = recorder.viewCode();
      return load(code, key, console).finally(() => {
        ended();
        if (!tracker.loading) markOnce("tovra:views-loaded");
      });
    };
  }, [tracker, recorder]);
  // The views drawn first do not wait for the icon set; the loader does, so no icon comes after it.
  const codeDrawn = useCallback(async (stop?: AbortSignal) => {
    await loadHostModules().catch(() => undefined);
    await tracker.codeDrawn(stop);
  }, [tracker]);
  const shownLayout = chosen.layout as ShownLayout;
  const moduleStates = values.modules as ModuleState[];
  const modulesLoaded = layoutLoaded(shownLayout, moduleStates);
  const firstStarting = useRef<WindowState["starting"] | undefined>(undefined);
  if (state !== null && firstStarting.current === undefined) firstStarting.current = state.starting ?? null;

  // Views that the layout's views show inside themselves load with them, not after they drew.
  const used = ready ? usedViews(shownLayout, moduleStates) : [];
  const usedText = used.map((entry) => `${entry.module}/${entry.view}:${entry.hash}`).join(" ");
  useEffect(() => {
    for (const { module, view, code } of used) loadModuleView(code, `${module}/${view}`, viewConsole(transport, module, view)).catch(() => undefined);
    // The list's text (views and builds) says when it changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [usedText, transport]);

  // The next start shows the layout's starting view while the engine starts.
  const startingNow = ready && modulesLoaded ? startingRecord(shownLayout, moduleStates) : undefined;
  useEffect(() => {
    if (startingNow === undefined) return;
    update((old) => ((old.starting?.hash ?? null) === (startingNow?.hash ?? null) ? old : { ...old, starting: startingNow }));
  }, [startingNow, update]);

  // Older window states kept the sidebar's size in shared values; it moves into the layouts once.
  const { stored, sharedValues } = windowState;
  useEffect(() => {
    if (sidebarTried || !ready || !windowState.complete || !values.connected || Object.keys(values.layouts.layouts).length === 0) return;
    if (SIDEBAR_KEYS.every((key) => stored(key) === undefined)) return;
    sidebarTried = true;
    const moves = sidebarMoves(values.layouts.layouts as Record<string, ShownLayout>, stored);
    Promise.all(moves.map((move) => transport.call("layouts.resizable", move))).then(
      () => {
        for (const key of SIDEBAR_KEYS) sharedValues.forget(key);
        update((old) => {
          const shared = { ...old.shared };
          const setAside = { ...old.setAside };
          for (const key of SIDEBAR_KEYS) {
            delete shared[key];
            delete setAside[key];
          }
          return { ...old, shared, setAside };
        });
      },
      (error) => console.warn("the sidebar's width could not move into the layout", error),
    );
  }, [ready, windowState.complete, values.connected, values.layouts.layouts, stored, sharedValues, transport, update]);

  const loader = (
    <StartLoader
      starting={firstStarting.current ?? null}
      answered={values.status.state === "ready" && ready}
      unavailable={values.status.state === "unavailable"}
      cause={values.status.state === "unavailable" ? values.status.cause : undefined}
      modulesLoaded={layoutLoaded(shownLayout, moduleStates, true)}
      codeDrawn={codeDrawn}
      // It takes over from index.html's loader, which shows from the page's start.
      appearedAt={0}
    />
  );
  if (state === null) return <div className="shell-frame">{loader}</div>;

  const building = (kind: string, name?: string) =>
    values.underConstruction.some((entry) => entry.kind === kind && (name === undefined || entry.name === name));
  const layoutProblem = values.layouts.problems[layoutName];
  const problems: string[] = [];
  if (layoutProblem && !building("layout", layoutName)) problems.push(say("problem.layout", { name: layoutName, problem: layoutProblem }));
  if (resolved.problem && !building("theme")) problems.push(themeProblemText(resolved.problem, say));

  const status =
    values.status.state === "ready"
      ? say("shell.engine.ready", { version: values.status.version })
      : say(values.status.state === "connecting" ? "shell.engine.connecting" : "shell.engine.unavailable");

  return (
    <div className="shell-frame">
      <RecorderContext.Provider value={recorderReach}>
        <div className="ui-theme" data-theme={resolved.appearance}>
          <ToastsHost />
          {problems.map((text) => (
            <ProblemLine key={text} text={text} />
          ))}
          <WindowDialogScope layer={windowLayer}>
            <DialogScope layer={layer}>
              <main ref={frame} className="shell-layout" data-layout={layoutName} data-ready={ready ? "" : undefined}>
                <ModulesScreen
                  transport={transport}
                  values={values}
                  windowState={windowState}
                  theme={resolved.name}
                  load={trackedLoad}
                  covered={covered}
                  endThemePreview={endThemePreview}
                  recoverRef={recoverRef}
                  onPreviewTheme={previewTheme}
                  executeRef={executeRef}
                  onSwitch={switched}
                  idle={
                    <section className="shell-target" aria-label={layoutName}>
                      <TovraMark size={56} className="shell-target-mark" />
                      <p className="shell-status" data-state={values.status.state}>
                        {status}
                      </p>
                    </section>
                  }
                />
              </main>
            </DialogScope>
            {/* Places for dialogs, no sections of their own to a screen reader while empty. */}
            <div ref={dialogs} className="shell-dialogs" role="none" style={room}>
              <DialogLayer layer={layer} />
            </div>
            <div className="shell-window-dialogs" role="none">
              <DialogLayer layer={windowLayer} />
            </div>
          </WindowDialogScope>
          {loader}
        </div>
      </RecorderContext.Provider>
    </div>
  );
}

/** The place where the window's toasts are drawn. */
function ToastsHost() {
  const register = useToastHost();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => (ref.current ? register(ref.current) : undefined), [register]);
  return <div ref={ref} className="shell-toasts" />;
}
