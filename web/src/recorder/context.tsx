import { createContext, Profiler, useContext, useMemo, type ProfilerOnRenderCallback, type ReactNode } from "react";
import type { InteractionRecorder } from "./recorder";

/** The window's recorder and the drawing id of the view host around, for nested views' time. */
export interface RecorderReach {
  recorder: InteractionRecorder;
  within: string | null;
}

export const RecorderContext = createContext<RecorderReach | null>(null);

export function useRecorder(): InteractionRecorder | null {
  return useContext(RecorderContext)?.recorder ?? null;
}

/** Reports every render of a view host's content to the recorder, when there is one. */
export function ProfiledView({ view, drawing, children }: { view: string; drawing: string; children: ReactNode }) {
  const reach = useContext(RecorderContext);
  const recorder = reach?.recorder ?? null;
  const within = reach?.within ?? null;
  const inner = useMemo(() => (recorder ? { recorder, within: drawing } : null), [recorder, drawing]);
  const onRender = useMemo<ProfilerOnRenderCallback | null>(
    () =>
      recorder
        ? (id, _phase, actualDuration, _baseDuration, startTime, commitTime) =>
            recorder.rendered({ view: id, drawing, ms: actualDuration, startedAt: startTime, commitAt: commitTime, within })
        : null,
    [recorder, drawing, within],
  );
  if (!recorder || !onRender) return children;
  return (
    <Profiler id={view} onRender={onRender}>
      <RecorderContext.Provider value={inner}>{children}</RecorderContext.Provider>
    </Profiler>
  );
}
