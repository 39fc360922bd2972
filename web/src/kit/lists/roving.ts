import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
} from "react";
import { focusKeyOf, type FocusKey } from "../focus-keys";
import type { RowHandlers, RowProps } from "../list-reach";

/** For long lists whose rows are not all drawn. */
export interface RovingOrder {
  ids: readonly string[];
  indexOf(id: string): number;
  reveal(id: string): void;
}

export interface RovingOptions {
  container: RefObject<HTMLElement | null>;
  onSelect?: (id: string) => void;
  onOpen?: (id: string, row: HTMLElement) => void;
  shortcuts?: Record<string, (id: string) => void>;
  order?: RovingOrder;
  fold?: (id: string, unfold: boolean) => void;
}

const ROW_KEYS: FocusKey[] = [
  "list.open",
  "list.fold",
  "list.unfold",
  "list.next",
  "list.previous",
  "list.first",
  "list.last",
  "list.pageDown",
  "list.pageUp",
  "list.select",
];

const PASSIVE = "a, button, input, select, textarea, [role='switch']";

/** The rows that belong to this roving element, not to a list nested inside it. */
export function rowsOf(container: HTMLElement | null): HTMLElement[] {
  if (!container) return [];
  // Without a list inside the list no row can belong to another; that spares a walk up per row.
  const nested = container.querySelector("[data-ui-roving]") !== null;
  return Array.from(container.querySelectorAll<HTMLElement>("[data-ui-row-id]")).filter(
    (row) => (!nested || row.parentElement?.closest("[data-ui-roving]") === container) && !row.hasAttribute("data-leaving"),
  );
}

/**
 * The rows of `rowsOf` as the browser lists them, without a walk over them in script, when no list
 * nests inside; null otherwise.
 */
function plainRows(container: HTMLElement): NodeListOf<HTMLElement> | null {
  if (container.querySelector("[data-ui-roving]") !== null) return null;
  return container.querySelectorAll<HTMLElement>("[data-ui-row-id]:not([data-leaving])");
}

const ROW_OR_LIST = "[data-ui-row-id], [data-ui-roving]";
const holdsRows = (node: Node) => node instanceof Element && (node.matches(ROW_OR_LIST) || node.querySelector(ROW_OR_LIST) !== null);

/** What changed under a list since its tab stop's place was last found; dirty when changes were missed. */
interface ListWatch {
  element: HTMLElement;
  observer: MutationObserver;
  dirty: boolean;
}

function watchList(element: HTMLElement): ListWatch {
  const watch: ListWatch = { element, observer: new MutationObserver(() => (watch.dirty = true)), dirty: true };
  watch.observer.observe(element, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-ui-row-id", "data-leaving", "data-ui-roving"] });
  return watch;
}

/**
 * The tab stop's place after the changes since it was last found, from the changes alone: rows
 * added before it move it on; anything else (a row taken out or moved, a row's id or leaving mark
 * changed, a row holding rows, changes missed) gives -1, and the rows are looked at instead.
 */
function placeAfterChanges(container: HTMLElement, watch: ListWatch | null, stop: HTMLElement | null, id: string, place: number): number {
  if (!watch || watch.element !== container) return -1;
  const changes = watch.observer.takeRecords();
  if (watch.dirty || !stop || !stop.isConnected || stop.getAttribute("data-ui-row-id") !== id || !isOwnRow(container, stop)) return -1;
  let moved = place;
  for (const change of changes) {
    if (change.type !== "childList") return -1;
    for (const node of change.removedNodes) if (holdsRows(node)) return -1;
    for (const node of change.addedNodes) {
      if (!holdsRows(node)) continue;
      const row = node as Element;
      if (!isOwnRow(container, row) || row.querySelector(ROW_OR_LIST) !== null) return -1;
      if (row.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) moved += 1;
    }
  }
  return moved;
}

const isOwnRow = (container: HTMLElement, element: Element) =>
  element.hasAttribute("data-ui-row-id") && !element.hasAttribute("data-leaving") && element.parentElement?.closest("[data-ui-roving]") === container;

function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return at;
  }
  return null;
}

/** Rows in one page: the scroller's height over the row's, at least 1; 10 when either is unknown. */
export function pageRows(scrollerHeight: number, rowHeight: number): number {
  if (!(scrollerHeight > 0) || !(rowHeight > 0)) return 10;
  return Math.max(1, Math.floor(scrollerHeight / rowHeight));
}

