// While a dialog is open in a layer, what the layer lies over goes inert: neither Tab nor a screen
// reader reaches it. Two layers may lie over the same part, so each part's holds are counted, and
// a part that was inert before stays so.
const holds = new WeakMap<Element, { count: number; wasInert: boolean }>();

function hold(part: Element) {
  const held = holds.get(part);
  if (held) held.count++;
  else {
    holds.set(part, { count: 1, wasInert: part.hasAttribute("inert") });
    part.setAttribute("inert", "");
  }
}

function release(part: Element) {
  const held = holds.get(part);
  if (!held || --held.count > 0) return;
  holds.delete(part);
  if (!held.wasInert) part.removeAttribute("inert");
}

/**
 * Makes inert what comes before `box` in its parent (what comes after is drawn above it), but for
 * parts marked `data-above-dialogs`, parts added meanwhile too; returns the undo.
 */
export function inertBehind(box: Element): () => void {
  const parent = box.parentElement;
  if (!parent) return () => undefined;
  const held = new Set<Element>();
  const cover = () => {
    for (const part of parent.children) {
      if (part === box) break;
      if (held.has(part) || part.hasAttribute("data-above-dialogs")) continue;
      held.add(part);
      hold(part);
    }
  };
  cover();
  const watch = new MutationObserver(cover);
  watch.observe(parent, { childList: true });
  return () => {
    watch.disconnect();
    for (const part of held) release(part);
  };
}
