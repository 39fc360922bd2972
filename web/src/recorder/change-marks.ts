import { useCallback, useEffect, useRef } from "react";

export const WATCH_MS = 1_000;
export const MARK_MS = 5_000;

const BASIS = 2166136261;

// Hashing goes on from a given hash, so joined texts are hashed without being built.
function step(hash: number, text: string): number {
  for (let at = 0; at < text.length; at++) hash = Math.imul(hash ^ text.charCodeAt(at), 16777619) >>> 0;
  return hash;
}

/** 32-bit FNV-1a over the text's UTF-16 code units, unsigned. */
export function fnv1a(text: string): number {
  return step(BASIS, text);
}

export interface Signed {
  element: Element;
  own: number;
  whole: number;
  children: Signed[];
}

// own = hash of the tag name and the non-blank trimmed direct texts joined by "|";
// whole = hash of own, "|" and the children's whole signatures joined by "|".
function signed(element: Element): Signed {
  let own = step(BASIS, element.tagName);
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType !== 3) continue;
    const text = (node as Text).data.trim();
    if (text !== "") own = step(step(own, "|"), text);
  }
  const children = signedChildren(element);
  let whole = step(step(BASIS, String(own)), "|");
  children.forEach((child, at) => {
    if (at > 0) whole = step(whole, "|");
    whole = step(whole, String(child.whole));
  });
  return { element, own, whole, children };
}

/** The signatures of a host's content; nested view hosts (`data-drawn`) are left out, whole. */
export function signedChildren(parent: Element): Signed[] {
  const out: Signed[] = [];
  for (let child = parent.firstElementChild; child; child = child.nextElementSibling) if (!child.hasAttribute("data-drawn")) out.push(signed(child));
  return out;
}

function inOrder(tree: Signed[], into: Signed[] = []): Signed[] {
  for (const entry of tree) {
    into.push(entry);
    inOrder(entry.children, into);
  }
  return into;
}

export interface Reference {
  counts: Map<number, number>;
  owns: Set<number>;
}

export function referenceOf(tree: Signed[]): Reference {
  const counts = new Map<number, number>();
  const owns = new Set<number>();
  for (const entry of inOrder(tree)) {
    counts.set(entry.whole, (counts.get(entry.whole) ?? 0) + 1);
    owns.add(entry.own);
  }
  return { counts, owns };
}

/** The elements a new build changed, against the signatures from before it. */
export function changedElements(before: Reference, after: Signed[]): Element[] {
  const left = new Map(before.counts);
  const unchanged = new Set<Signed>();
  for (const entry of inOrder(after)) {
    const count = left.get(entry.whole) ?? 0;
    if (count > 0) {
      left.set(entry.whole, count - 1);
      unchanged.add(entry);
    }
  }
  const holdsUnchanged = (entry: Signed): boolean => entry.children.some((child) => unchanged.has(child) || holdsUnchanged(child));
  const marked: Element[] = [];
  const visit = (entry: Signed) => {
    if (unchanged.has(entry) || entry.element.hasAttribute("data-ui-arriving")) return;
    if (!holdsUnchanged(entry) || !before.owns.has(entry.own)) {
      marked.push(entry.element);
      return;
    }
    for (const child of entry.children) visit(child);
  };
  for (const entry of after) visit(entry);
  return marked;
}

/** Marks an element as just landed until its animation ends, or for 5,000 ms at most. */
export function markLanded(element: Element, later: (ms: number, run: () => void) => () => void = (ms, run) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
}): void {
  element.setAttribute("data-landed", "");
  let cancel: () => void = () => undefined;
  const end = (event?: Event) => {
    if (event && event.target !== element) return;
    element.removeAttribute("data-landed");
    element.removeEventListener("animationend", end);
    element.removeEventListener("animationcancel", end);
    cancel();
  };
  element.addEventListener("animationend", end);
  element.addEventListener("animationcancel", end);
  cancel = later(MARK_MS, () => end());
}

export interface WatchWorld {
  requestFrame(callback: () => void): () => void;
  later(ms: number, run: () => void): () => void;
}

const pageWorld: WatchWorld = {
  requestFrame: (callback) => {
    const handle = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(handle);
  },
  later: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

/**
 * Watches a host's content for a second after a new build: every change (one signature pass per
 * animation frame at most) marks what the build changed. Gives the way to stop.
 */
export function watchNewBuild(host: Element, world: WatchWorld = pageWorld): () => void {
  let reference = referenceOf(signedChildren(host));
  let cancelFrame: (() => void) | null = null;
  const pass = () => {
    cancelFrame = null;
    const now = signedChildren(host);
    for (const element of changedElements(reference, now)) markLanded(element, (ms, run) => world.later(ms, run));
    reference = referenceOf(now);
  };
  const observer = new MutationObserver(() => {
    if (cancelFrame === null) cancelFrame = world.requestFrame(pass);
  });
  observer.observe(host, { childList: true, characterData: true, subtree: true });
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    observer.disconnect();
    cancelFrame?.();
    cancelTimer();
  };
  const cancelTimer = world.later(WATCH_MS, stop);
  return stop;
}

/** Change marks for a view host while the builder constructs its module. */
export function useChangeMarks(active: boolean): { frameRef: (element: Element | null) => void; beforeNewBuild: () => void } {
  const host = useRef<Element | null>(null);
  const stopWatch = useRef<(() => void) | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const stop = useCallback(() => {
    stopWatch.current?.();
    stopWatch.current = null;
  }, []);
  const frameRef = useCallback((element: Element | null) => {
    host.current = element;
  }, []);
  const beforeNewBuild = useCallback(() => {
    stop();
    if (!activeRef.current || !host.current) return;
    stopWatch.current = watchNewBuild(host.current);
  }, [stop]);
  useEffect(() => {
    if (!active) stop();
  }, [active, stop]);
  useEffect(() => stop, [stop]);
  return { frameRef, beforeNewBuild };
}
