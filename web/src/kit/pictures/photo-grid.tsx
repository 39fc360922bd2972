import {
  defaultRangeExtractor,
  elementScroll,
  observeElementOffset,
  observeElementRect,
  observeWindowOffset,
  observeWindowRect,
  useVirtualizer,
  windowScroll,
  type Range,
} from "@tanstack/react-virtual";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { Button } from "../button";
import { cx } from "../classes";
import { focusKeyOf, type FocusKey } from "../focus-keys";
import { observeShownOffset, observeShownRect, unshown } from "../hidden-box";
import { Icon } from "../icon";
import { SkeletonBar, SkeletonFrame } from "../skeleton";
import { useWords } from "../../words/use-words";
import { PhotoViewer, type Photo } from "./photo-viewer";
import { usePictureCache, type CachedPicture, type Picture } from "./pictures";
import { gridColumns, gridEntries, pickGroup, pickPhoto, rowStep, type GridEntry } from "./selection";

export type { Photo } from "./photo-viewer";

export interface PhotoGroup {
  key: string;
  label: string;
  description?: string;
}

export type TileSize = "sm" | "md" | "lg";
const TILE_PX: Record<TileSize, number> = { sm: 64, md: 96, lg: 180 };
const GAP = 4;
const HEADING_PX = 52;
const GRID_KEYS: FocusKey[] = ["grid.left", "grid.right", "grid.up", "grid.down", "grid.first", "grid.last", "selection.clear"];

export interface PhotoGridProps {
  label: string;
  photos: readonly Photo[];
  size?: TileSize;
  selected?: readonly string[];
  onSelectedChange?: (ids: string[]) => void;
  groupOf?: (photo: Photo) => PhotoGroup | null;
  lead?: number;
  className?: string;
  style?: CSSProperties;
}

interface GridReach {
  label: string;
  photos: readonly Photo[];
  ids: string[];
  selectionOn: boolean;
  selected: Set<string>;
  pick: (id: string, shift: boolean) => void;
  open: (id: string) => void;
  clear: () => void;
  lookUp: (picture: Picture | undefined) => CachedPicture;
  unreadable: (picture: Picture | undefined) => void;
}

/** The drawn tile button of a photo, if any. */
function tileButton(root: Element | null, id: string): HTMLElement | null {
  return Array.from(root?.querySelectorAll<HTMLElement>("button.ui-photo-grid-tile") ?? []).find((tile) => tile.getAttribute("data-photo") === id) ?? null;
}

const tileSizeStyle = (size: TileSize | undefined): CSSProperties | undefined =>
  size && size !== "md" && TILE_PX[size] ? ({ "--ui-photo-tile": `${TILE_PX[size]}px` } as CSSProperties) : undefined;

function Tile({ photo, reach, tabIndex, caption }: { photo: Photo; reach: GridReach; tabIndex: number; caption?: ReactNode }) {
  const word = useWords();
  const found = photo.src ? ({ state: "made", url: photo.src } as const) : reach.lookUp(photo.picture);
  const [brokenUrl, setBrokenUrl] = useState<string | null>(null);
  const broken = found.state === "made" && brokenUrl === found.url;
  const alt = photo.alt ?? "";
  const selecting = reach.selected.size > 0;
  const isSelected = reach.selected.has(photo.id);
  if (found.state !== "made" || broken) {
    return (
      <span className="ui-photo-grid-tile" data-photo={photo.id}>
        {(found.state === "failed" || broken) && <Icon name="image-off" className="ui-shown-picture-failed" />}
      </span>
    );
  }
  const click = (event: MouseEvent<HTMLButtonElement>) => {
    event.currentTarget.focus({ preventScroll: true });
    if (reach.selectionOn && (selecting || event.shiftKey)) reach.pick(photo.id, event.shiftKey);
    else reach.open(photo.id);
  };
  return (
    <>
      <button
        type="button"
        className="ui-photo-grid-tile"
        data-photo={photo.id}
        tabIndex={tabIndex}
        aria-label={selecting && reach.selectionOn ? word("kit.photos.select", { alt }) : word("kit.photos.open", { alt })}
        aria-pressed={selecting && reach.selectionOn ? isSelected : undefined}
        onClick={click}
      >
        <img
          src={found.url}
          alt=""
          loading="lazy"
          decoding="async"
          onError={() => {
            setBrokenUrl(found.url);
            reach.unreadable(photo.picture);
          }}
        />
      </button>
      {reach.selectionOn && (
        <span
          className="ui-photo-grid-check"
          role="checkbox"
          tabIndex={-1}
          aria-checked={isSelected}
          aria-label={word("kit.photos.select", { alt })}
          onClick={(event) => {
            event.stopPropagation();
            reach.pick(photo.id, event.shiftKey);
          }}
        >
          <Icon name="check" />
        </span>
      )}
      {caption && <span className="ui-photo-grid-caption">{caption}</span>}
    </>
  );
}

