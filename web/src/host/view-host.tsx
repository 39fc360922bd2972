import { Component, createContext, createElement, memo, useContext, useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from "react";
import { Button } from "../kit/button";
import { CommandContext, ViewWatchContext, type CommandReach, type ViewWatch } from "../kit/contexts";
import { DialogOrigin } from "../kit/overlays/dialog-layer";
import type { EngineTransport } from "../transport";
import { useWords } from "../words";
import { CommandOwnerContext, ModuleContext, UnderConstructionContext } from "../sdk/contexts";
import { viewConsole, writeViewLog } from "./console";
import type { ViewComponent, ViewLoader } from "./loader";
import { ModuleProblemCard } from "./problem-card";
import { problemList, type FailingJob } from "./problems";
import { acquireViewSheet } from "./sheets";
import { DrawingWaitContext } from "./drawing-wait";
import { ProfiledView, useRecorder } from "../recorder/context";
import { useChangeMarks } from "../recorder/change-marks";
import { noteViewProps } from "../recorder/pointing";

export interface ViewBuild {
  title?: string;
  description?: string;
  hash?: string;
  code?: string;
  css?: string;
  forkedFrom?: { module: string; view: string };
  props?: Record<string, unknown>;
  provides?: string[];
}

export interface ModuleState {
  id: string;
  build: { name?: unknown; views?: Record<string, ViewBuild>; uses?: string[]; [key: string]: unknown } | null;
  issues?: Array<{ file: string; line: number; column: number; message: string }>;
  missingConnectors?: string[];
  behind?: { name?: string } | null;
  off?: boolean;
  [key: string]: unknown;
}

export interface ViewHostProps {
  state: ModuleState;
  view: string;
  language: string;
  name: string;
  title: string;
  session: number;
  transport: EngineTransport;
  load: ViewLoader;
  props?: Record<string, unknown>;
  failingJobs?: readonly FailingJob[];
  onAddConnector?: (name: string) => void;
  onFix?: (module: string, request: string) => void;
  underConstruction?: boolean;
  inSlot?: boolean;
  bundled?: boolean;
}

interface Loaded {
  hash: string;
  component: ViewComponent;
}

interface BoundaryProps {
  resetKey: unknown;
  onCrash: (message: string, error: unknown) => void;
  fallback: ReactNode;
  children: ReactNode;
}

/** Keeps a thrown error's message and shows the fallback until the reset key changes. */
export class ViewCrashBoundary extends Component<BoundaryProps, { message: string | null; resetKey: unknown }> {
  state = { message: null as string | null, resetKey: this.props.resetKey };
  static getDerivedStateFromError(error: unknown) {
    return { message: error instanceof Error ? error.message : String(error) };
  }
  static getDerivedStateFromProps(props: BoundaryProps, state: { message: string | null; resetKey: unknown }) {
    return props.resetKey !== state.resetKey ? { message: null, resetKey: props.resetKey } : null;
  }
  componentDidCatch(error: unknown) {
    this.props.onCrash(error instanceof Error ? error.message : String(error), error);
  }
  render() {
    return this.state.message !== null ? this.props.fallback : this.props.children;
  }
}

/** A module's own key-hint reach (from its keys.json section), or null to keep the window's. */
export const ModuleHintsContext = createContext<(module: string) => CommandReach | null>(() => null);

const NO_PROPS: Record<string, unknown> = {};
const NO_JOBS: readonly FailingJob[] = [];
let drawings = 0;

function OwnHints({ reach, children }: { reach: CommandReach | null; children: ReactNode }) {
  return reach ? <CommandContext.Provider value={reach}>{children}</CommandContext.Provider> : children;
}

function Drawn({ loaded, props }: { loaded: Loaded; props: Record<string, unknown> }) {
  return createElement(loaded.component as ComponentType<Record<string, unknown>>, props);
}

/** Hosts one module view: loads its builds, keeps the last working one, scopes its CSS and reports its problems. */
export const ModuleViewHost = memo(function ModuleViewHost(host: ViewHostProps) {
  const { state, view, language, name, title, session, transport, load } = host;
  const props = host.props ?? NO_PROPS;
  const failingJobs = host.failingJobs ?? NO_JOBS;
  const underConstruction = host.underConstruction ?? false;
  const bundled = host.bundled ?? false;
  const module = state.id;
  const say = useWords();
  const ownHints = useContext(ModuleHintsContext)(module);
  const build = state.build?.views?.[view];
  const consoleKey = `${bundled ? "bundled:" : ""}${module}/${view}`;
  const label = bundled ? `${view} (bundled copy)` : view;
  const console = useMemo(() => viewConsole(transport, module, label), [transport, module, label]);
  const [drawing] = useState(() => `d${++drawings}`);

  const [current, setCurrent] = useState<Loaded | null>(null);
  const [fallback, setFallback] = useState<Loaded | null>(null);
  const [loadError, setLoadError] = useState<{ message: string; at: number } | null>(null);
  const [crashes, setCrashes] = useState<Record<string, { message: string; at: number }>>({});
  const lastCrashed = useRef<string | null>(null);
  const [unfinished, setUnfinished] = useState<string[]>([]);
  const latest = useRef({ underConstruction, hash: build?.hash });
  latest.current = { underConstruction, hash: build?.hash };

  const report = useCallback(
    (hash: string | undefined, message: string) => {
      if (!latest.current.underConstruction || !hash) return;
      transport.call("builder.viewProblem", { module, view, hash, message }).catch(() => undefined);
    },
    [transport, module, view],
  );

  const hash = build?.hash;
  const code = build?.code;
  // While the builder works on the module, what a new build changes gets marked.
  const marks = useChangeMarks(underConstruction);
  const beforeNewBuild = marks.beforeNewBuild;
  const shownHash = useRef<string | null>(null);
  shownHash.current = current?.hash ?? null;
  useEffect(() => {
    if (!hash || !code) return;
    let overtaken = false;
    load(code, consoleKey, console).then(
      (component) => {
        if (overtaken) return;
        if (shownHash.current !== null && shownHash.current !== hash) beforeNewBuild();
        setCurrent((old) => {
          if (old?.hash === hash) return old;
          if (old && old.hash !== lastCrashed.current) setFallback(old);
          return { hash, component };
        });
        setLoadError(null);
      },
      (error: unknown) => {
        if (overtaken) return;
        const message = error instanceof Error ? error.message : String(error);
        writeViewLog(transport, module, label, "error", [message]);
        setLoadError({ message, at: Date.now() });
        report(hash, message);
      },
    );
    return () => {
      overtaken = true;
    };
  }, [hash, code, load, consoleKey, console, transport, module, label, report, beforeNewBuild]);

  const css = build?.css;
  useEffect(() => {
    if (!css) return;
    return acquireViewSheet({ module, view, bundled }, css);
  }, [module, view, bundled, css]);

  useEffect(() => {
    if (underConstruction) setUnfinished([]);
  }, [underConstruction]);

  const unfinishedLine = !underConstruction && unfinished.length > 0 ? `${say("problem.unfinished", { name })} ${unfinished.join(", ")}` : null;
  useEffect(() => {
    if (unfinishedLine) writeViewLog(transport, module, label, "error", [unfinishedLine]);
  }, [unfinishedLine, transport, module, label]);

  const crashOf = (loaded: Loaded | null) => (loaded ? crashes[`${session}:${loaded.hash}`] ?? null : null);
  const noteCrash = useCallback(
    (crashedHash: string, message: string) => {
      writeViewLog(transport, module, label, "error", [message]);
      lastCrashed.current = crashedHash;
      setCrashes((old) => ({ ...old, [`${session}:${crashedHash}`]: { message, at: Date.now() } }));
      report(crashedHash, message);
    },
    [transport, module, label, session, report],
  );

  const crash = crashOf(current);
  const fallbackCrash = crashOf(fallback);
  const stillRunning = (current !== null && crash === null) || (fallback !== null && fallbackCrash === null);
  const problems = problemList(
    {
      name,
      view,
      underConstruction,
      behind: !!state.behind,
      unfinished,
      issues: state.issues ?? [],
      stillRunning,
      loadError,
      crash,
      fallbackCrash: crash ? fallbackCrash : null,
      failingJobs,
    },
    say,
  );

  const drawingWait = useContext(DrawingWaitContext);
  const recorder = useRecorder();
  const watch = useMemo<ViewWatch>(
    () => ({
      problem: (level, text) => writeViewLog(transport, module, label, level, [text]),
      ...(drawingWait ? { drawing: drawingWait } : {}),
      ...(recorder ? { paced: (page: string, pace: Parameters<NonNullable<ViewWatch["paced"]>>[1]) => recorder.paced({ view: consoleKey, page, pace }) } : {}),
    }),
    [transport, module, label, drawingWait, recorder, consoleKey],
  );
  const moduleValue = useMemo(() => ({ module, transport }), [module, transport]);
  const owner = useMemo(() => ({ module, view, forkOf: build?.forkedFrom?.module ?? null }), [module, view, build?.forkedFrom?.module]);
  const construction = useMemo(
    () => ({ building: underConstruction, left: (part: string) => setUnfinished((old) => (underConstruction || old.includes(part) ? old : [...old, part])) }),
    [underConstruction],
  );
  const origin = useMemo(() => {
    const attributes: Record<string, string> = { "data-module": module, "data-view": view, "data-drawn": drawing };
    if (bundled) attributes["data-bundled"] = "";
    return attributes;
  }, [module, view, drawing, bundled]);

  const shownFallback = fallback ? (
    <ViewCrashBoundary key={fallback.hash} resetKey={session} onCrash={(message) => noteCrash(fallback.hash, message)} fallback={null}>
      <Drawn loaded={fallback} props={props} />
    </ViewCrashBoundary>
  ) : null;

  // The builder's pointing reads the props this view was given.
  const propsRef = useRef(props);
  propsRef.current = props;
  const marksRef = marks.frameRef;
  const hostRef = useCallback(
    (element: HTMLElement | null) => {
      marksRef(element);
      if (element) noteViewProps(element, () => propsRef.current);
    },
    [marksRef],
  );
  const Element = host.inSlot ? "div" : "article";
  return (
    <ProfiledView view={`${module}/${view}`} drawing={drawing}>
      <Element
        ref={hostRef}
        className="module"
        data-module={module}
        data-view={view}
        data-drawn={drawing}
        data-bundled={bundled ? "" : undefined}
        lang={language}
        aria-label={host.inSlot ? undefined : build ? title : name}
      >
        {state.behind ? (
          <p className="module-needs" role="status">
            {say("problem.behind", { name })}
          </p>
        ) : null}
        {problems.length > 0 ? (
          <ModuleProblemCard module={module} name={name} problems={problems} onFix={host.onFix ? (request) => host.onFix?.(module, request) : undefined} />
        ) : null}
        {(state.missingConnectors ?? []).map((connector) => (
          <p key={connector} className="module-needs">
            {say("problem.needsConnection", { connector })}{" "}
            <Button size="sm" onClick={() => host.onAddConnector?.(connector)}>
              {say("problem.addConnection", { connector })}
            </Button>
          </p>
        ))}
        <ModuleContext.Provider value={moduleValue}>
          <CommandOwnerContext.Provider value={owner}>
            <UnderConstructionContext.Provider value={construction}>
              <ViewWatchContext.Provider value={watch}>
                <DialogOrigin attributes={origin}>
                  {current ? (
                    <OwnHints reach={ownHints}>
                      <ViewCrashBoundary key={current.hash} resetKey={session} onCrash={(message) => noteCrash(current.hash, message)} fallback={shownFallback}>
                        <Drawn loaded={current} props={props} />
                      </ViewCrashBoundary>
                    </OwnHints>
                  ) : null}
                </DialogOrigin>
              </ViewWatchContext.Provider>
            </UnderConstructionContext.Provider>
          </CommandOwnerContext.Provider>
        </ModuleContext.Provider>
      </Element>
    </ProfiledView>
  );
});
