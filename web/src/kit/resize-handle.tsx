import { useRef, type CSSProperties, type KeyboardEvent } from "react";
import { useDrag } from "./drag/use-drag";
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
  /** Without one (a block that never had a width), the handle's parent is measured. */
  width?: number;
  least: number;
  greatest: number;
  onChange: (width: number) => void;
  onDone: (width: number) => void;
  className?: string;
  style?: CSSProperties;
}) {
  const own = useRef<HTMLDivElement>(null);
  const clamp = (value: number) => Math.round(Math.min(greatest, Math.max(least, value)));
  const current = () => width ?? clamp(own.current?.parentElement?.getBoundingClientRect().width ?? least);
  const start = useRef({ width: least, last: least });
  const drag = useDrag({
    onPress: () => {
      const now = current();
      start.current = { width: now, last: now };
    },
    onMove: (point) => {
      const delta = (point.x - point.startX) * (edge === "right" ? 1 : -1);
      start.current.last = clamp(start.current.width + delta);
      onChange(start.current.last);
    },
    onDrop: () => onDone(start.current.last),
    // A broken-off drag puts the width back.
    onCancel: () => onChange(start.current.width),
  });
  const key = (event: KeyboardEvent) => {
    const grow = edge === "right" ? "ArrowRight" : "ArrowLeft";
    const shrink = edge === "right" ? "ArrowLeft" : "ArrowRight";
    if (event.key !== grow && event.key !== shrink) return;
    event.preventDefault();
    const next = clamp(current() + (event.key === grow ? STEP : -STEP));
    onChange(next);
    onDone(next);
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width === undefined ? undefined : Math.round(width)}
      aria-valuemin={least}
      aria-valuemax={greatest}
      tabIndex={0}
      ref={own}
      data-edge={edge}
      className={cx("ui-resize-handle", className)}
      style={style}
      onPointerDown={(event) => {
        event.preventDefault();
        drag.onPointerDown(event);
      }}
      onKeyDown={key}
    />
  );
}
