import type { CSSProperties } from "react";
import { cx } from "./classes";

/** The app's mark; `moving` lets it breathe while something starts. */
export function TovraMark({ size = 48, moving = false, label, className, style }: { size?: number; moving?: boolean; label?: string; className?: string; style?: CSSProperties }) {
  return (
    <svg
      className={cx("ui-tovra-mark", className)}
      data-moving={moving ? "" : undefined}
      width={size}
      height={size}
      viewBox="0 0 48 48"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={style}
    >
      <circle cx="24" cy="24" r="20" fill="none" stroke="currentColor" strokeWidth="3" />
      <path d="M14 18h20M24 18v16" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}