/** A grid of photos: plain, with lead photos, or windowed in groups for large libraries. */
export function PhotoGrid({ label, photos: given, size = "md", selected, onSelectedChange, groupOf, lead = 0, className, style }: PhotoGridProps) {
  const photos = useMemo(() => (Array.isArray(given) ? given.filter((photo) => photo && typeof photo.id === "string") : []), [given]);
  const ids = useMemo(() => photos.map((photo) => photo.id), [photos]);
  const selectionOn = Array.isArray(selected) && typeof onSelectedChange === "function";
  const chosen = useMemo(() => new Set(selectionOn ? selected : []), [selectionOn, selected]);
  const anchor = useRef<string | null>(null);
  const [viewing, setViewing] = useState<number | null>(null);
  const [drawnPictures, setDrawnPictures] = useState<Array<Picture | undefined>>([]);
  const pictures = groupOf ? drawnPictures : photos.map((photo) => (photo.src ? undefined : photo.picture));
  const { lookUp, unreadable } = usePictureCache(pictures);

  const reach: GridReach = {
    label,
    photos,
    ids,
    selectionOn,
    selected: chosen,
    pick: (id, shift) => {
      if (!selectionOn) return;
      onSelectedChange!(pickPhoto(ids, selected!, shift ? anchor.current : null, id, shift));
      anchor.current = id;
    },
    open: (id) => setViewing(ids.indexOf(id)),
    clear: () => {
      if (selectionOn && chosen.size > 0) onSelectedChange!([]);
    },
    lookUp: (picture) => lookUp(picture),
    unreadable,
  };
  const pickGroupOf = (group: string[]) => {
    if (selectionOn) onSelectedChange!(pickGroup(ids, selected!, group));
  };

  return (
    <>
      {groupOf ? (
        <WindowedGrid
          reach={reach}
          size={size}
          groupOf={groupOf}
          onPickGroup={pickGroupOf}
          onDrawn={setDrawnPictures}
          className={className}
          style={style}
        />
      ) : (
        <PlainGrid reach={reach} size={size} lead={lead} className={className} style={style} />
      )}
      <PhotoViewer title={label} photos={photos} index={viewing !== null && viewing >= 0 ? viewing : null} onIndexChange={setViewing} onClose={() => setViewing(null)} />
    </>
  );
}

function useGridKeys(reach: GridReach, upDown: (id: string, step: 1 | -1) => string | null, go: (id: string) => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    const tile = (event.target as Element).closest?.("[data-photo]");
    const id = tile?.getAttribute("data-photo");
    if (!id || !(event.target as Element).matches("button.ui-photo-grid-tile")) return;
    const key = focusKeyOf(event, GRID_KEYS);
    if (!key) return;
    if (key === "selection.clear") {
      if (reach.selected.size === 0 || !reach.selectionOn) return;
      event.preventDefault();
      reach.clear();
      return;
    }
    event.preventDefault();
    const at = reach.ids.indexOf(id);
    const last = reach.ids.length - 1;
    const target =
      key === "grid.left" ? reach.ids[Math.max(0, at - 1)]
      : key === "grid.right" ? reach.ids[Math.min(last, at + 1)]
      : key === "grid.first" ? reach.ids[0]
      : key === "grid.last" ? reach.ids[last]
      : upDown(id, key === "grid.up" ? -1 : 1);
    if (target) go(target);
  };
}

