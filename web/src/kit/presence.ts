import { useLayoutEffect, type RefObject } from "react";

const SETTLED = "[data-ui-settled]";
/** Keys that left a container during the current microtask: an element arriving with one moved. */
const justLeft = new Map<Element, Set<string>>();
/** Leaving copies still shown; an arrival looks through these rather than through its whole container. */
const leaving = new Set<Element>();

function noteLeft(container: Element, key: string) {
  let keys = justLeft.get(container);
  if (!keys) {
    keys = new Set();
    justLeft.set(container, keys);
    queueMicrotask(() => justLeft.delete(container));
  }
  keys.add(key);
}

/** Runs once every animation of the element has finished or been cancelled. */
export function afterAnimations(element: Element, done: () => void): void {
  queueMicrotask(() => {
    const doc = element.ownerDocument;
    if (typeof element.getAnimations !== "function" || doc.hidden) {
      done();
      return;
    }
    const running = element.getAnimations().filter((animation) => {
      const target = (animation.effect as KeyframeEffect | null)?.pseudoElement;
      return !target;
    });
    if (running.length === 0) {
      done();
      return;
    }
    void Promise.all(running.map((animation) => animation.finished.catch(() => undefined))).then(done);
  });
}

function stripIds(root: Element) {
  for (const element of [root, ...Array.from(root.querySelectorAll("[id], [data-ui-row-id]"))]) {
    element.removeAttribute("id");
    element.removeAttribute("data-ui-row-id");
  }
}

export interface PresenceOptions {
  /** Bubbles and popups arrive even outside a settled container. */
  standalone?: boolean;
  /** A popover copy is shown as a popover again. */
  popover?: boolean;
  /** Laid out in its container's flow (a table's row), never floating: its leaving copy needs no measuring. */
  inFlow?: boolean;
  vetoArrival?: () => boolean;
  vetoLeaving?: () => boolean;
}

/** Arrival and leaving of a keyed element (the presence rule). */
export function usePresence(ref: RefObject<HTMLElement | null>, key: string, presence: PresenceOptions = {}) {
  const { standalone = false, popover = false, inFlow = false } = presence;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const container = element.parentElement?.closest(SETTLED) ?? null;
    if (container) {
      for (const old of Array.from(leaving)) {
        if (!old.isConnected) leaving.delete(old);
        else if (old.getAttribute("data-ui-leaving-of") === key && container.contains(old)) {
          old.remove();
          leaving.delete(old);
        }
      }
    }
    const moved = container !== null && justLeft.get(container)?.has(key) === true;
    if (!moved && (container || standalone) && !presence.vetoArrival?.()) {
      element.setAttribute("data-ui-arriving", "");
      afterAnimations(element, () => element.removeAttribute("data-ui-arriving"));
    }
    return () => {
      const holder = element.parentElement?.closest(SETTLED) ?? null;
      if (!holder || holder.closest("[data-ui-unmounting]") || presence.vetoLeaving?.()) return;
      const parent = element.parentNode;
      if (!parent || !element.isConnected) return;
      noteLeft(holder, key);
      const copy = element.cloneNode(true) as HTMLElement;
      stripIds(copy);
      copy.removeAttribute("data-ui-arriving");
      copy.setAttribute("aria-hidden", "true");
      copy.setAttribute("inert", "");
      copy.setAttribute("data-leaving", "");
      copy.setAttribute("data-ui-leaving-of", key);
      // Only a floating copy needs its box; measuring any other would lay out the whole container per leaving item.
      // Reading the position styles the page, so an element known to be in flow is not asked.
      const position = inFlow ? "static" : getComputedStyle(element).position;
      if (position === "absolute" || position === "fixed") {
        copy.style.position = "absolute";
        copy.style.top = `${element.offsetTop}px`;
        copy.style.left = `${element.offsetLeft}px`;
        copy.style.width = `${element.getBoundingClientRect().width}px`;
        copy.style.margin = "0";
      }
      parent.insertBefore(copy, element);
      leaving.add(copy);
      if (popover && typeof copy.showPopover === "function") {
        try {
          copy.showPopover();
        } catch {
          // Not in the document any more.
        }
      }
      const drop = () => {
        copy.remove();
        leaving.delete(copy);
      };
      queueMicrotask(() => {
        if (element.isConnected) drop();
      });
      afterAnimations(copy, drop);
    };
    // The key and flags are fixed for one element's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
