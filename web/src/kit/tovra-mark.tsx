import type { CSSProperties } from "react";
import { cx } from "./classes";

/** The app's mark; `moving` lets it breathe while something starts. */
export function TovraMark({ size = 24, moving = false, label, className, style }: { size?: number; moving?: boolean; label?: string; className?: string; style?: CSSProperties }) {
  return (
    <svg
      className={cx("ui-mark", moving && "ui-mark-moving", className)}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      role={label ? "img" : undefined}
      aria-label={label || undefined}
      aria-hidden={label ? undefined : true}
      style={style}
    >
      {label ? <title>{label}</title> : null}
      <rect className="ui-mark-square" x="2.75" y="2.75" width="18.5" height="18.5" rx="4" />
    </svg>
  );
}
