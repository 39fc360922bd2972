import type { CSSProperties } from "react";
import { createLucideIcon, type LucideIcon, type LucideIconNode } from "lucide-react";
import { cx } from "./classes";
import { ICON_NAME_TEXT, type IconName } from "./icon-names";
import ICON_NODES_TEXT from "./icon-nodes.json?raw";
import { PAGE_ICONS } from "./page-icons";

export type { IconName };

// Every name resolves synchronously, but the start script parses only the page's own icons: the
// rest of the set is one JSON text, read the first time a name outside them is drawn.
export const ICON_NAMES = ICON_NAME_TEXT.split(" ") as IconName[];

type Drawing = LucideIconNode[];
let knownNames: Set<string> | undefined;
let drawings: Record<string, [Drawing, string[]?]> | undefined;
const made = new Map<string, LucideIcon>(Object.entries(PAGE_ICONS));

export function isIconName(name: unknown): name is IconName {
  if (typeof name !== "string") return false;
  if (made.has(name)) return true;
  knownNames ??= new Set(ICON_NAMES);
  return knownNames.has(name);
}

export function iconComponent(name: IconName): LucideIcon | undefined {
  const known = made.get(name);
  if (known || !isIconName(name)) return known;
  drawings ??= JSON.parse(ICON_NODES_TEXT) as Record<string, [Drawing, string[]?]>;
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
  const Drawn = isIconName(name) ? iconComponent(name) : undefined;
  if (!Drawn) return null;
  return <Drawn className={cx("ui-icon", className)} style={style} aria-hidden="true" strokeWidth={1.75} focusable="false" />;
}
