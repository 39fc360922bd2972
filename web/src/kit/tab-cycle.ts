import type { KeyboardEvent as ReactKeyboardEvent } from "react";

const FOCUSABLE =
  "a[href], area[href], button, input:not([type=hidden]), select, textarea, summary, iframe, audio[controls], video[controls], " +
  "[contenteditable]:not([contenteditable='false']), [tabindex]";

/** The elements inside `root` that Tab stops at, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.matches(":disabled") &&
      element.closest("[inert], [hidden], dialog:not([open])") === null &&
      element.getClientRects().length > 0,
  );
}

/**
 * Tab and Shift+Tab go round inside `root`: from its last stop to its first and back. A modal
 * dialog alone lets the browser take focus out to the page's body (Chromium) or its own frame
 * once per round; a dialog in a layer would let it reach what the layer covers.
 */
export function keepTabInside(event: KeyboardEvent | ReactKeyboardEvent, root: HTMLElement): void {
  if (event.key !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  const stops = tabStops(root);
  const active = root.ownerDocument.activeElement;
  if (stops.length === 0) {
    event.preventDefault();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const inside = active !== null && active !== root && root.contains(active);
  const leaving = event.shiftKey ? !inside || active === first : !inside || active === last;
  if (!leaving) return;
  event.preventDefault();
  (event.shiftKey ? last : first).focus();
}
