import { useEffect, useState, type CSSProperties, type RefObject } from "react";

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Room {
  backdrop: Rect;
  room: Rect;
}

const width = (rect: Rect) => rect.right - rect.left;
const height = (rect: Rect) => rect.bottom - rect.top;
const union = (rects: readonly Rect[]): Rect | null =>
  rects.length === 0
    ? null
    : {
        left: Math.min(...rects.map((rect) => rect.left)),
        top: Math.min(...rects.map((rect) => rect.top)),
        right: Math.max(...rects.map((rect) => rect.right)),
        bottom: Math.max(...rects.map((rect) => rect.bottom)),
      };
const overlaps = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * Where dialogs go while one covers the window: the blocks' union narrowed by panels, then kept
 * clear of floating layers and the tray when a large enough piece is left beside them.
 */
export function dialogRoom(blocks: readonly Rect[], panels: ReadonlyArray<Rect & { side: "left" | "right" }>, layers: ReadonlyArray<readonly Rect[]>): Room | null {
  const all = union(blocks);
  if (!all) return null;
  const backdrop = { ...all };
  for (const panel of panels) {
    if (panel.side === "right") backdrop.right = Math.min(backdrop.right, panel.left);
    else backdrop.left = Math.max(backdrop.left, panel.right);
  }
  let room = { ...backdrop };
  const leastWidth = (width(backdrop) * 2) / 3;
  const leastHeight = (height(backdrop) * 2) / 3;
  for (const parts of layers) {
    const layer = union(parts);
    if (!layer || !overlaps(layer, room)) continue;
    const pieces: Rect[] = [
      { ...room, right: Math.min(room.right, layer.left) },
      { ...room, left: Math.max(room.left, layer.right) },
      { ...room, bottom: Math.min(room.bottom, layer.top) },
      { ...room, top: Math.max(room.top, layer.bottom) },
    ].filter((piece) => width(piece) >= leastWidth && height(piece) >= leastHeight);
    if (pieces.length === 0) continue;
    room = pieces.reduce((best, piece) => (width(piece) * height(piece) > width(best) * height(best) ? piece : best));
  }
  return { backdrop, room };
}

/** The dialog layer's style for a room, placed within the given origin. */
export function roomStyle({ backdrop, room }: Room, origin: { left: number; top: number }): CSSProperties {
  return {
    inset: "auto",
    left: backdrop.left - origin.left,
    top: backdrop.top - origin.top,
    width: width(backdrop),
    height: height(backdrop),
    ["--ui-dialog-room-top" as string]: `${room.top - backdrop.top}px`,
    ["--ui-dialog-room-right" as string]: `${backdrop.right - room.right}px`,
    ["--ui-dialog-room-bottom" as string]: `${backdrop.bottom - room.bottom}px`,
    ["--ui-dialog-room-left" as string]: `${room.left - backdrop.left}px`,
  };
}

const rectOf = (element: Element): Rect => {
  const { left, top, right, bottom } = element.getBoundingClientRect();
  return { left, top, right, bottom };
};
const shows = (element: Element) => !(element as HTMLElement).hidden && element.getClientRects().length > 0;

/**
 * Measures the shown layout under `frameRef` while `active`, and follows its changes; the style
 * places the dialog layer within the parent of `layerRef`. Refs, not elements in state: the
 * elements matter only while a dialog covers, and setting them would render the window again.
 */
export function useDialogRoom(frameRef: RefObject<HTMLElement | null>, layerRef: RefObject<HTMLElement | null>, active: boolean, redo: unknown): CSSProperties | undefined {
  const [style, setStyle] = useState<{ text: string; style: CSSProperties } | undefined>(undefined);
  useEffect(() => {
    const frame = frameRef.current;
    if (!frame || !active) return;
    const measure = () => {
      const blocks = [...frame.querySelectorAll(".shell-block")].filter((block) => shows(block) && !block.hasAttribute("data-above-dialogs") && !block.parentElement?.closest(".shell-block"));
      const panels = [...frame.querySelectorAll<HTMLElement>(".shell-panel")].filter(shows).map((panel) => ({ ...rectOf(panel), side: panel.dataset.panel === "left" ? ("left" as const) : ("right" as const) }));
      const layers = [...frame.querySelectorAll(".shell-floating")].filter(shows).map((layer) => [rectOf(layer)]);
      const trayItems = [...frame.querySelectorAll(".shell-tray-item")].filter(shows).map(rectOf);
      if (trayItems.length > 0) layers.push(trayItems);
      const found = dialogRoom(blocks.map(rectOf), panels, layers);
      const layerParent = layerRef.current?.parentElement;
      const origin = layerParent ? rectOf(layerParent) : { left: 0, top: 0 };
      const next = found ? roomStyle(found, origin) : undefined;
      const text = JSON.stringify(next ?? null);
      setStyle((old) => (old?.text === text ? old : next ? { text, style: next } : undefined));
    };
    measure();
    const sizes = new ResizeObserver(measure);
    for (const element of frame.querySelectorAll(".shell-block, .shell-layer, .shell-tray, .shell-tray-item")) sizes.observe(element);
    const changes = new MutationObserver(measure);
    changes.observe(frame, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden"] });
    frame.addEventListener("transitionend", measure);
    frame.addEventListener("animationend", measure);
    window.addEventListener("resize", measure);
    return () => {
      sizes.disconnect();
      changes.disconnect();
      frame.removeEventListener("transitionend", measure);
      frame.removeEventListener("animationend", measure);
      window.removeEventListener("resize", measure);
    };
  }, [frameRef, layerRef, active, redo]);
  return active ? style?.style : undefined;
}