function PlainGrid({ reach, size, lead, className, style }: { reach: GridReach; size: TileSize; lead: number; className?: string; style?: CSSProperties }) {
  const list = useRef<HTMLUListElement>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const leadCount = Number.isFinite(lead) && lead > 0 ? Math.floor(lead) : 0;
  const tileOf = (id: string) => tileButton(list.current, id);
  const go = (id: string) => {
    setFocused(id);
    tileOf(id)?.focus();
  };
  // Up and down follow the drawn layout: the nearest row above or below, the nearest left edge in it.
  const upDown = (id: string, step: 1 | -1) => {
    const items = Array.from(list.current?.querySelectorAll<HTMLElement>("li[data-photo]") ?? []);
    const current = items.find((item) => item.getAttribute("data-photo") === id);
    if (!current) return null;
    const here = current.getBoundingClientRect();
    const boxes = items.map((item) => ({ id: item.getAttribute("data-photo") ?? "", box: item.getBoundingClientRect() }));
    const beyond = boxes.filter(({ box }) => (step < 0 ? box.top < here.top - 0.5 : box.top > here.top + 0.5));
    if (beyond.length === 0) return null;
    const rowTop = step < 0 ? Math.max(...beyond.map(({ box }) => box.top)) : Math.min(...beyond.map(({ box }) => box.top));
    const row = beyond.filter(({ box }) => Math.abs(box.top - rowTop) < 0.5);
    row.sort((a, b) => Math.abs(a.box.left - here.left) - Math.abs(b.box.left - here.left));
    return row[0]?.id ?? null;
  };
  const keyDown = useGridKeys(reach, upDown, go);
  const stop = focused !== null && reach.ids.includes(focused) ? focused : reach.ids[0];
  return (
    <ul
      ref={list}
      className={cx("ui-photo-grid", leadCount > 0 && "ui-photo-grid-led", className)}
      aria-label={reach.label}
      data-selecting={reach.selected.size > 0 ? "" : undefined}
      style={{ ...tileSizeStyle(size), ...(leadCount > 0 ? ({ "--ui-photo-lead": Math.max(1, Math.floor(12 / leadCount)) } as CSSProperties) : {}), ...style }}
      onKeyDown={keyDown}
      onFocus={(event) => {
        const id = (event.target as Element).getAttribute?.("data-photo");
        if (id) setFocused(id);
      }}
    >
      {reach.photos.map((photo, at) => (
        <li key={photo.id} className="ui-photo-grid-item" data-photo={photo.id} data-selected={reach.selected.has(photo.id) ? "" : undefined} data-lead={at < leadCount ? "" : undefined}>
          <Tile photo={photo} reach={reach} tabIndex={photo.id === stop ? 0 : -1} caption={at < leadCount ? photo.caption : undefined} />
        </li>
      ))}
    </ul>
  );
}

function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return at;
  }
  return null;
}

