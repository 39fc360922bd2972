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
import { keptSize, observeOwnScroll, observeShownRect, unshown } from "../hidden-box";
import { ListContext } from "../list-reach";
import type { ListHandle } from "../lists/list";
import { useRovingList, type RovingOrder } from "../lists/roving";
import { motionOf } from "../motion";
import { LongListEntries, type LongListGroup } from "./long-list-entries";

export type { LongListGroup };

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

type Key = string | number | bigint;

// Lists with more entries than this are drawn first with only their first PROBE_ENTRIES (a
// walk over a few thousand entries costs less than the extra drawing).
const PROBE_ABOVE = 10_000;
const PROBE_ENTRIES = 64;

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
  const entries = useMemo(() => new LongListEntries(list, rowId, headed ? groupOf : undefined), [list, rowId, groupOf, headed]);

  const measuredRow = useRef<number | null>(null);
  const measuredHeading = useRef<number | null>(null);
  const [visible, setVisible] = useState(600);
  const [gap, setGap] = useState(0);
  // A long list is drawn first with only its first entries, so the virtualiser learns the heights
  // of a row and a heading before it places every entry: placed by a wrong estimate, every entry
  // after the first drawn one is placed again once the drawn ones are measured. The second drawing
  // comes in the same commit as the box's size, before anything is painted.
  const [probing, setProbing] = useState(() => entries.count > PROBE_ABOVE);
  useLayoutEffect(() => {
    setGap(rowGapOf(scroller.current));
    setVisible(scroller.current?.clientHeight || 600);
    setProbing(false);
  }, []);
  const estimate = measuredRow.current ?? (Number.isFinite(rowHeight) && rowHeight > 0 ? rowHeight : 48);

  const activeIdRef = useRef<string | null>(null);
  const topHeading = useRef(-1);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = new Set(defaultRangeExtractor(range));
      // The heading in force at the top and the row holding the tab stop are always drawn.
      let heading = -1;
      for (let at = Math.min(range.startIndex, entries.count - 1); at >= 0 && heading < 0; at--) heading = entries.headingOver(at);
      topHeading.current = heading;
      if (heading >= 0) shown.add(heading);
      const active = activeIdRef.current === null ? -1 : entries.entryOf(activeIdRef.current);
      if (active >= 0) shown.add(active);
      return [...shown].sort((a, b) => a - b);
    },
    [entries],
  );

  // Stable functions: a new one would make the virtualiser measure all rows again on every drawing.
  // Headings have their own height: estimated apart, a newly drawn one moves nothing below it.
  const headingEstimate = measuredHeading.current ?? estimate;
  const estimateSize = useMemo(() => entries.sizes(headingEstimate, estimate), [entries, estimate, headingEstimate]);
  const getItemKey = entries.quickKey;
  const virtualizer = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count: probing ? Math.min(entries.count, PROBE_ENTRIES) : entries.count,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: Math.max(4, Math.ceil(visible / Math.max(1, estimate))),
    gap,
    // A revealed row is not left under the stuck heading.
    scrollPaddingStart: headed ? (measuredHeading.current ?? 0) : 0,
    rangeExtractor,
    initialRect: { width: 0, height: visible },
    useFlushSync: false,
    observeElementRect: observeShownRect,
    observeElementOffset: observeOwnScroll,
    measureElement: (element, _entry, instance) => {
      // Hidden, a row keeps the size it had: sized again to nothing, it would be measured anew on its return.
      if (unshown(element)) return keptSize(element, instance);
      const height = element.getBoundingClientRect().height;
      if (element.getAttribute("data-entry") === "row" && height > 0) measuredRow.current = height;
      if (element.getAttribute("data-entry") === "heading" && height > 0) measuredHeading.current = height;
      // A row drawn with no height would let every row into the window at once.
      return Math.max(1, height);
    },
  });

  const order = useMemo<RovingOrder>(
    () => ({
      ids: entries.ids,
      indexOf: (id) => entries.rowPlaceOf(id),
      reveal: (id) => {
        const at = entries.entryOf(id);
        if (at >= 0) virtualizer.scrollToIndex(at, { align: "auto" });
      },
    }),
    [entries, virtualizer],
  );
  const roving = useRovingList({ container: scroller, onSelect, onOpen, shortcuts, order });
  activeIdRef.current = roving.activeId;
  useImperativeHandle(ref, () => ({ focus: (id) => roving.focusRow(id), row: (id) => roving.rowElement(id) }), [roving]);

  // Keep the place: relative to the end once scrolled past the top, else to the start; rows that
  // stay in view and moved slide from their old place. Read from the virtualiser's own numbers, so
  // no drawing forces the browser to lay the list out.
  const before = useRef<{ entries: LongListEntries<Item>; total: number; offset: number; tops: Map<Key, number> } | null>(null);
  useLayoutEffect(() => {
    const element = scroller.current;
    const last = before.current;
    const offsetNow = virtualizer.scrollOffset ?? 0;
    if (element && last && last.entries !== entries) {
      let offset = offsetNow;
      if (last.offset > 1) {
        offset = Math.max(0, virtualizer.getTotalSize() - (last.total - last.offset));
        element.scrollTop = offset;
      }
      const motion = motionOf(element);
      if (motion.on) {
        for (const item of virtualizer.getVirtualItems()) {
          const old = last.tops.get(item.key);
          if (old === undefined) continue;
          const dy = old - (item.start - offset);
          const row = dy !== 0 && Math.abs(dy) >= 1 ? element.querySelector<HTMLElement>(`[data-index="${item.index}"]`) : null;
          if (row && row.getAttribute("data-entry") === "row" && typeof row.animate === "function") {
            row.animate([{ translate: `0 ${dy}px` }, { translate: "none" }], { duration: motion.duration, easing: motion.easing });
          }
        }
      }
    }
    const tops = new Map<Key, number>();
    for (const item of virtualizer.getVirtualItems()) tops.set(item.key, item.start - offsetNow);
    before.current = { entries, total: virtualizer.getTotalSize(), offset: offsetNow, tops };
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
    if (item.index >= entries.count) continue;
    const headingNumber = entries.headingNumber(item.index);
    if (headingNumber >= 0) {
      const nextStart = entries.headings[headingNumber + 1] ?? -1;
      const stuck = item.index === sticky;
      const end = nextStart >= 0 ? virtualizer.measurementsCache[nextStart]?.start : undefined;
      blocks.push({
        groupAt: -2,
        nodes: [
          <div
            key={entries.key(item.index)}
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
            {renderGroup?.(entries.groups[headingNumber])}
          </div>,
        ],
      });
      continue;
    }
    const key = entries.key(item.index);
    const groupAt = entries.headingOver(item.index);
    const node = (
      <div
        key={key}
        ref={virtualizer.measureElement}
        data-index={item.index}
        data-entry="row"
        data-key={key}
        className="ui-long-list-entry"
        style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
      >
        {renderRow(entries.item(entries.placeAt(item.index)))}
      </div>
    );
    const block = blocks[blocks.length - 1];
    if (block && block.groupAt === groupAt) block.nodes.push(node);
    else blocks.push({ groupAt, nodes: [node] });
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
    >
      <ListContext.Provider value={{ selectedId, rowProps: roving.rowProps }}>
        <div className="ui-long-list-body" style={{ height: total, position: "relative" }}>
          {blocks.map((block, at) => {
            if (block.groupAt === -2 || block.groupAt === -1) return block.nodes;
            const heading = entries.headingNumber(block.groupAt);
            return (
              <div key={`group-${heading >= 0 ? entries.key(block.groupAt) : at}`} role="group" aria-label={heading >= 0 ? entries.groups[heading].label : undefined} className="ui-long-list-group">
                {block.nodes}
              </div>
            );
          })}
        </div>
      </ListContext.Provider>
    </div>
  );
}
