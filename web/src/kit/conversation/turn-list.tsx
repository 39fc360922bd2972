import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range, type Rect, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from "react";
import { useFollowing, type ConversationLabels } from "../chat";
import { measureShown, observeShownScroll } from "../hidden-box";
import { useAskedPicture, type Picture } from "../pictures";
import { AttachedFile, ChatTurnItem, type Turn, type TurnAttachment, type TurnPlace } from "./turn";

export type PictureLoader = (turn: number, name: string) => Promise<Picture | null>;

/** A first guess at a turn's height; each turn is measured once drawn. */
export const TURN_ESTIMATE_PX = 120;
/** Turns drawn past each edge of the view: reading and finding reach a little beyond it. */
export const TURN_OVERSCAN = 6;

/** The height a box is taken to have while it has none (not laid out yet, or hidden). */
export const UNSEEN_HEIGHT_PX = 720;

const listOf = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export interface KeyedTurns {
  turns: readonly Turn[];
  keys: string[];
}

/**
 * One key per turn: its id, with a count after it where an id repeats. Turns added after the same
 * ones as before (a message, its answer) keep the keys they had: only the new ones are keyed, as
 * long as none repeats an id.
 */
export function turnKeys(turns: readonly Turn[], before?: KeyedTurns | null): string[] {
  const kept = before && before.turns.length <= turns.length && before.turns.every((turn, index) => Object.is(turn.id, turns[index].id)) ? before : null;
  if (kept && !kept.keys.some((key) => key.includes("#"))) {
    const added = turns.slice(kept.turns.length).map((turn) => String(turn.id));
    const repeats = added.some((key, index) => added.indexOf(key) !== index || kept.keys.includes(key));
    if (!repeats) return added.length === 0 ? kept.keys : [...kept.keys, ...added];
  }
  const seen = new Map<string, number>();
  return turns.map((turn) => {
    const id = String(turn.id);
    const count = seen.get(id) ?? 0;
    seen.set(id, count + 1);
    return count === 0 ? id : `${id}#${count}`;
  });
}

const NONE: ReadonlySet<string> = new Set();

/**
 * The turns that arrive with a change rather than scroll into view later: all of them at first,
 * afterwards those whose key was not there before.
 */
export function arrivedKeys(before: readonly string[] | null, now: readonly string[]): ReadonlySet<string> {
  if (before === null) return new Set(now);
  // Added after the same keys, as a message and its answer are: those are the new ones.
  if (before.length <= now.length && before.every((key, index) => key === now[index])) return before.length === now.length ? NONE : new Set(now.slice(before.length));
  const old = new Set(before);
  return new Set(now.filter((key) => !old.has(key)));
}

// A box without a height would draw no turn at all; a window's worth is drawn until it has one.
function observeBox(instance: Virtualizer<HTMLElement, HTMLDivElement>, seen: (rect: Rect) => void) {
  return observeElementRect(instance, (rect) => seen(rect.height > 0 ? rect : { width: rect.width, height: UNSEEN_HEIGHT_PX }));
}

/**
 * Whether a turn whose height changed moves the view with it, so what is in view stays still: never
 * while the box follows the end (it keeps the end in view itself, and a move up would read as the
 * person's); else a turn first measured whose top is above the view, or a turn wholly above it
 * measured again (not while scrolling up, when it would make the turns jump).
 */
export function keepsViewStill(item: VirtualItem, instance: Virtualizer<HTMLElement, HTMLDivElement>, following: boolean): boolean {
  if (following) return false;
  const offset = instance.scrollOffset ?? 0;
  if (!instance.itemSizeCache.has(item.key)) return item.start < offset;
  return item.end <= offset && instance.scrollDirection !== "backward";
}

/** The drawn range, with the turn that holds focus kept drawn wherever it is. */
export function rangeWith(range: Range, kept: number): number[] {
  const shown = defaultRangeExtractor(range);
  if (kept < 0 || kept >= range.count || shown.includes(kept)) return shown;
  return [...shown, kept].sort((a, b) => a - b);
}

