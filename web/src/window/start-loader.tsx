import { createElement, useEffect, useRef, useState, type ComponentType } from "react";
import { acquireViewSheet, loadModuleView, ViewCrashBoundary, type ViewLoader } from "../host";
import { TovraMark } from "../kit/tovra-mark";
import { useWords } from "../words";
import { markOnce } from "./start-marks";
import type { StartingView } from "./state";

export interface LoaderTimes {
  /** Before the mark and the trouble line may show. */
  markMs: number;
  /** Without an answer from the engine for this long, the trouble line shows. */
  troubleMs: number;
  /** After the engine answered, the loader leaves at the latest this long after. */
  leaveMs: number;
  /** Leaving ends at the transition's end or after this long. */
  goneMs: number;
}

export const LOADER_TIMES: LoaderTimes = { markMs: 300, troubleMs: 10_000, leaveMs: 5_000, goneMs: 400 };

export interface StartLoaderProps {
  starting: StartingView | null;
  /** The engine is ready, the start subscriptions delivered and the window state is read. */
  answered: boolean;
  unavailable: boolean;
  /** Why the shell could not reach the engine, in its own words, when it said. */
  cause?: string;
  /** Every module the layout uses has loaded. */
  modulesLoaded: boolean;
  /** Resolves once view loads have finished and the page settled once more. */
  codeDrawn: (stop?: AbortSignal) => Promise<void>;
  load?: ViewLoader;
  times?: LoaderTimes;
  /** When the loader first showed, on the page's clock (index.html draws one at the first paint); else when this one mounts. */
  appearedAt?: number;
}

function StartingDrawn({ starting, load, onFail }: { starting: StartingView; load: ViewLoader; onFail: () => void }) {
  const [component, setComponent] = useState<ComponentType | null>(null);
  const { module, view, code, css } = starting;
  useEffect(() => {
    let gone = false;
    load(code, `starting:${module}/${view}`, console).then(
      (loaded) => !gone && setComponent(() => loaded as ComponentType),
      (error) => {
        console.warn(`the starting view ${module}/${view} could not load`, error);
        if (!gone) onFail();
      },
    );
    return () => {
      gone = true;
    };
  }, [load, code, module, view, onFail]);
  useEffect(() => (css ? acquireViewSheet({ module, view, bundled: false }, css) : undefined), [module, view, css]);
  if (!component) return null;
  return (
    <div className="shell-loader-view" data-module={module} data-view={view}>
      <ViewCrashBoundary
        resetKey={0}
        fallback={null}
        onCrash={(message) => {
          console.warn(`the starting view ${module}/${view} failed: ${message}`);
          onFail();
        }}
      >
        {createElement(component)}
      </ViewCrashBoundary>
    </div>
  );
}

// The shell's own refusals, said in the person's language; any other reason as the shell gave it.
const SOCKET_FOLDER = /^The engine's socket folder (.+) belongs to someone else\.$/;

export function causeWords(cause: string, say: ReturnType<typeof useWords>): string {
  const folder = SOCKET_FOLDER.exec(cause);
  if (folder) return say("shell.loader.cause.socketFolder", { folder: folder[1] });
  return say("shell.loader.cause.other", { message: cause });
}

/** What shows while the app starts: the cached starting view, or the mark after a moment. */
export function StartLoader({ starting, answered, unavailable, cause, modulesLoaded, codeDrawn, load = loadModuleView, times = LOADER_TIMES, appearedAt }: StartLoaderProps) {
  const say = useWords();
  const [phase, setPhase] = useState<"shown" | "leaving" | "gone">("shown");
  // How long the loader has shown already when this one mounts.
  const [shownFor] = useState(() => (appearedAt === undefined ? 0 : Math.max(0, performance.now() - appearedAt)));
  const [late, setLate] = useState(() => shownFor >= times.markMs);
  const [slow, setSlow] = useState(false);
  const [failed, setFailed] = useState(false);
  const fail = useRef(() => setFailed(true)).current;

  useEffect(() => {
    const mark = setTimeout(() => setLate(true), Math.max(0, times.markMs - shownFor));
    const trouble = setTimeout(() => setSlow(true), Math.max(0, times.troubleMs - shownFor));
    return () => {
      clearTimeout(mark);
      clearTimeout(trouble);
    };
  }, [times, shownFor]);

  useEffect(() => {
    if (!answered || phase !== "shown") return;
    const latest = setTimeout(() => setPhase("leaving"), times.leaveMs);
    // Unmounted or moved on: the settle step in flight ends with its timers.
    const stop = new AbortController();
    if (modulesLoaded)
      codeDrawn(stop.signal).then(() => !stop.signal.aborted && setPhase((old) => (old === "shown" ? "leaving" : old)));
    return () => {
      stop.abort();
      clearTimeout(latest);
    };
  }, [answered, modulesLoaded, phase, codeDrawn, times]);

  useEffect(() => {
    if (phase !== "shown") markOnce(`tovra:loader-${phase}`);
    if (phase !== "leaving") return;
    const timer = setTimeout(() => setPhase("gone"), times.goneMs);
    return () => clearTimeout(timer);
  }, [phase, times]);

  if (phase === "gone") return null;
  const leaving = phase === "leaving";
  const view = starting && !failed ? <StartingDrawn starting={starting} load={load} onFail={fail} /> : null;
  return (
    <div
      className={leaving ? "shell-loader shell-loader-leaving" : "shell-loader"}
      aria-busy={leaving ? undefined : true}
      onTransitionEnd={(event) => leaving && event.target === event.currentTarget && setPhase("gone")}
    >
      {/* Leaving uncovers the drawn window: the mark and its words go at once rather than fade
          over it; a starting view fades, as the view it stands for is drawn under it. */}
      {view ?? (late && !leaving ? <TovraMark size={112} moving label={say("shell.loader.starting")} /> : null)}
      {late && !leaving && (unavailable || (slow && !answered)) ? <p className="shell-loader-trouble">{say("shell.loader.trouble")}</p> : null}
      {late && !leaving && unavailable && cause ? <p className="shell-loader-cause">{causeWords(cause, say)}</p> : null}
    </div>
  );
}
