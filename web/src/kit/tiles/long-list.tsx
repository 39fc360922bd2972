import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import {
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type Ref,
} from "react";
import { cx } from "../classes";
import { ListContext, type ListHandle } from "../lists/list";
import { useRovingList, type RovingOrder } from "../lists/roving";
import { motionOf } from "../motion";

export interface LongListGroup {
  key: string;
  label: string;
  [more: string]: unknown;
}

export interface LongListProps<Item> {
  ref?: Ref<ListHandle>;
  label: string;
  items: readonly Item[];
  rowId: (item: Item) => string;
  renderRow: (item: Item) => ReactNode;
  rowHeight?: number;
  groupOf?: (item: Item) => LongListGroup;
  renderGroup?: (group: LongListGroup) => ReactNode;
  selectedId?: string | null;
  onSelect?: (id: string) => void;
  onOpen?: (id: string, row: HTMLElement) => void;
  shortcuts?: Record<string, (id: string) => void>;
  className?: string;
  style?: CSSProperties;
}

type Entry<Item> =
  | { kind: "heading"; key: string; group: LongListGroup; groupAt: number }
  | { kind: "row"; key: string; id: string; item: Item; groupAt: number };

function groupOrNone<Item>(groupOf: ((item: Item) => LongListGroup) | undefined, item: Item): LongListGroup | null {
  if (!groupOf) return null;
  try {
    const group = groupOf(item);
    return group && typeof group === "object" ? { ...group, key: String(group.key), label: String(group.label ?? group.key) } : null;
  } catch {
    return null;
  }
}

/** Entries in order: each row, and before a row whose group differs from the previous row's, its heading. */
function entriesOf<Item>(items: readonly Item[], rowId: (item: Item) => string, groupOf: ((item: Item) => LongListGroup) | undefined, headed: boolean): Entry<Item>[] {
  const entries: Entry<Item>[] = [];
  const seen = new Set<string>();
  let lastGroup: string | null = null;
  let groupAt = -1;
  // A heading's key stays the same when rows arrive elsewhere, so its measured height is kept.
  const headings = new Map<string, number>();
  items.forEach((item, index) => {
    let id: string;
    try {
      id = String(rowId(item));
    } catch {
      id = `row-${index}`;
    }
    if (seen.has(id)) id = `${id}\u0000${index}`;
    seen.add(id);
    const group = headed ? groupOrNone(groupOf, item) : null;
    if (group && group.key !== lastGroup) {
      lastGroup = group.key;
      const repeat = headings.get(group.key) ?? 0;
      headings.set(group.key, repeat + 1);
      entries.push({ kind: "heading", key: repeat === 0 ? `group:${group.key}` : `group:${group.key}\u0000${repeat}`, group, groupAt: entries.length });
      groupAt = entries.length - 1;
    }
    entries.push({ kind: "row", key: id, id, item, groupAt: group ? groupAt : -1 });
  });
  return entries;
}

const rowGapOf = (element: HTMLElement | null) => {
  if (!element) return 0;
  const gap = Number.parseFloat(getComputedStyle(element).rowGap);
  return Number.isFinite(gap) ? gap : 0;
};

