import { useLayoutEffect, type RefObject } from "react";

const SETTLED = "[data-ui-settled]";
/** Keys that left a container during the current microtask: an element arriving with one moved. */
const justLeft = new Map<Element, Set<string>>();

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
  vetoArrival?: () => boolean;
  vetoLeaving?: () => boolean;
}

/** Arrival and leaving of a keyed element (the presence rule). */
export function usePresence(ref: RefObject<HTMLElement | null>, key: string, presence: PresenceOptions = {}) {
  const { standalone = false, popover = false } = presence;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const container = element.parentElement?.closest(SETTLED) ?? null;
    if (container) {
      for (const old of Array.from(container.querySelectorAll(`[data-ui-leaving-of]`))) {
        if (old.getAttribute("data-ui-leaving-of") === key) old.remove();
      }
    }
    const moved = container !== null && justLeft.get(container)?.has(key) === true;
    if (!moved && (container || standalone) && !presence.vetoArrival?.()) {
      element.setAttribute("data-ui-arriving", "");
      afterAnimations(element, () => element.removeAttribute("data-ui-arriving"));
    }
    let lastBox = element.getBoundingClientRect();
    const remember = () => (lastBox = element.getBoundingClientRect());
    element.addEventListener("animationend", remember);
    return () => {
      element.removeEventListener("animationend", remember);
      const holder = element.parentElement?.closest(SETTLED) ?? null;
      if (!holder || holder.closest("[data-ui-unmounting]") || presence.vetoLeaving?.()) return;
      const parent = element.parentNode;
      if (!parent || !element.isConnected) return;
      lastBox = element.getBoundingClientRect();
      noteLeft(holder, key);
      const copy = element.cloneNode(true) as HTMLElement;
      stripIds(copy);
      copy.removeAttribute("data-ui-arriving");
      copy.setAttribute("aria-hidden", "true");
      copy.setAttribute("inert", "");
      copy.setAttribute("data-leaving", "");
      copy.setAttribute("data-ui-leaving-of", key);
      const floating = getComputedStyle(element).position === "absolute" || getComputedStyle(element).position === "fixed";
      if (floating) {
        copy.style.position = "absolute";
        copy.style.top = `${element.offsetTop}px`;
        copy.style.left = `${element.offsetLeft}px`;
        copy.style.width = `${lastBox.width}px`;
        copy.style.margin = "0";
      }
      parent.insertBefore(copy, element);
      if (popover && typeof copy.showPopover === "function") {
        try {
          copy.showPopover();
        } catch {
          // Not in the document any more.
        }
      }
      queueMicrotask(() => {
        if (element.isConnected) copy.remove();
      });
      afterAnimations(copy, () => copy.remove());
    };
    // The key and flags are fixed for one element's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
