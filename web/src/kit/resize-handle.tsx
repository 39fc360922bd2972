import { useRef, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { cx } from "./classes";

const STEP = 16;

/**
 * A separator the person drags (or moves with the arrow keys) to change a width. `edge` is the
 * side of the block it sits on; dragging away from the block makes it wider.
 */
export function ResizeHandle({
  label,
  edge,
  width,
  least,
  greatest,
  onChange,
  onDone,
  className,
  style,
}: {
  label: string;
  edge: "left" | "right";
  width: number;
  least: number;
  greatest: number;
  onChange: (width: number) => void;
  onDone: (width: number) => void;
  className?: string;
  style?: CSSProperties;
}) {
  const drag = useRef<{ x: number; width: number; last: number } | null>(null);
  const clamp = (value: number) => Math.round(Math.min(greatest, Math.max(least, value)));
  const moved = (event: PointerEvent) => {
    const start = drag.current;
    if (!start) return;
    const delta = (event.clientX - start.x) * (edge === "right" ? 1 : -1);
    start.last = clamp(start.width + delta);
    onChange(start.last);
  };
  const ended = (event: PointerEvent) => {
    const start = drag.current;
    if (!start) return;
    drag.current = null;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    onDone(start.last);
  };
  const key = (event: KeyboardEvent) => {
    const grow = edge === "right" ? "ArrowRight" : "ArrowLeft";
    const shrink = edge === "right" ? "ArrowLeft" : "ArrowRight";
    if (event.key !== grow && event.key !== shrink) return;
    event.preventDefault();
    const next = clamp(width + (event.key === grow ? STEP : -STEP));
    onChange(next);
    onDone(next);
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={Math.round(width)}
      aria-valuemin={least}
      aria-valuemax={greatest}
      tabIndex={0}
      data-edge={edge}
      className={cx("ui-resize-handle", className)}
      style={style}
      onPointerDown={(event) => {
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, width, last: width };
      }}
      onPointerMove={moved}
      onPointerUp={ended}
      onPointerCancel={ended}
      onKeyDown={key}
    />
  );
}