/** A virtualised list of many rows with sticky group headings, the list keys and selection. */
export function LongList<Item>({
  ref,
  label,
  items,
  rowId,
  renderRow,
  rowHeight = 48,
  groupOf,
  renderGroup,
  selectedId,
  onSelect,
  onOpen,
  shortcuts,
  className,
  style,
}: LongListProps<Item>) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useMemo(() => (Array.isArray(items) ? items : []), [items]);
  const headed = typeof renderGroup === "function";
  const entries = useMemo(() => entriesOf(list, rowId, groupOf, headed), [list, rowId, groupOf, headed]);
  const rowIds = useMemo(() => entries.flatMap((entry) => (entry.kind === "row" ? [entry.id] : [])), [entries]);
  const entryOf = useMemo(() => new Map(entries.map((entry, at) => [entry.key, at])), [entries]);
  const indexOfRow = useMemo(() => new Map(rowIds.map((id, at) => [id, at])), [rowIds]);

  const measuredRow = useRef<number | null>(null);
  const measuredHeading = useRef(0);
  const [visible, setVisible] = useState(600);
  const [gap, setGap] = useState(0);
  useLayoutEffect(() => {
    setGap(rowGapOf(scroller.current));
    setVisible(scroller.current?.clientHeight || 600);
  }, []);
  const estimate = measuredRow.current ?? (Number.isFinite(rowHeight) && rowHeight > 0 ? rowHeight : 48);

  const activeIdRef = useRef<string | null>(null);
  const topHeading = useRef(-1);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = new Set(defaultRangeExtractor(range));
      // The heading in force at the top and the row holding the tab stop are always drawn.
      let heading = -1;
      for (let at = Math.min(range.startIndex, entries.length - 1); at >= 0; at--) {
        if (entries[at]?.kind === "heading") {
          heading = at;
          break;
        }
        const groupAt = entries[at]?.groupAt ?? -1;
        if (groupAt >= 0) {
          heading = groupAt;
          break;
        }
      }
      topHeading.current = heading;
      if (heading >= 0) shown.add(heading);
      const active = activeIdRef.current === null ? undefined : entryOf.get(activeIdRef.current);
      if (active !== undefined) shown.add(active);
      return [...shown].sort((a, b) => a - b);
    },
    [entries, entryOf],
  );

  const virtualizer = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimate,
    getItemKey: (index) => entries[index]?.key ?? index,
    overscan: Math.max(4, Math.ceil(visible / Math.max(1, estimate))),
    gap,
    // A revealed row is not left under the stuck heading.
    scrollPaddingStart: headed ? measuredHeading.current : 0,
    rangeExtractor,
    initialRect: { width: 0, height: visible },
    useFlushSync: false,
    measureElement: (element) => {
      const height = element.getBoundingClientRect().height;
      if (element.getAttribute("data-entry") === "row" && height > 0) measuredRow.current = height;
      if (element.getAttribute("data-entry") === "heading" && height > 0) measuredHeading.current = height;
      // A row drawn with no height would let every row into the window at once.
      return Math.max(1, height);
    },
  });

  const order = useMemo<RovingOrder>(
    () => ({
      ids: rowIds,
      indexOf: (id) => indexOfRow.get(id) ?? -1,
      reveal: (id) => {
        const at = entryOf.get(id);
        if (at !== undefined) virtualizer.scrollToIndex(at, { align: "auto" });
      },
    }),
    [rowIds, indexOfRow, entryOf, virtualizer],
  );
  const roving = useRovingList({ container: scroller, onSelect, onOpen, shortcuts, order });
  activeIdRef.current = roving.activeId;
  useImperativeHandle(ref, () => ({ focus: (id) => roving.focusRow(id), row: (id) => roving.rowElement(id) }), [roving]);

  // Keep the place: relative to the end once scrolled past the top, else to the start; rows that
  // stay in view and moved slide from their old place.
  const before = useRef<{ entries: Entry<Item>[]; fromEnd: number; scrolled: boolean; tops: Map<string, number> } | null>(null);
  const snapshot = () => {
    const element = scroller.current;
    if (!element) return;
    const tops = new Map<string, number>();
    for (const row of Array.from(element.querySelectorAll<HTMLElement>("[data-entry=row]"))) {
      tops.set(row.getAttribute("data-key") ?? "", row.getBoundingClientRect().top);
    }
    before.current = { entries, fromEnd: virtualizer.getTotalSize() - element.scrollTop, scrolled: element.scrollTop > 1, tops };
  };
  useLayoutEffect(() => {
    const element = scroller.current;
    const last = before.current;
    if (element && last && last.entries !== entries) {
      if (last.scrolled) element.scrollTop = Math.max(0, virtualizer.getTotalSize() - last.fromEnd);
      const motion = motionOf(element);
      if (motion.on) {
        for (const row of Array.from(element.querySelectorAll<HTMLElement>("[data-entry=row]"))) {
          const old = last.tops.get(row.getAttribute("data-key") ?? "");
          if (old === undefined || typeof row.animate !== "function") continue;
          const dy = old - row.getBoundingClientRect().top;
          if (Math.abs(dy) >= 1) row.animate([{ translate: `0 ${dy}px` }, { translate: "none" }], { duration: motion.duration, easing: motion.easing });
        }
      }
    }
    snapshot();
  });

  const virtual = virtualizer.getVirtualItems();
  // The next heading pushes the stuck one up as it arrives.
  const pushed = (nextStart: number | undefined, size: number) => {
    const top = virtualizer.scrollOffset ?? 0;
    return nextStart !== undefined && nextStart - size < top ? `translateY(${nextStart - size - top}px)` : undefined;
  };
  const total = virtualizer.getTotalSize();
  const sticky = topHeading.current;

  // Rows of a group are wrapped in a group labelled with the group's label.
  const blocks: { groupAt: number; nodes: ReactNode[] }[] = [];
  for (const item of virtual) {
    const entry = entries[item.index];
    if (!entry) continue;
    if (entry.kind === "heading") {
      const nextStart = entries.findIndex((each, at) => at > item.index && each.kind === "heading");
      const stuck = item.index === sticky;
      const end = nextStart >= 0 ? virtualizer.measurementsCache[nextStart]?.start : undefined;
      blocks.push({
        groupAt: -2,
        nodes: [
          <div
            key={entry.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            data-entry="heading"
            className={cx("ui-long-list-heading", stuck && "ui-long-list-heading-stuck")}
            aria-hidden="true"
            style={
              stuck
                ? { position: "sticky", top: 0, zIndex: 1, transform: pushed(end, item.size) }
                : { position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }
            }
          >
            {renderGroup?.(entry.group)}
          </div>,
        ],
      });
      continue;
    }
    const node = (
      <div
        key={entry.key}
        ref={virtualizer.measureElement}
        data-index={item.index}
        data-entry="row"
        data-key={entry.key}
        className="ui-long-list-entry"
        style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
      >
        {renderRow(entry.item)}
      </div>
    );
    const block = blocks[blocks.length - 1];
    if (block && block.groupAt === entry.groupAt) block.nodes.push(node);
    else blocks.push({ groupAt: entry.groupAt, nodes: [node] });
  }

  return (
    <div
      ref={scroller}
      className={cx("ui-long-list", className)}
      style={style}
      role="listbox"
      aria-label={label}
      tabIndex={-1}
      {...roving.containerProps}
      onScroll={snapshot}
    >
      <ListContext.Provider value={{ selectedId, rowProps: roving.rowProps }}>
        <div className="ui-long-list-body" style={{ height: total, position: "relative" }}>
          {blocks.map((block, at) => {
            if (block.groupAt === -2 || block.groupAt === -1) return block.nodes;
            const heading = entries[block.groupAt];
            return (
              <div key={`group-${heading?.key ?? at}`} role="group" aria-label={heading?.kind === "heading" ? heading.group.label : undefined} className="ui-long-list-group">
                {block.nodes}
              </div>
            );
          })}
        </div>
      </ListContext.Provider>
    </div>
  );
}
