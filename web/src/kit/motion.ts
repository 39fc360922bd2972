import { useEffect, useState, type RefObject } from "react";

/** Reads the motion settings from an element's computed style. */
export function motionOf(element: Element, durationVariable = "--motion-normal") {
  const style = getComputedStyle(element);
  const travel = Number.parseFloat(style.getPropertyValue("--motion-travel"));
  const raw = style.getPropertyValue(durationVariable).trim();
  const duration = raw.endsWith("ms") ? Number.parseFloat(raw) : raw.endsWith("s") ? Number.parseFloat(raw) * 1000 : 0;
  const easing = style.getPropertyValue("--motion-ease-move").trim() || "linear";
  return { on: Number.isFinite(travel) && travel > 0, duration: Number.isFinite(duration) ? duration : 0, easing };
}

interface Place {
  top: number;
  left: number;
  width: number;
}

/** Items of a settled container slide from their old place to their new one after a change. */
export function useListMotion(containerRef: RefObject<HTMLElement | null>, itemSelector: string, enabled = true) {
  useEffect(() => {
    const container = containerRef.current;
    if (!container || !enabled || typeof MutationObserver === "undefined") return;
    // Rows are known by their id, so a row drawn anew elsewhere (a table's row moved to another
    // block) slides from where its old element was.
    const places = new Map<Element | string, Place>();
    const keyOf = (item: Element) => item.getAttribute("data-ui-row-id") ?? item;
    const items = () =>
      Array.from(container.querySelectorAll<HTMLElement>(itemSelector)).filter((item) => !item.hasAttribute("data-leaving"));
    const measure = () => {
      places.clear();
      for (const item of items()) places.set(keyOf(item), { top: item.offsetTop, left: item.offsetLeft, width: item.offsetWidth });
    };
    measure();
    const observer = new MutationObserver(() => {
      const motion = motionOf(container);
      for (const item of items()) {
        const before = places.get(keyOf(item));
        if (!before || !motion.on || typeof item.animate !== "function") continue;
        const dx = before.left - item.offsetLeft;
        const dy = before.top - item.offsetTop;
        if (Math.abs(dx) < 1 && Math.abs(dy) < 1) continue;
        item.animate([{ translate: `${dx}px ${dy}px` }, { translate: "none" }], {
          duration: motion.duration,
          easing: motion.easing,
        });
      }
      measure();
    });
    observer.observe(container, { childList: true, subtree: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resize?.observe(container);
    return () => {
      observer.disconnect();
      resize?.disconnect();
    };
  }, [containerRef, itemSelector, enabled]);
}

/** Counts how often a value changed; components replay their change look under the count. */
export function useChangeCount(value: unknown): number {
  const [state, setState] = useState({ value, count: 0 });
  if (!Object.is(state.value, value)) {
    const next = { value, count: state.count + 1 };
    setState(next);
    return next.count;
  }
  return state.count;
}
