import type { CSSProperties, ReactNode } from "react";
import { cx } from "./classes";
import { useCovered } from "./overlays";

/** A frosted surface that content sits on; it clears while a dialog covers the view. */
export function Glass({ children, fills = false, className, style }: { children?: ReactNode; fills?: boolean; className?: string; style?: CSSProperties }) {
  const covered = useCovered();
  return (
    <div className={cx("ui-glass", className)} data-covered={covered ? "" : undefined} data-fills={fills ? "" : undefined} style={style}>
      <div className="ui-glass-content">{children}</div>
    </div>
  );
}
