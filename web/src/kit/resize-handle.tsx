import { useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { useDrag } from "./drag/use-drag";
import { cx } from "./classes";

const STEP = 16;

/**
 * A separator the person drags (or moves with the arrow keys, Home and End) to change a width.
 * `edge` is the side of the block it sits on; dragging away from the block makes it wider.
 */
export function ResizeHandle({
  label,
  edge,
  width,
  min,
  max,
  onResize,
  onResized,
  className,
  style,
}: {
  label: string;
  edge: "left" | "right";
  width?: number;
  min: number;
  max: number;
  onResize?: (width: number) => void;
  onResized?: (width: number) => void;
  className?: string;
  style?: CSSProperties;
}) {
  const self = useRef<HTMLDivElement>(null);
  const drag = useRef({ start: 0, last: 0 });
  const [dragging, setDragging] = useState(false);
  const low = Number.isFinite(min) ? min : 0;
  const high = Number.isFinite(max) ? Math.max(low, max) : low;
  const clamp = (value: number) => Math.round(Math.min(high, Math.max(low, value)));
  const direction = edge === "left" ? -1 : 1;
  const current = () => {
    if (typeof width === "number" && Number.isFinite(width)) return width;
    const parent = self.current?.parentElement?.getBoundingClientRect().width;
    return parent ? parent : low;
  };
  const handlers = useDrag({
    onPress: () => {
      const start = clamp(current());
      drag.current = { start, last: start };
    },
    onStart: () => setDragging(true),
    onMove: (point) => {
      const next = clamp(drag.current.start + (point.x - point.startX) * direction);
      if (next === drag.current.last) return;
      drag.current.last = next;
      onResize?.(next);
    },
    onDrop: () => {
      if (drag.current.last !== drag.current.start) onResized?.(drag.current.last);
    },
    // A broken-off drag puts the width back.
    onCancel: () => {
      if (drag.current.last !== drag.current.start) onResize?.(drag.current.start);
    },
    onEnd: () => setDragging(false),
  });
  const key = (event: KeyboardEvent) => {
    let next: number;
    if (event.key === "ArrowRight" || event.key === "ArrowLeft") next = clamp(current() + (event.key === "ArrowRight" ? STEP : -STEP) * direction);
    else if (event.key === "Home") next = low;
    else if (event.key === "End") next = high;
    else return;
    event.preventDefault();
    onResize?.(next);
    onResized?.(next);
  };
  const shown = typeof width === "number" && Number.isFinite(width) ? Math.round(width) : undefined;
  return (
    <div
      ref={self}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={shown}
      aria-valuemin={low}
      aria-valuemax={high}
      tabIndex={0}
      data-edge={edge}
      data-dragging={dragging ? "" : undefined}
      className={cx("ui-resize-handle", className)}
      style={style}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        handlers.onPointerDown(event);
      }}
      onKeyDown={key}
    />
  );
}
