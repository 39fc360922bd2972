import type { CSSProperties, ReactNode } from "react";
import { cx } from "./classes";

/** A frosted surface that content sits on. */
export function Glass({ children, className, style }: { children?: ReactNode; className?: string; style?: CSSProperties }) {
  return (
    <div className={cx("ui-glass", className)} style={style}>
      {children}
    </div>
  );
}
