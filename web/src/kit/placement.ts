export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

const TIP_GAP = 6;
const EDGE = 8;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

/** Where a tooltip or hover card goes relative to its anchor. */
export function placeBubble(
  anchor: Box,
  bubble: { width: number; height: number },
  view: { width: number; height: number },
  placement: "above" | "below" | "beside",
): { top: number; left: number } {
  if (placement === "beside") {
    const right = anchor.left + anchor.width + TIP_GAP;
    const left =
      right + bubble.width <= view.width - EDGE
        ? right
        : clamp(anchor.left - TIP_GAP - bubble.width, EDGE, view.width - EDGE - bubble.width);
    const top = clamp(anchor.top + anchor.height / 2 - bubble.height / 2, EDGE, view.height - EDGE - bubble.height);
    return { top: Math.max(EDGE, top), left: Math.max(EDGE, left) };
  }
  const aboveTop = anchor.top - TIP_GAP - bubble.height;
  const belowTop = anchor.top + anchor.height + TIP_GAP;
  const aboveFits = aboveTop >= EDGE;
  const belowFits = belowTop + bubble.height <= view.height - EDGE;
  const useAbove = placement === "above" ? aboveFits || !belowFits : !belowFits && aboveFits;
  const top = Math.max(EDGE, useAbove ? aboveTop : belowTop);
  const left = clamp(anchor.left + anchor.width / 2 - bubble.width / 2, EDGE, view.width - EDGE - bubble.width);
  return { top, left: Math.max(EDGE, left) };
}

const POP_GAP = 4;

/** Where a popup or popover goes: below its anchor when it fits, else above. */
export function placePopup(
  anchor: Box,
  floating: { width: number; height: number },
  view: { width: number; height: number },
): { top: number; left: number } {
  const below = anchor.top + anchor.height + POP_GAP;
  const top = below + floating.height <= view.height - EDGE ? below : Math.max(EDGE, anchor.top - POP_GAP - floating.height);
  const left = Math.max(EDGE, Math.min(anchor.left, view.width - EDGE - floating.width));
  return { top, left };
}

/** The box of an anchor element; one laid out as `contents` lends its first child's box. */
export function anchorBox(anchor: Element): Box {
  let measured: Element = anchor;
  if (getComputedStyle(anchor).display === "contents" && anchor.firstElementChild) measured = anchor.firstElementChild;
  const rect = measured.getBoundingClientRect();
  return { top: rect.top, left: rect.left, width: rect.width, height: rect.height };
}
