import type { CSSProperties } from "react";
import { icons, type LucideIcon } from "lucide-react";
import { cx } from "./classes";
import { ICON_EXPORTS } from "./icon-names";

export type IconName = keyof typeof ICON_EXPORTS;
export const ICON_NAMES = Object.keys(ICON_EXPORTS) as IconName[];

export function isIconName(name: unknown): name is IconName {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(ICON_EXPORTS, name);
}

export function iconComponent(name: IconName): LucideIcon | undefined {
  return (icons as Record<string, LucideIcon>)[ICON_EXPORTS[name]];
}

export function Icon({ name, className, style }: { name: IconName; className?: string; style?: CSSProperties }) {
  const Drawn = isIconName(name) ? iconComponent(name) : undefined;
  if (!Drawn) return null;
  return <Drawn className={cx("ui-icon", className)} style={style} aria-hidden="true" strokeWidth={1.75} focusable="false" />;
}
