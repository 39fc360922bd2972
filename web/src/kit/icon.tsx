import { memo, useSyncExternalStore, type CSSProperties } from "react";
import { createLucideIcon, type LucideIcon, type LucideIconNode } from "lucide-react";
import { cx } from "./classes";
import { ICON_NAME_TEXT, type IconName } from "./icon-names";
import { PAGE_ICONS } from "./page-icons";

export type { IconName };

// The start script carries only the page's own icons. The rest of the set is one JSON text in a
// chunk of its own, loaded with the kit that views import (a view is never drawn before it); each
// name outside the page's own is read out of that text the first time it is drawn, so the page
// holds the drawings it showed, not the whole set as objects. An icon asked for sooner is drawn
// once the set has come.
export const ICON_NAMES = ICON_NAME_TEXT.split(" ") as IconName[];

type Drawing = LucideIconNode[];
let knownNames: Set<string> | undefined;
const made = new Map<string, LucideIcon>(Object.entries(PAGE_ICONS));
let setText: string | undefined;
let setLoading: Promise<void> | undefined;
const setWaiters = new Set<() => void>();

/** Loads the rest of the icon set once; an icon drawn before it came is drawn again. */
export function loadIconSet(): Promise<void> {
  setLoading ??= import("./icon-set").then(
    ({ ICON_SET_TEXT }) => {
      setText = ICON_SET_TEXT;
      performance.mark?.("tovra:icon-set");
      for (const waiter of [...setWaiters]) waiter();
    },
    (error: unknown) => {
      setLoading = undefined;
      throw error;
    },
  );
  return setLoading;
}

function waitForSet(waiter: () => void): () => void {
  setWaiters.add(waiter);
  return () => setWaiters.delete(waiter);
}

const setLoaded = () => setText !== undefined;

export function isIconName(name: unknown): name is IconName {
  if (typeof name !== "string") return false;
  if (made.has(name)) return true;
  knownNames ??= new Set(ICON_NAMES);
  return knownNames.has(name);
}

export function iconComponent(name: IconName): LucideIcon | undefined {
  const known = made.get(name);
  if (known || !isIconName(name)) return known;
  if (setText === undefined) {
    loadIconSet().catch((error: unknown) => console.error("the icon set could not load", error));
    return undefined;
  }
  const entry = entryOf(setText, name);
  if (!entry) return undefined;
  const [drawing, aliases] = entry;
  // The set's file leaves out React's keys; children are numbered in order.
  const node = drawing.map(([tag, attributes], at): LucideIconNode => [tag, { ...attributes, key: String(at) }]);
  const component = createLucideIcon({ name, size: 24, node, ...(aliases ? { aliases } : {}) });
  made.set(name, component);
  return component;
}

/**
 * One name's entry of the set's text: the array after its key, found by its closing bracket
 * (strings skipped). Only keys are followed by an array, so `"name":[` is the name's entry.
 */
export function entryOf(text: string, name: string): [Drawing, string[]?] | undefined {
  const start = text.indexOf(`${JSON.stringify(name)}:[`);
  if (start < 0) return undefined;
  const from = start + JSON.stringify(name).length + 1;
  let depth = 0;
  for (let at = from; at < text.length; at++) {
    const char = text[at];
    if (char === '"') {
      for (at++; at < text.length && text[at] !== '"'; at++) if (text[at] === "\\") at++;
    } else if (char === "[" || char === "{") depth++;
    else if ((char === "]" || char === "}") && --depth === 0) {
      try {
        const entry: unknown = JSON.parse(text.slice(from, at + 1));
        return Array.isArray(entry) && Array.isArray(entry[0]) ? (entry as [Drawing, string[]?]) : undefined;
      } catch {
        return undefined;
      }
    }
  }
  return undefined;
}

/**
 * An icon of the set by name. Drawn again only when its props change (or the set comes): an icon's
 * drawing is made anew at every render, a few KB, and the buttons around it draw often.
 */
export const Icon = memo(function Icon({ name, className, style }: { name: IconName; className?: string; style?: CSSProperties }) {
  useSyncExternalStore(waitForSet, setLoaded, setLoaded);
  const Drawn = isIconName(name) ? iconComponent(name) : undefined;
  if (!Drawn) return null;
  return <Drawn className={cx("ui-icon", className)} style={style} aria-hidden="true" strokeWidth={1.75} focusable="false" />;
});