function WindowedGrid({
  reach,
  size,
  groupOf,
  onPickGroup,
  onDrawn,
  className,
  style,
}: {
  reach: GridReach;
  size: TileSize;
  groupOf: (photo: Photo) => PhotoGroup | null;
  onPickGroup: (ids: string[]) => void;
  onDrawn: (pictures: Array<Picture | undefined>) => void;
  className?: string;
  style?: CSSProperties;
}) {
  const word = useWords();
  const root = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null | "document">(null);
  const [place, setPlace] = useState({ width: 0, offset: 0, viewport: 0 });
  const [focused, setFocused] = useState<string | null>(null);
  const pendingFocus = useRef<string | null>(null);
  const tile = TILE_PX[size] ?? TILE_PX.md;
  const { columns, tileWidth } = gridColumns(place.width, tile, GAP);
  const entries = useMemo(() => gridEntries(reach.photos, groupOf, columns), [reach.photos, groupOf, columns]);
  const byId = useMemo(() => new Map(reach.photos.map((photo) => [photo.id, photo])), [reach.photos]);
  const rowOf = useMemo(() => {
    const map = new Map<string, number>();
    entries.forEach((entry, index) => {
      if (entry.kind === "row") for (const id of entry.ids) map.set(id, index);
    });
    return map;
  }, [entries]);

  // The scroller and the grid's offset in it, measured at most once per animation frame.
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const found = scrollerOf(element);
    setScroller(found ?? "document");
    let frame = 0;
    const measure = () => {
      frame = 0;
      // Hidden, it keeps the place it had: nothing is drawn again, or made again, for no one.
      if (unshown(element)) return;
      const box = element.getBoundingClientRect();
      const offset = found ? box.top - found.getBoundingClientRect().top + found.scrollTop : box.top + window.scrollY;
      const viewport = found ? found.clientHeight : window.innerHeight;
      setPlace((was) => (was.width === element.clientWidth && was.offset === offset && was.viewport === viewport ? was : { width: element.clientWidth, offset, viewport }));
    };
    measure();
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(soon);
    observer?.observe(element);
    if (found) observer?.observe(found);
    window.addEventListener("resize", soon);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener("resize", soon);
    };
  }, []);

  const sticky = useRef<number | null>(null);
  const focusedRow = focused !== null ? (rowOf.get(focused) ?? null) : null;
  const rangeExtractor = useCallback(
    (range: Range) => {
      let heading: number | null = null;
      for (let index = Math.min(range.startIndex, entries.length - 1); index >= 0; index--) {
        if (entries[index]?.kind === "heading") {
          heading = index;
          break;
        }
      }
      sticky.current = heading;
      const indexes = new Set(defaultRangeExtractor(range));
      if (heading !== null) indexes.add(heading);
      if (focusedRow !== null && focusedRow < range.count) indexes.add(focusedRow);
      return [...indexes].sort((a, b) => a - b);
    },
    [entries, focusedRow],
  );

  const onDocument = scroller === "document";
  const virtualizer = useVirtualizer<Element, HTMLDivElement>({
    count: scroller === null ? 0 : entries.length,
    getScrollElement: () => (onDocument ? (window as unknown as Element) : (scroller as HTMLElement | null)),
    // Rows and headings have the sizes set here (the style gives headings 52 px, tiles are square),
    // so no row is measured: a resize watch on every row re-measured them each time the view was
    // hidden and shown again, and WebKit kept some 2 MiB from each showing.
    estimateSize: (index) => (entries[index]?.kind === "heading" ? HEADING_PX : tileWidth + GAP),
    getItemKey: (index) => entries[index]?.key ?? index,
    overscan: Math.max(4, Math.ceil((place.viewport || 600) / Math.max(1, tileWidth))),
    scrollMargin: place.offset,
    rangeExtractor,
    observeElementRect: (onDocument ? observeWindowRect : observeShownRect) as typeof observeElementRect,
    observeElementOffset: (onDocument ? observeWindowOffset : observeShownOffset) as typeof observeElementOffset,
    scrollToFn: (onDocument ? windowScroll : elementScroll) as typeof elementScroll,
    initialRect: { width: 0, height: place.viewport || 600 },
    // Drawing inside the resize observer's callback would make the browser report a resize loop.
    useFlushSync: false,
  });
  const items = virtualizer.getVirtualItems();

  // Only drawn tiles own object addresses.
  const drawnKey = items.map((item) => item.key).join("|");
  useEffect(() => {
    const pictures: Array<Picture | undefined> = [];
    for (const item of items) {
      const entry = entries[item.index];
      if (entry?.kind !== "row") continue;
      for (const id of entry.ids) {
        const photo = byId.get(id);
        if (photo && !photo.src) pictures.push(photo.picture);
      }
    }
    onDrawn(pictures);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drawnKey, entries, byId]);

  useLayoutEffect(() => {
    const id = pendingFocus.current;
    if (id === null) return;
    const button = tileButton(root.current, id);
    if (button) {
      pendingFocus.current = null;
      button.focus({ preventScroll: true });
    }
  });

  const go = (id: string) => {
    setFocused(id);
    const button = tileButton(root.current, id);
    const row = rowOf.get(id);
    if (row !== undefined) virtualizer.scrollToIndex(row, { align: "auto" });
    if (button) button.focus({ preventScroll: true });
    else pendingFocus.current = id;
  };
  const keyDown = useGridKeys(reach, (id, step) => rowStep(entries, id, step), go);
  const stop = focused !== null && byId.has(focused) ? focused : reach.ids[0];

  const drawEntry = (entry: GridEntry) => {
    if (entry.kind === "heading") {
      const all = entry.ids.length > 0 && entry.ids.every((id) => reach.selected.has(id));
      return (
        <>
          <span className="ui-photo-grid-heading-words">
            <span className="ui-photo-grid-heading-label">{entry.group.label}</span>
            {entry.group.description && <span className="ui-photo-grid-heading-description">{entry.group.description}</span>}
          </span>
          {reach.selectionOn && (
            <Button
              size="sm"
              variant="ghost"
              aria-label={word(all ? "kit.photos.deselect" : "kit.photos.select", { alt: entry.group.label, label: entry.group.label })}
              onClick={() => onPickGroup(entry.ids)}
            >
              {word(all ? "kit.photos.deselectAll" : "kit.photos.selectAll")}
            </Button>
          )}
        </>
      );
    }
    return entry.ids.map((id) => {
      const photo = byId.get(id);
      if (!photo) return null;
      return (
        <div key={id} className="ui-photo-grid-item" data-photo={id} data-selected={reach.selected.has(id) ? "" : undefined}>
          <Tile photo={photo} reach={reach} tabIndex={id === stop ? 0 : -1} />
        </div>
      );
    });
  };

  return (
    <div
      ref={root}
      role="group"
      aria-label={reach.label}
      className={cx("ui-photo-grid-windowed", className)}
      data-selecting={reach.selected.size > 0 ? "" : undefined}
      style={{ ...tileSizeStyle(size), ...style }}
      onKeyDown={keyDown}
      onFocus={(event) => {
        const id = (event.target as Element).getAttribute?.("data-photo");
        if (id) setFocused(id);
      }}
    >
      <div className="ui-photo-grid-rows" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => {
          const entry = entries[item.index];
          if (!entry) return null;
          const isSticky = entry.kind === "heading" && sticky.current === item.index;
          const top = item.start - virtualizer.options.scrollMargin;
          return (
            <div
              key={item.key}
              data-index={item.index}
              className={entry.kind === "heading" ? "ui-photo-grid-heading" : "ui-photo-grid-row"}
              data-sticky={isSticky ? "" : undefined}
              style={
                isSticky
                  ? { position: "sticky", top: 0, zIndex: 2, marginBottom: -item.size }
                  : ({ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${top}px)`, "--ui-photo-columns": columns } as CSSProperties)
              }
            >
              {drawEntry(entry)}
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** The loading look of a grid. */
function PhotoGridSkeleton({ label, size, groupOf, count = 12 }: { label?: string; size?: TileSize; groupOf?: unknown; count?: number }) {
  return (
    <SkeletonFrame label={label} className="ui-photo-grid-loading">
      {groupOf !== undefined && (
        <div className="ui-photo-grid-heading">
          <SkeletonBar width="9em" />
          <SkeletonBar width="13em" />
        </div>
      )}
      <ul className="ui-photo-grid" style={tileSizeStyle(size)}>
        {Array.from({ length: Math.max(0, Math.min(500, Math.floor(Number(count) || 0))) }, (_, index) => (
          <li key={index} className="ui-photo-grid-item">
            <span className="ui-photo-grid-tile" />
          </li>
        ))}
      </ul>
    </SkeletonFrame>
  );
}
PhotoGrid.Skeleton = PhotoGridSkeleton;