export function TurnPictures({ turn, loader, removeLabel }: { turn: Turn; loader?: PictureLoader; removeLabel: string }) {
  const files = listOf<TurnAttachment>(turn.attached).filter((file) => file !== null && typeof file === "object" && typeof file.name === "string");
  if (files.length === 0) return null;
  return (
    <>
      {files.map((file, index) =>
        file.picture === true && loader && typeof turn.id === "number" ? (
          <SentPicture key={`${index}-${file.name}`} turn={turn.id} name={file.name} loader={loader} />
        ) : (
          <AttachedFile key={`${index}-${file.name}`} name={file.name} removeLabel={removeLabel} />
        ),
      )}
    </>
  );
}

function SentPicture({ turn, name, loader }: { turn: number; name: string; loader: PictureLoader }) {
  const picture = useAskedPicture([turn, name, loader], () => loader(turn, name), "a sent picture");
  return <AttachedFile name={name} src={picture.failed ? null : picture.src} />;
}

interface SentTurnProps {
  turn: Turn;
  place: TurnPlace;
  loader?: PictureLoader;
  labels?: Partial<ConversationLabels>;
  removeLabel: string;
  onOpenLink?: (href: string) => void;
}

/**
 * A sent turn with its attachments, drawn again only when it or what it is drawn with changes; a
 * new place alone (every turn's, as a message arrives) reaches the turn's own element only.
 */
const SentTurn = memo(
  function SentTurn({ turn, place, loader, labels, removeLabel, onOpenLink }: SentTurnProps) {
    const attached = useMemo(() => <TurnPictures turn={turn} loader={loader} removeLabel={removeLabel} />, [turn, loader, removeLabel]);
    return <ChatTurnItem turn={turn} place={place} labels={labels} onOpenLink={onOpenLink} attached={attached} />;
  },
  (a, b) =>
    a.turn === b.turn && a.place.at === b.place.at && a.place.of === b.place.of && a.loader === b.loader && a.labels === b.labels && a.removeLabel === b.removeLabel && a.onOpenLink === b.onOpenLink,
);

/** One drawn turn at its place; only a turn that arrived with this drawing plays its arrival. */
function TurnEntry({
  index,
  keyText,
  start,
  arrives,
  measure,
  children,
}: {
  index: number;
  keyText: string;
  start: number;
  arrives: boolean;
  measure: (element: HTMLDivElement | null) => void;
  children: ReactNode;
}) {
  const [arrived] = useState(arrives);
  return (
    <div
      ref={measure}
      data-index={index}
      data-key={keyText}
      data-first={index === 0 ? "" : undefined}
      data-scrolled-in={arrived ? undefined : ""}
      className="ui-chat-turns-entry"
      style={{ transform: `translateY(${start}px)` }}
    >
      {children}
    </div>
  );
}

export interface TurnListProps {
  turns: readonly Turn[];
  scroller: HTMLElement | null;
  loader?: PictureLoader;
  labels?: Partial<ConversationLabels>;
  removeLabel: string;
  onOpenLink?: (href: string) => void;
}

/**
 * The sent turns of a conversation, drawn only near the view, each measured as drawn. The scroll
 * box keeps the view at the end while it is there (new turns, a reply streaming in); elsewhere the
 * list keeps it still when turns above it are measured. A long conversation then costs a keystroke
 * no more than a short one.
 */
export function TurnList(props: TurnListProps) {
  const count = props.turns.length;
  if (count === 0) return null;
  // Until the box is known its follower puts the view at the end of a list of guessed heights; the
  // list starts from there, so the view and the list agree on where it is from the first drawing.
  if (props.scroller === null) return <div className="ui-chat-turns" style={{ height: count * TURN_ESTIMATE_PX }} />;
  return <WindowedTurns {...props} scroller={props.scroller} />;
}

