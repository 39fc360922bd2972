import { useSyncExternalStore, type CSSProperties } from "react";
import { createLucideIcon, type LucideIcon, type LucideIconNode } from "lucide-react";
import { cx } from "./classes";
import { ICON_NAME_TEXT, type IconName } from "./icon-names";
import { PAGE_ICONS } from "./page-icons";

export type { IconName };

// The start script carries only the page's own icons. The rest of the set is one JSON text in a
// chunk of its own, loaded with the kit that views import (a view is never drawn before it) and
// parsed the first time a name outside the page's own is drawn; an icon asked for sooner is drawn
// once the set has come.
export const ICON_NAMES = ICON_NAME_TEXT.split(" ") as IconName[];

type Drawing = LucideIconNode[];
let knownNames: Set<string> | undefined;
let drawings: Record<string, [Drawing, string[]?]> | undefined;
const made = new Map<string, LucideIcon>(Object.entries(PAGE_ICONS));
let setText: string | undefined;
let setLoading: Promise<void> | undefined;
const setWaiters = new Set<() => void>();

/** Loads the rest of the icon set once; an icon drawn before it came is drawn again. */
export function loadIconSet(): Promise<void> {
  setLoading ??= import("./icon-set").then(
    ({ ICON_SET_TEXT }) => {
      setText = ICON_SET_TEXT;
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
  drawings ??= JSON.parse(setText) as Record<string, [Drawing, string[]?]>;
  const entry = drawings[name];
  if (!entry) return undefined;
  const [drawing, aliases] = entry;
  // The set's file leaves out React's keys; children are numbered in order.
  const node = drawing.map(([tag, attributes], at): LucideIconNode => [tag, { ...attributes, key: String(at) }]);
  const component = createLucideIcon({ name, size: 24, node, ...(aliases ? { aliases } : {}) });
  made.set(name, component);
  return component;
}

export function Icon({ name, className, style }: { name: IconName; className?: string; style?: CSSProperties }) {
  useSyncExternalStore(waitForSet, setLoaded, setLoaded);
  const Drawn = isIconName(name) ? iconComponent(name) : undefined;
  if (!Drawn) return null;
  return <Drawn className={cx("ui-icon", className)} style={style} aria-hidden="true" strokeWidth={1.75} focusable="false" />;
}
