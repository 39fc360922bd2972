import { useEffect } from "react";

// Marks on the page's timeline for the start-up benchmark; a mark is set once per page load.

export const DRAWN_MARK = "tovra:drawn";

export function markOnce(name: string): void {
  if (typeof performance?.mark !== "function" || performance.getEntriesByName(name).length > 0) return;
  performance.mark(name);
}

/** Marks the first frame in which the window is drawn with the start values. */
export function useDrawnMark(ready: boolean): void {
  useEffect(() => {
    if (!ready) return;
    markOnce("tovra:committed");
    const frame = requestAnimationFrame(() => markOnce(DRAWN_MARK));
    return () => cancelAnimationFrame(frame);
  }, [ready]);
}

let keyAnswered = false;

/** Marks the frame after the first key press the window answered with a command. */
export function markKeyAnswered(): void {
  if (keyAnswered || typeof requestAnimationFrame !== "function") return;
  keyAnswered = true;
  requestAnimationFrame(() => markOnce("tovra:key-answered"));
}
