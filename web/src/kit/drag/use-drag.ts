import { useCallback, useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";

/** Pixels the pointer travels before a press counts as a drag. */
export const DRAG_THRESHOLD = 4;

export interface DragPoint {
  x: number;
  y: number;
  startX: number;
  startY: number;
  /** The element the press began on. */
  element: HTMLElement;
}

export interface DragHandlers {
  /** Return false to refuse the press (it stays a plain click). */
  onPress?: (point: DragPoint, event: ReactPointerEvent<HTMLElement>) => boolean | void;
  /** Once, when the pointer has travelled far enough. */
  onStart?: (point: DragPoint) => void;
  /** Each pointer move after the start. */
  onMove?: (point: DragPoint) => void;
  /** Release after the start: the drag is done. */
  onDrop?: (point: DragPoint) => void;
  /** Escape, a cancelled pointer, lost capture or a blurred window: the drag ends without a move. */
  onCancel?: () => void;
  /** Every end, moved or not, after onDrop or onCancel. */
  onEnd?: (moved: boolean) => void;
}

interface Live {
  pointerId: number;
  element: HTMLElement;
  startX: number;
  startY: number;
  moved: boolean;
  stop: () => void;
}

function swallowNextClick(doc: Document) {
  const win = doc.defaultView;
  const swallow = (event: Event) => {
    event.stopPropagation();
    event.preventDefault();
    done();
  };
  const done = () => {
    doc.removeEventListener("click", swallow, true);
    win?.clearTimeout(timer);
  };
  doc.addEventListener("click", swallow, true);
  // A release that does not make a click must not eat a later one.
  const timer = win?.setTimeout(done, 0);
}

/** Swallows the click that the release of this pointer makes; a new press ends the wait. */
function swallowClickOfRelease(doc: Document, pointerId: number) {
  const released = (event: PointerEvent) => {
    if (event.pointerId !== pointerId) return;
    stop();
    if (event.type === "pointerup") swallowNextClick(doc);
  };
  const stop = () => {
    doc.removeEventListener("pointerup", released, true);
    doc.removeEventListener("pointercancel", released, true);
    doc.removeEventListener("pointerdown", stop, true);
  };
  doc.addEventListener("pointerup", released, true);
  doc.addEventListener("pointercancel", released, true);
  doc.addEventListener("pointerdown", stop, true);
}

/**
 * The kit's one drag: pointer capture from a primary press, a drag only after 4 px, and every way
 * a drag can be broken off (Escape, pointercancel, lost capture, window blur) ends it without a move.
 */
export function useDrag(handlers: DragHandlers) {
  const latest = useRef(handlers);
  latest.current = handlers;
  const live = useRef<Live | null>(null);

  useEffect(() => () => live.current?.stop(), []);

  const onPointerDown = useCallback((event: ReactPointerEvent<HTMLElement>) => {
    if (event.button !== 0 || live.current) return;
    const element = event.currentTarget;
    const point = (e: { clientX: number; clientY: number }): DragPoint => ({
      x: e.clientX,
      y: e.clientY,
      startX: event.clientX,
      startY: event.clientY,
      element,
    });
    if (latest.current.onPress?.(point(event), event) === false) return;
    const doc = element.ownerDocument;
    const win = doc.defaultView ?? window;
    const pointerId = event.pointerId;
    const state: Live = { pointerId, element, startX: event.clientX, startY: event.clientY, moved: false, stop: () => undefined };

    const finish = (drop: boolean, at?: DragPoint) => {
      if (live.current !== state) return;
      live.current = null;
      doc.removeEventListener("pointermove", move, true);
      doc.removeEventListener("pointerup", up, true);
      doc.removeEventListener("pointercancel", cancelOf, true);
      element.removeEventListener("lostpointercapture", cancel);
      win.removeEventListener("blur", cancel);
      doc.removeEventListener("keydown", key, true);
      try {
        if (element.hasPointerCapture?.(pointerId)) element.releasePointerCapture(pointerId);
      } catch {
        // The pointer is already gone.
      }
      if (state.moved) {
        swallowNextClick(doc);
        // Broken off while the button is still down: the release that comes later must not click
        // (Escape during a drag, then letting go on the item, must not open it).
        if (!drop) swallowClickOfRelease(doc, pointerId);
        if (drop && at) latest.current.onDrop?.(at);
        else latest.current.onCancel?.();
      }
      latest.current.onEnd?.(state.moved);
    };
    const move = (e: PointerEvent) => {
      if (e.pointerId !== pointerId) return;
      const at = point(e);
      if (!state.moved) {
        if (Math.hypot(at.x - state.startX, at.y - state.startY) < DRAG_THRESHOLD) return;
        state.moved = true;
        // Captured only once it is a drag, so a plain press still clicks what it pressed.
        try {
          element.setPointerCapture?.(pointerId);
          element.addEventListener("lostpointercapture", cancel);
        } catch {
          // Capture is a help, not a need: the document still hears the pointer.
        }
        latest.current.onStart?.(at);
      }
      latest.current.onMove?.(at);
    };
    const up = (e: PointerEvent) => {
      if (e.pointerId === pointerId) finish(true, point(e));
    };
    const cancel = () => finish(false);
    const cancelOf = (e: PointerEvent) => {
      if (e.pointerId === pointerId) finish(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (state.moved) {
        e.preventDefault();
        e.stopPropagation();
      }
      finish(false);
    };
    state.stop = cancel;
    live.current = state;
    doc.addEventListener("pointermove", move, true);
    doc.addEventListener("pointerup", up, true);
    doc.addEventListener("pointercancel", cancelOf, true);
    win.addEventListener("blur", cancel);
    doc.addEventListener("keydown", key, true);
  }, []);

  const cancel = useCallback(() => live.current?.stop(), []);
  return { onPointerDown, cancel };
}