function WindowedTurns({ turns, scroller, loader, labels, removeLabel, onOpenLink }: TurnListProps & { scroller: HTMLElement }) {
  const keyed = useRef<KeyedTurns | null>(null);
  const arriving = useRef<ReadonlySet<string>>(NONE);
  const nextKeys = useMemo(() => turnKeys(turns, keyed.current), [turns]);
  const before = keyed.current?.keys ?? null;
  const sameKeys = before !== null && nextKeys.length === before.length && nextKeys.every((key, index) => key === before[index]);
  if (!sameKeys) arriving.current = arrivedKeys(before, nextKeys);
  if (!sameKeys || keyed.current?.turns !== turns) keyed.current = { turns, keys: sameKeys ? before : nextKeys };
  // Arrival is decided when a turn is first drawn; one drawn later scrolled in.
  useEffect(() => {
    arriving.current = NONE;
  });

  // A new key function only when the keys change: a new one measures every turn again.
  const keyList = keyed.current.keys;
  const getItemKey = useCallback((index: number) => keyList[index] ?? index, [keyList]);
  const focused = useRef<string | null>(null);
  const keysNow = useRef(keyList);
  keysNow.current = keyList;
  // Looked up only while a turn holds the focus.
  const rangeExtractor = useCallback((range: Range) => rangeWith(range, focused.current === null ? -1 : keysNow.current.indexOf(focused.current)), []);
  const count = turns.length;
  const following = useFollowing();
  const virtualizer = useVirtualizer<HTMLElement, HTMLDivElement>({
    count,
    getScrollElement: () => scroller,
    estimateSize: () => TURN_ESTIMATE_PX,
    getItemKey,
    overscan: TURN_OVERSCAN,
    rangeExtractor,
    observeElementRect: observeBox,
    observeElementOffset: observeShownScroll,
    measureElement: measureShown,
    initialRect: { width: 0, height: UNSEEN_HEIGHT_PX },
    // Following the end is the scroll box's (a second follower would take the other's moves for
    // the person's); the list keeps the view still when turns above it are measured. It starts at
    // the end while the box follows it, even where nothing is laid out to scroll yet.
    initialOffset: () => (following.current ? Math.max(scroller.scrollTop, count * TURN_ESTIMATE_PX) : scroller.scrollTop),
    // Measures in the next frame, so a growing reply never trips the observer loop limit.
    useAnimationFrameWithResizeObserver: true,
  });

  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, instance) => keepsViewStill(item, instance, following.current);

  // A turn that holds focus, or a screen reader's caret, stays drawn while the person scrolls away
  // from it; one out of view brings the view to it, so that the turns around it are drawn and the
  // way up or down goes on past those drawn, whatever holds the focus or the caret (a button, a
  // fold, plain text).
  const list = useRef<HTMLDivElement | null>(null);
  const reach = useCallback(
    (target: Node | null) => {
      const element = target instanceof Element ? target : (target?.parentElement ?? null);
      const entry = element?.closest(".ui-chat-turns-entry");
      if (!entry || !list.current?.contains(entry)) return;
      focused.current = entry.getAttribute("data-key");
      const index = Number(entry.getAttribute("data-index"));
      const view = scroller.getBoundingClientRect();
      const at = entry.getBoundingClientRect();
      if (at.bottom <= view.top) virtualizer.scrollToIndex(index, { align: "start" });
      else if (at.top >= view.bottom) virtualizer.scrollToIndex(index, { align: "end" });
    },
    [scroller, virtualizer],
  );
  useEffect(() => {
    const caret = () => reach(document.getSelection()?.focusNode ?? null);
    document.addEventListener("selectionchange", caret);
    return () => document.removeEventListener("selectionchange", caret);
  }, [reach]);
  const focusIn = (event: FocusEvent<HTMLDivElement>) => reach(event.target);
  const focusOut = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) focused.current = null;
  };

  return (
    <div ref={list} className="ui-chat-turns" style={{ height: virtualizer.getTotalSize() }} onFocus={focusIn} onBlur={focusOut}>
      {virtualizer.getVirtualItems().map((item) => {
        const turn = turns[item.index];
        if (!turn) return null;
        return (
          <TurnEntry key={item.key} index={item.index} keyText={String(item.key)} start={item.start} arrives={arriving.current.has(String(item.key))} measure={virtualizer.measureElement}>
            <SentTurn turn={turn} place={{ at: item.index + 1, of: count }} loader={loader} labels={labels} removeLabel={removeLabel} onOpenLink={onOpenLink} />
          </TurnEntry>
        );
      })}
    </div>
  );
}
