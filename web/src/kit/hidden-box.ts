// Windowed lists in a scroll box that may be hidden (another view shown in its place) and shown
// again: what the list reads of the box while it has no height is not where the view stands.
import { measureElement, observeElementOffset, observeElementRect, type Virtualizer } from "@tanstack/react-virtual";

/** Not laid out at all (in a hidden view), as against laid out with no width. */
export const unshown = (element: Element | null | undefined) => !!element && element.clientWidth === 0 && element.getClientRects().length === 0;

// A list in a view set aside reads no size and no scroll: taking them would draw its rows again
// twice, once for nobody and once on its return. These keep what was read while it showed.
export const observeShownRect: typeof observeElementRect = (instance, seen) => observeElementRect(instance, (rect) => unshown(instance.scrollElement) || seen(rect));
export const observeShownOffset: typeof observeElementOffset = (instance, seen) =>
  observeElementOffset(instance, (offset, scrolling) => unshown(instance.scrollElement) || seen(offset, scrolling));

// A hidden box reads as scrolled to the top, and its place comes back (or not, as the engine has
// it) with no scroll event: the list takes no place read while the box is hidden, and reads it
// again once the box is shown, in the next frame, after anything that puts the place back has done
// so. Where the list owns its box, it puts back the place it holds itself, or its end.
function observeWhileShown<S extends HTMLElement, T extends Element>(instance: Virtualizer<S, T>, seen: (offset: number, scrolling: boolean) => void, putsBack: boolean) {
  const box = instance.scrollElement;
  const host = instance.targetWindow;
  const stop = observeElementOffset(instance, (offset, scrolling) => {
    if (box && box.clientHeight > 0) seen(offset, scrolling);
  });
  if (!box || !host?.ResizeObserver) return stop;
  let hidden = box.clientHeight === 0;
  let atEnd = false;
  let frame = 0;
  const observer = new host.ResizeObserver(() => {
    if (box.clientHeight === 0) {
      // Read before the list takes the box's new size: it still stands where the view was.
      if (!hidden) atEnd = instance.getTotalSize() - (instance.scrollRect?.height ?? 0) - (instance.scrollOffset ?? 0) <= instance.options.scrollEndThreshold;
      hidden = true;
      return;
    }
    if (!hidden) return;
    hidden = false;
    const held = instance.scrollOffset;
    // At the end it goes back to the end, past what came while hidden.
    if (putsBack && atEnd) instance.scrollToEnd();
    else if (putsBack && held !== null && Math.abs(box.scrollTop - held) >= 1) box.scrollTop = held;
    host.cancelAnimationFrame(frame);
    frame = host.requestAnimationFrame(() => {
      if (box.clientHeight > 0) seen(box.scrollTop, false);
    });
  });
  observer.observe(box);
  return () => {
    stop?.();
    observer.disconnect();
    host.cancelAnimationFrame(frame);
  };
}

/** For a list in a box that puts its own place back once shown (a follower of its end). */
export function observeShownScroll<S extends HTMLElement, T extends Element>(instance: Virtualizer<S, T>, seen: (offset: number, scrolling: boolean) => void) {
  return observeWhileShown(instance, seen, false);
}

/** For a list that owns its box: shown again, the box goes back to where the list stands. */
export function observeOwnScroll<S extends HTMLElement, T extends Element>(instance: Virtualizer<S, T>, seen: (offset: number, scrolling: boolean) => void) {
  return observeWhileShown(instance, seen, true);
}

// An entry is never without height: none means it is not laid out (a hidden box), and taking that
// for its size would let every entry into the window. It keeps the size it had, or the guess.
export function measureShown<S extends HTMLElement, T extends Element>(element: T, entry: ResizeObserverEntry | undefined, instance: Virtualizer<S, T>) {
  const size = measureElement(element, entry, instance);
  return size > 0 ? size : keptSize(element, instance);
}

/** The size an entry had when last laid out, or the guess. */
export function keptSize<S extends Element, T extends Element>(element: T, instance: Virtualizer<S, T>) {
  const index = instance.indexFromElement(element);
  return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index);
}