function pageOf(row: HTMLElement): number {
  const scroller = scrollerOf(row);
  return pageRows(scroller?.clientHeight ?? 0, row.getBoundingClientRect().height);
}

interface MadeRow {
  props: RowProps;
  handlers: RowHandlers;
}

const fellToBody = (doc: Document) => doc.activeElement === null || doc.activeElement === doc.body;

/** One tab stop over a list's rows, moved by the list keys. */
export function useRovingList({ container, onSelect, onOpen, shortcuts, order, fold }: RovingOptions) {
  const [activeId, setActiveId] = useState<string | null>(null);
  const active = useRef<string | null>(null);
  active.current = activeId;
  const position = useRef(0);
  const stop = useRef<HTMLElement | null>(null);
  const watch = useRef<ListWatch | null>(null);
  const inside = useRef(false);
  const pendingFocus = useRef<string | null>(null);
  // Whether the person put the tab stop where it is; a stop the list chose itself goes back to the
  // first row when its row leaves (a streamed table's arriving row, once it has settled).
  const placedByPerson = useRef(false);
  const latest = useRef({ onSelect, onOpen, shortcuts, order, fold });
  latest.current = { onSelect, onOpen, shortcuts, order, fold };

  const rowElement = useCallback(
    (id: string) => rowsOf(container.current).find((row) => row.getAttribute("data-ui-row-id") === id) ?? null,
    [container],
  );

  const focusRow = useCallback(
    (id?: string | null) => {
      const target = id ?? active.current ?? rowsOf(container.current)[0]?.getAttribute("data-ui-row-id") ?? null;
      if (target === null) return;
      const row = rowElement(target);
      placedByPerson.current = true;
      setActiveId(target);
      if (row) row.focus();
      else if (latest.current.order && latest.current.order.indexOf(target) >= 0) {
        pendingFocus.current = target;
        latest.current.order.reveal(target);
      }
    },
    [container, rowElement],
  );

  // After every drawing: keep the tab stop on a drawn row and catch focus that fell to the body.
  // It runs after every drawing on purpose; it only sets the id when the id would change.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const element = container.current;
    if (!element) return;
    const fell = inside.current && fellToBody(element.ownerDocument);
    const current = active.current;
    const keep = (row: HTMLElement, place: number) => {
      position.current = place;
      stop.current = row;
      if (pendingFocus.current === current) {
        pendingFocus.current = null;
        row.focus();
      } else if (fell) row.focus();
    };
    // The tab stop mostly stays on its row while rows arrive: its place follows from what changed.
    const moved = current === null ? -1 : placeAfterChanges(element, watch.current, stop.current, current, position.current);
    if (moved >= 0) {
      keep(stop.current!, moved);
      return;
    }
    // Found from the rows below, so what changed before now is taken into account.
    if (watch.current?.element !== element) {
      watch.current?.observer.disconnect();
      watch.current = typeof MutationObserver === "undefined" ? null : watchList(element);
    }
    if (watch.current) {
      watch.current.observer.takeRecords();
      watch.current.dirty = false;
    }
    stop.current = null;
    // Else looked for where it was, or on the last row of a list that grows: looking there first in
    // the browser's own list spares going over every row in script.
    const plain = current === null ? null : plainRows(element);
    if (plain && current !== null) {
      const last = plain.length - 1;
      const holds = (index: number) => plain[index]?.getAttribute("data-ui-row-id") === current;
      const place = holds(position.current) ? position.current : holds(last) ? last : -1;
      if (place >= 0) {
        keep(plain[place], place);
        return;
      }
    }
    const rows = rowsOf(element);
    const at = (index: number) => rows[index]?.getAttribute("data-ui-row-id") === current;
    const drawn = current === null ? -1 : at(position.current) ? position.current : rows.findIndex((_, index) => at(index));
    if (drawn >= 0) {
      keep(rows[drawn], drawn);
      return;
    }
    if (current !== null && latest.current.order && latest.current.order.indexOf(current) >= 0) return;
    if (rows.length === 0) {
      if (current !== null) setActiveId(null);
      return;
    }
    const row = rows[placedByPerson.current ? Math.min(position.current, rows.length - 1) : 0];
    const id = row.getAttribute("data-ui-row-id");
    if (id !== current) setActiveId(id);
    if (fell) row.focus();
  });

  useEffect(
    () => () => {
      watch.current?.observer.disconnect();
      watch.current = null;
    },
    [],
  );

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const focusIn = () => {
      inside.current = true;
    };
    const focusOut = (event: globalThis.FocusEvent) => {
      const to = event.relatedTarget as Node | null;
      if (to) {
        inside.current = element.contains(to);
        return;
      }
      // No new target: either the row was taken out (focus falls to the body) or the window lost focus.
      const from = event.target as Node;
      queueMicrotask(() => {
        if (from.isConnected && !element.contains(element.ownerDocument.activeElement)) inside.current = false;
      });
    };
    element.addEventListener("focusin", focusIn);
    element.addEventListener("focusout", focusOut);
    return () => {
      element.removeEventListener("focusin", focusIn);
      element.removeEventListener("focusout", focusOut);
    };
  }, [container]);

  const moveFrom = (id: string, key: FocusKey, row: HTMLElement) => {
    const { order } = latest.current;
    const drawnIds = rowsOf(container.current).map((each) => each.getAttribute("data-ui-row-id") ?? "");
    const ids = order ? order.ids : drawnIds;
    if (ids.length === 0) return;
    const at = order ? order.indexOf(id) : drawnIds.indexOf(id);
    const page = pageOf(row);
    const to =
      key === "list.next" ? at + 1
      : key === "list.previous" ? at - 1
      : key === "list.first" ? 0
      : key === "list.last" ? ids.length - 1
      : key === "list.pageDown" ? at + page
      : at - page;
    focusRow(ids[Math.max(0, Math.min(ids.length - 1, to))]);
  };

  const choose = (id: string, row: HTMLElement) => {
    latest.current.onSelect?.(id);
    latest.current.onOpen?.(id, row);
  };

  // Row props are made once per row and kept while its tab stop and place stay, so a list drawn
  // again does not make new handlers for every row; the handlers reach the latest drawing's state.
  const live = useRef({ choose, moveFrom });
  live.current = { choose, moveFrom };
  const made = useRef({ now: new Map<string, MadeRow>(), before: new Map<string, MadeRow>() });
  made.current = { now: new Map(), before: made.current.now };

  const makeRow = (id: string): RowHandlers => ({
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (event.target === event.currentTarget) {
        placedByPerson.current = true;
        setActiveId(id);
      }
    },
    onClick: (event: MouseEvent<HTMLElement>) => {
      const row = event.currentTarget;
      const passive = (event.target as Element).closest?.(PASSIVE);
      if (passive && passive !== row && row.contains(passive)) return;
      live.current.choose(id, row);
    },
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.target !== event.currentTarget) return;
      const row = event.currentTarget;
      const key = focusKeyOf(event, ROW_KEYS);
      const { fold, shortcuts, onSelect } = latest.current;
      if (key === "list.open") {
        event.preventDefault();
        if (!event.repeat) live.current.choose(id, row);
        return;
      }
      if (key === "list.fold" || key === "list.unfold") {
        if (!fold) return;
        event.preventDefault();
        fold(id, key === "list.unfold");
        return;
      }
      if (key === "list.select") {
        event.preventDefault();
        onSelect?.(id);
        return;
      }
      if (key) {
        event.preventDefault();
        live.current.moveFrom(id, key, row);
        return;
      }
      if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return;
      const shortcut = shortcuts?.[event.key];
      if (shortcut) {
        event.preventDefault();
        if (!event.repeat) shortcut(id);
      }
    },
  });

  const rowProps = (id: string): RowProps => {
    const { order } = latest.current;
    const index = order ? order.indexOf(id) : -1;
    const tabIndex = id === activeId ? 0 : -1;
    const place = order && index >= 0 ? { "aria-posinset": index + 1, "aria-setsize": order.ids.length } : null;
    const { now, before } = made.current;
    const kept = now.get(id) ?? before.get(id);
    if (kept && kept.props.tabIndex === tabIndex && kept.props["aria-posinset"] === place?.["aria-posinset"] && kept.props["aria-setsize"] === place?.["aria-setsize"]) {
      now.set(id, kept);
      return kept.props;
    }
    const handlers = kept?.handlers ?? makeRow(id);
    const props: RowProps = { "data-ui-row-id": id, tabIndex, ...(place ?? {}), ...handlers };
    now.set(id, { props, handlers });
    return props;
  };

  const containerProps = {
    "data-ui-roving": "",
    onFocus: (event: FocusEvent<HTMLElement>) => {
      if (event.target === event.currentTarget) focusRow(active.current);
    },
  };

  return { activeId, rowProps, focusRow, rowElement, containerProps };
}
