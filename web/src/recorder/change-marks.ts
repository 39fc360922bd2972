import { useCallback, useEffect, useRef } from "react";

export const WATCH_MS = 1_000;
export const MARK_MS = 5_000;

const BASIS = 2166136261;
const PIPE = 124;

// Hashing goes on from a given hash, so joined texts are hashed without being built.
function step(hash: number, text: string): number {
  for (let at = 0; at < text.length; at++) hash = Math.imul(hash ^ text.charCodeAt(at), 16777619) >>> 0;
  return hash;
}

const pipe = (hash: number) => Math.imul(hash ^ PIPE, 16777619) >>> 0;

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
function ownOf(element: Element): number {
  let own = step(BASIS, element.tagName);
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType !== 3) continue;
    const text = (node as Text).data.trim();
    if (text !== "") own = step(pipe(own), text);
  }
  return own;
}

function wholeOf(own: number, children: readonly Signed[]): number {
  let whole = pipe(step(BASIS, String(own)));
  for (let at = 0; at < children.length; at++) {
    if (at > 0) whole = pipe(whole);
    whole = step(whole, String(children[at].whole));
  }
  return whole;
}

function signed(element: Element): Signed {
  const own = ownOf(element);
  const children = signedChildren(element);
  return { element, own, whole: wholeOf(own, children), children };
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

interface Entry extends Signed {
  children: Entry[];
  parent: Entry | null;
  // Signed elements below this one.
  size: number;
  // The place among the parent's children. The children's whole signatures as decimal digits side
  // by side (`ends`: where each one's end), and the hash after each child's: a change hashes again
  // only from the first child it moved or changed, over memory read in a row.
  at: number;
  digits: Uint8Array;
  ends: Uint32Array;
  states: Uint32Array;
  // In the tree and counted in the signatures.
  attached: boolean;
  // Was out of the host while changes to it went unseen: signed again if it comes back.
  stale: boolean;
  placed: number;
  refreshed: number;
}

const NO_DIGITS = new Uint8Array(0);
const NO_WORDS = new Uint32Array(0);
const ZERO = 48;

function digitCount(value: number): number {
  let count = 1;
  for (; value >= 10; count++) value = Math.floor(value / 10);
  return count;
}

// Writes the value's decimal digits so that they end at `end`.
function writeDigits(into: Uint8Array, end: number, value: number): void {
  do {
    into[--end] = ZERO + (value % 10);
    value = Math.floor(value / 10);
  } while (value > 0);
}

function grown<T extends Uint8Array | Uint32Array>(array: T, size: number): T {
  if (array.length >= size) return array;
  const bigger = new (array.constructor as new (length: number) => T)(Math.max(size, array.length * 2));
  bigger.set(array);
  return bigger;
}

const buffered = (entry: Entry) => entry.ends !== NO_WORDS;

// The children's digits again from `from` on, after their list changed.
function encodeFrom(entry: Entry, from: number): void {
  const { children } = entry;
  entry.ends = grown(entry.ends, children.length);
  entry.states = grown(entry.states, children.length);
  let at = from === 0 ? 0 : entry.ends[from - 1];
  entry.digits = grown(entry.digits, at + (children.length - from) * 10);
  for (let child = from; child < children.length; child++) {
    const { whole } = children[child];
    at += digitCount(whole);
    writeDigits(entry.digits, at, whole);
    entry.ends[child] = at;
  }
}

// One child's digits again after its whole signature changed, moving what follows if their count did.
function recode(entry: Entry, child: number): void {
  const { ends } = entry;
  const whole = entry.children[child].whole;
  const last = entry.children.length - 1;
  const start = child === 0 ? 0 : ends[child - 1];
  const moved = digitCount(whole) - (ends[child] - start);
  if (moved !== 0) {
    const total = ends[last];
    entry.digits = grown(entry.digits, total + moved);
    entry.digits.copyWithin(ends[child] + moved, ends[child], total);
    for (let at = child; at <= last; at++) ends[at] += moved;
  }
  writeDigits(entry.digits, ends[child], whole);
}

const follows = (later: Entry, earlier: Entry) => (earlier.element.compareDocumentPosition(later.element) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;

// The `count` entries that come last in document order, without ordering them all.
function lastInOrder(entries: Set<Entry>, count: number): Entry[] {
  if (count >= entries.size) return [...entries];
  const last: Entry[] = [];
  for (const entry of entries) {
    if (last.length === count && !follows(entry, last[0])) continue;
    let at = last.length;
    while (at > 0 && follows(last[at - 1], entry)) at--;
    last.splice(at, 0, entry);
    if (last.length > count) last.shift();
  }
  return last;
}

const OBSERVED: MutationObserverInit = { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ["data-drawn"] };

/**
 * A host's signatures kept up to date from its mutation records, giving the same changed elements as
 * `changedElements` over a fresh signing against the signatures of the previous call. Only the
 * elements the records name, their ancestors and what was added are signed again, so the work
 * follows what changed rather than the size of the host (the elements come in the visit's order,
 * not necessarily in document order). A pass that replaces everything costs about twice a fresh
 * signing: the old signatures are taken out of the counts as the new ones go in.
 */
export class ChangeSignatures {
  private readonly host: Element;
  private readonly observer: MutationObserver;
  private records: MutationRecord[] = [];
  private readonly root: Entry;
  private readonly entries = new WeakMap<Element, Entry>();
  // The entries of each whole signature: one entry, or a set where there are equal ones.
  private readonly wholes = new Map<number, Entry | Set<Entry>>();
  private readonly owns = new Map<number, number>();
  // Counts as they were at the last call, for the signatures touched since.
  private wholesBefore = new Map<number, number>();
  private ownsBefore = new Map<number, boolean>();
  // The state of one call.
  private dirty = new Set<Element>();
  private onPath = new Set<Element>();
  private pathChildren = new Map<Element, Element[]>();
  // Entries put in the tree, and signed again, by this call (marked with its number).
  private call = 1;
  private dropped: Entry[] = [];

  /** Signs the host's content and watches it; `onChange` hears of every batch of changes. */
  constructor(host: Element, onChange: () => void = () => undefined) {
    this.host = host;
    this.root = this.entry(host, null);
    this.dirty.add(host);
    this.refresh(this.root, true);
    this.settle();
    this.observer = new MutationObserver((batch) => {
      this.records = this.records.concat(batch);
      this.forgetRemoved(batch);
      onChange();
    });
    // `data-drawn` decides what is signed, so its changes count; no other attribute does.
    this.observer.observe(host, OBSERVED);
  }

  disconnect(): void {
    this.observer.disconnect();
    this.records = [];
  }

  /** The elements changed since the last call (or since signing). */
  changed(): Element[] {
    const records = this.records.concat(this.observer.takeRecords());
    this.records = [];
    for (const record of records) {
      // A text's element, or the element whose children (or a child's `data-drawn`) changed.
      const target = record.type === "childList" ? record.target : record.target.parentNode;
      if (target && target.nodeType === 1) this.noteDirty(target as Element);
    }
    if (this.onPath.size === 0) {
      this.dirty.clear();
      return [];
    }
    this.refresh(this.root, this.dirty.has(this.host));
    for (const entry of this.dropped) this.detach(entry);
    const marked = this.marks();
    this.settle();
    return marked;
  }

  // Once a batch is told, changes to what is out of the host are no longer seen: what was taken out
  // and is still out is not trusted again.
  private forgetRemoved(batch: readonly MutationRecord[]): void {
    for (const record of batch) {
      for (const node of record.removedNodes) {
        if (node.nodeType !== 1 || this.host.contains(node)) continue;
        this.forget(node as Element);
        for (const element of (node as Element).querySelectorAll("*")) this.forget(element);
      }
    }
  }

  private forget(element: Element): void {
    const entry = this.entries.get(element);
    if (entry) entry.stale = true;
  }

  private noteDirty(element: Element): void {
    const path: Element[] = [];
    for (let node: Element | null = element; node !== this.host; node = node.parentElement) {
      if (node === null || node.hasAttribute("data-drawn")) return;
      if (this.onPath.has(node)) break;
      path.push(node);
    }
    this.dirty.add(element);
    for (const node of path) {
      this.onPath.add(node);
      const parent = node.parentElement!;
      const siblings = this.pathChildren.get(parent);
      if (siblings) siblings.push(node);
      else this.pathChildren.set(parent, [node]);
    }
    this.onPath.add(this.host);
  }

  // Signs an element again where it or something below it changed; an entry still in the tree with
  // nothing changed below is kept as it is, wherever it moved.
  private rebuild(element: Element, parent: Entry): Entry {
    const found = this.entries.get(element);
    const kept = found !== undefined && found.attached && !found.stale;
    if (kept && !this.onPath.has(element)) {
      found.parent = parent;
      found.placed = this.call;
      return found;
    }
    const entry = kept ? found : this.entry(element, parent);
    if (!kept) this.entries.set(element, entry);
    entry.parent = parent;
    entry.placed = this.call;
    entry.refreshed = this.call;
    this.refresh(entry, !kept || this.dirty.has(element));
    return entry;
  }

  private entry(element: Element, parent: Entry | null): Entry {
    return { element, own: 0, whole: 0, children: [], parent, size: 0, attached: false, stale: false, placed: 0, refreshed: 0, at: 0, digits: NO_DIGITS, ends: NO_WORDS, states: NO_WORDS };
  }

  private refresh(entry: Entry, relist: boolean): void {
    const children = entry.children;
    let from = children.length;
    if (relist) {
      const next: Entry[] = [];
      for (let child = entry.element.firstElementChild; child; child = child.nextElementSibling) {
        if (!child.hasAttribute("data-drawn")) next.push(this.rebuild(child, entry));
      }
      for (const child of children) this.dropped.push(child);
      from = 0;
      while (from < next.length && next[from] === children[from] && next[from].refreshed !== this.call) from++;
      let size = 0;
      for (let at = 0; at < next.length; at++) {
        next[at].at = at;
        size += 1 + next[at].size;
      }
      entry.children = next;
      entry.size = size;
      if (entry !== this.root && buffered(entry)) encodeFrom(entry, from);
    } else {
      for (const element of this.pathChildren.get(entry.element) ?? []) {
        const child = this.entries.get(element)!;
        const { size, whole } = child;
        this.rebuild(element, entry);
        entry.size += child.size - size;
        from = Math.min(from, child.at);
        if (entry !== this.root && child.whole !== whole && buffered(entry)) recode(entry, child.at);
      }
    }
    if (entry === this.root) return;
    const own = relist ? ownOf(entry.element) : entry.own;
    if (!entry.attached || own !== entry.own) from = 0;
    let whole: number;
    if (!entry.attached) {
      // Signed for the first time: most entries are never signed again, so they get no buffers.
      whole = wholeOf(own, entry.children);
    } else {
      if (!buffered(entry)) {
        encodeFrom(entry, 0);
        from = 0;
      }
      whole = this.hashFrom(entry, own, from);
    }
    if (entry.attached) {
      if (whole !== entry.whole) {
        this.countWhole(entry, entry.whole, false);
        this.countWhole(entry, whole, true);
      }
      if (own !== entry.own) {
        this.countOwn(entry.own, -1);
        this.countOwn(own, 1);
      }
    } else {
      this.countWhole(entry, whole, true);
      this.countOwn(own, 1);
      entry.attached = true;
    }
    entry.own = own;
    entry.whole = whole;
  }

  // As `wholeOf`, from the hash kept after the child before `from`.
  private hashFrom(entry: Entry, own: number, from: number): number {
    const { children, digits, ends, states } = entry;
    let hash = from === 0 ? pipe(step(BASIS, String(own))) : states[from - 1];
    let at = from === 0 ? 0 : ends[from - 1];
    for (let child = from; child < children.length; child++) {
      if (child > 0) hash = pipe(hash);
      for (const end = ends[child]; at < end; at++) hash = Math.imul(hash ^ digits[at], 16777619) >>> 0;
      states[child] = hash;
    }
    return hash;
  }

  // An entry no longer in the tree, with what stayed under it, unless it moved elsewhere.
  private detach(entry: Entry): void {
    if (!entry.attached || entry.placed === this.call) return;
    entry.attached = false;
    this.countWhole(entry, entry.whole, false);
    this.countOwn(entry.own, -1);
    for (const child of entry.children) this.detach(child);
  }

  private countWhole(entry: Entry, whole: number, add: boolean): void {
    const same = this.wholes.get(whole);
    if (!this.wholesBefore.has(whole)) this.wholesBefore.set(whole, same === undefined ? 0 : same instanceof Set ? same.size : 1);
    if (add) {
      if (same === undefined) this.wholes.set(whole, entry);
      else if (same instanceof Set) same.add(entry);
      else this.wholes.set(whole, new Set([same, entry]));
    } else if (same === entry) {
      this.wholes.delete(whole);
    } else if (same instanceof Set) {
      same.delete(entry);
      if (same.size === 0) this.wholes.delete(whole);
    }
  }

  private countOwn(own: number, by: number): void {
    const count = this.owns.get(own) ?? 0;
    if (!this.ownsBefore.has(own)) this.ownsBefore.set(own, count > 0);
    if (count + by > 0) this.owns.set(own, count + by);
    else this.owns.delete(own);
  }

  private ownedBefore(own: number): boolean {
    return this.ownsBefore.get(own) ?? this.owns.has(own);
  }

  // As `changedElements`: in document order, the first entries of each signature, as many as there
  // were before, are unchanged. Only signatures touched since the last call can have more now.
  private marks(): Element[] {
    const changed: Entry[] = [];
    for (const [whole, before] of this.wholesBefore) {
      const now = this.wholes.get(whole);
      if (now === undefined) continue;
      if (!(now instanceof Set)) {
        if (before === 0) changed.push(now);
      } else if (now.size > before) {
        for (const entry of lastInOrder(now, now.size - before)) changed.push(entry);
      }
    }
    const changedBelow = new Map<Entry, number>();
    for (const entry of changed) {
      for (let up = entry.parent; up && up !== this.root; up = up.parent) changedBelow.set(up, (changedBelow.get(up) ?? 0) + 1);
    }
    // The visit goes down only through changed entries, so siblings are put in order by their places.
    const byParent = new Map<Entry, Entry[]>();
    for (const entry of changed) {
      const siblings = byParent.get(entry.parent!);
      if (siblings) siblings.push(entry);
      else byParent.set(entry.parent!, [entry]);
    }
    const marked: Element[] = [];
    const visit = (parent: Entry) => {
      const siblings = byParent.get(parent);
      if (!siblings) return;
      siblings.sort((a, b) => a.at - b.at);
      for (const entry of siblings) {
        if (entry.element.hasAttribute("data-ui-arriving")) continue;
        const holdsUnchanged = entry.size > (changedBelow.get(entry) ?? 0);
        if (!holdsUnchanged || !this.ownedBefore(entry.own)) marked.push(entry.element);
        else visit(entry);
      }
    };
    visit(this.root);
    return marked;
  }

  private settle(): void {
    this.wholesBefore = new Map();
    this.ownsBefore = new Map();
    this.dirty.clear();
    this.onPath.clear();
    this.pathChildren.clear();
    this.call += 1;
    this.dropped = [];
  }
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
  let cancelFrame: (() => void) | null = null;
  const pass = () => {
    cancelFrame = null;
    for (const element of signatures.changed()) markLanded(element, (ms, run) => world.later(ms, run));
  };
  const signatures = new ChangeSignatures(host, () => {
    if (cancelFrame === null) cancelFrame = world.requestFrame(pass);
  });
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    signatures.disconnect();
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
