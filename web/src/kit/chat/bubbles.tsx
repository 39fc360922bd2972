import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useWords } from "../../words/use-words";
import { Button } from "../button";
import { cx } from "../classes";
import { timeOf } from "../format/times";
import { Icon } from "../icon";
import { SkeletonBar } from "../skeleton";
import { Tooltip } from "../tooltip";
import { bubblePlaces, markText, type BubblePlace } from "./bubble-runs";
import { measureShown, observeOwnScroll } from "../hidden-box";
import { ScrollBox } from "./scroll";

export interface BubbleMessage {
  id: string | number;
  at: Date | string | number;
  mine?: boolean;
  sender?: string;
  avatar?: ReactNode;
  body?: ReactNode;
  status?: ReactNode;
}

export type EarlierState = "waiting" | "loading" | "failed" | "all";

export const BUBBLE_ESTIMATE_PX = 48;
export const READY_FRAMES = 30;
const AT_END_PX = 2;

export interface BubblesProps {
  label?: string;
  messages?: readonly BubbleMessage[];
  loadEarlier?: () => Promise<unknown>;
  now?: Date;
  labels?: { loadingEarlier?: string; earlierFailed?: string; tryAgain?: string };
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
}

const isKey = (id: unknown): id is string | number => typeof id === "string" || (typeof id === "number" && Number.isFinite(id));

/** Messages that can be drawn, each id once. */
function messagesOf(value: unknown): BubbleMessage[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const kept: BubbleMessage[] = [];
  for (const message of value as unknown[]) {
    if (message === null || typeof message !== "object" || !isKey((message as BubbleMessage).id)) continue;
    const key = String((message as BubbleMessage).id);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(message as BubbleMessage);
  }
  return kept;
}

function isNode(value: unknown): value is ReactNode {
  return value === null || value === undefined || typeof value === "string" || typeof value === "number" || typeof value === "boolean" || (typeof value === "object" && value !== null && "$$typeof" in value);
}

/** The first message whose bubble row starts inside the box, and where. */
function firstBubbleInView(box: HTMLElement): { key: string; top: number } | null {
  const boxTop = box.getBoundingClientRect().top;
  let best: { key: string; top: number } | null = null;
  for (const entry of box.querySelectorAll<HTMLElement>(".ui-bubbles-entry")) {
    const row = entry.querySelector(".ui-bubbles-message");
    const key = entry.dataset.key;
    if (!row || key === undefined) continue;
    const top = row.getBoundingClientRect().top;
    if (top >= boxTop && (best === null || top < best.top)) best = { key, top };
  }
  return best;
}

function bubbleTop(box: HTMLElement, key: string): number | null {
  for (const entry of box.querySelectorAll<HTMLElement>(".ui-bubbles-entry")) {
    if (entry.dataset.key === key) return entry.querySelector(".ui-bubbles-message")?.getBoundingClientRect().top ?? null;
  }
  return null;
}

function Bubble({ message, place, now, viewLabel }: { message: BubbleMessage; place: BubblePlace; now: Date; viewLabel: string }) {
  const say = useWords();
  const mine = message.mine === true;
  const sender = typeof message.sender === "string" ? message.sender : "";
  const mark = markText(place, now);
  const who = mine ? say("kit.you") : sender !== "" ? sender : viewLabel;
  const body = isNode(message.body) ? message.body : null;
  const status = isNode(message.status) ? message.status : null;
  const avatar = isNode(message.avatar) ? message.avatar : null;
  return (
    <>
      {mark !== null ? <div className="ui-bubbles-mark">{mark}</div> : null}
      {!mine && place.starts && sender !== "" ? <div className="ui-bubbles-sender">{sender}</div> : null}
      <div className="ui-bubbles-message" data-mine={mine ? "" : undefined} data-starts={place.starts ? "" : undefined} data-ends={place.ends ? "" : undefined}>
        {!mine ? <span className="ui-bubbles-avatar">{place.ends ? avatar : null}</span> : null}
        <Tooltip label={place.at !== null ? timeOf(new Date(place.at)) : undefined}>
          <div className="ui-bubbles-bubble">
            <span className="ui-visually-hidden">{`${who}: `}</span>
            {body}
          </div>
        </Tooltip>
      </div>
      {status !== null && status !== undefined && status !== false && status !== "" ? (
        <div className="ui-bubbles-status" data-mine={mine ? "" : undefined}>
          {status}
        </div>
      ) : null}
    </>
  );
}

/** A message thread as chat bubbles: windowed, anchored at its end, loading earlier messages near the top. */
function BubblesView({ label, messages, loadEarlier, now, labels, children, className, style }: BubblesProps) {
  const say = useWords();
  const box = useRef<HTMLDivElement | null>(null);
  const list = useMemo(() => messagesOf(messages), [messages]);
  const places = useMemo(() => bubblePlaces(list), [list]);
  const [mountedAt] = useState(() => new Date());
  const today = now instanceof Date && Number.isFinite(now.getTime()) ? now : mountedAt;
  const viewLabel = typeof label === "string" ? label : "";
  const keys = useRef<string[]>([]);
  const nextKeys = list.map((message) => String(message.id));
  const sameKeys = nextKeys.length === keys.current.length && nextKeys.every((key, index) => key === keys.current[index]);
  if (!sameKeys) keys.current = nextKeys;

  // A new key function only when the ids change: a new one makes the virtualizer lay out all again,
  // which a reply streaming into the last bubble should not cost.
  const keyList = keys.current;
  const getItemKey = useCallback((index: number) => keyList[index] ?? index, [keyList]);
  const virtualizer = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count: list.length,
    getScrollElement: () => box.current,
    estimateSize: () => BUBBLE_ESTIMATE_PX,
    getItemKey,
    overscan: 6,
    anchorTo: "end",
    followOnAppend: true,
    scrollEndThreshold: AT_END_PX,
    observeElementOffset: observeOwnScroll,
    measureElement: measureShown,
    // Measures in the next frame, so a growing reply never trips the observer loop limit.
    useAnimationFrameWithResizeObserver: true,
  });

  const [ready, setReady] = useState(false);
  useEffect(() => {
    let frames = 0;
    let lastTotal = -1;
    let frame = 0;
    const check = () => {
      const element = box.current;
      if (!element) return;
      const total = virtualizer.getTotalSize();
      const atEnd = element.scrollHeight - element.clientHeight - element.scrollTop <= 1;
      if ((atEnd && total === lastTotal) || ++frames >= READY_FRAMES) {
        setReady(true);
        return;
      }
      lastTotal = total;
      if (!atEnd) virtualizer.scrollToEnd();
      frame = requestAnimationFrame(check);
    };
    virtualizer.scrollToEnd();
    frame = requestAnimationFrame(check);
    return () => cancelAnimationFrame(frame);
    // Once, on mount: later growth is the virtualizer's to follow.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // When the first message changes while the view sits at the end, it stays at the end; otherwise
  // the first bubble in view stays where it was (its own entry may change too: a day mark can go).
  const atEnd = useRef(true);
  const firstKey = keys.current[0];
  const shownFirst = useRef(firstKey);
  const anchor = useRef<{ first: string | undefined; key: string; top: number } | null>(null);
  if (firstKey !== shownFirst.current && !atEnd.current && anchor.current?.first !== firstKey && box.current) {
    const found = firstBubbleInView(box.current);
    anchor.current = found ? { first: firstKey, ...found } : null;
  }
  useLayoutEffect(() => {
    if (shownFirst.current === firstKey) return;
    shownFirst.current = firstKey;
    const held = anchor.current;
    anchor.current = null;
    if (atEnd.current) {
      virtualizer.scrollToEnd();
      return;
    }
    if (!held) return;
    let frames = 0;
    let frame = 0;
    const settle = () => {
      const element = box.current;
      const top = element ? bubbleTop(element, held.key) : null;
      if (element && top !== null && Math.abs(top - held.top) >= 0.5) element.scrollTop += top - held.top;
      if (++frames < 4) frame = requestAnimationFrame(settle);
    };
    settle();
    return () => cancelAnimationFrame(frame);
  }, [firstKey, virtualizer]);

  const [earlier, setEarlier] = useState<EarlierState>("waiting");
  const loading = useRef(false);
  const loadedFrom = useRef<string | undefined>(undefined);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);
  const latest = useRef(loadEarlier);
  latest.current = loadEarlier;
  const load = useCallback(() => {
    const asked = latest.current;
    if (typeof asked !== "function" || loading.current) return;
    loading.current = true;
    loadedFrom.current = keys.current[0];
    setEarlier("loading");
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(asked());
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (result) => {
        loading.current = false;
        if (alive.current) setEarlier(result === "all" ? "all" : "waiting");
      },
      () => {
        loading.current = false;
        if (alive.current) setEarlier("failed");
      },
    );
  }, []);
  const nearTop = useCallback(() => {
    const element = box.current;
    if (!element) return;
    atEnd.current = element.scrollHeight - element.clientHeight - element.scrollTop <= AT_END_PX;
    if (!ready || earlier !== "waiting" || typeof latest.current !== "function") return;
    if (element.clientHeight === 0 || element.scrollTop > element.clientHeight) return;
    if (loadedFrom.current !== undefined && loadedFrom.current === keys.current[0]) return;
    load();
  }, [ready, earlier, load]);
  useEffect(() => {
    nearTop();
  }, [nearTop, firstKey]);

  const words = {
    loadingEarlier: typeof labels?.loadingEarlier === "string" ? labels.loadingEarlier : say("kit.bubbles.loadingEarlier"),
    earlierFailed: typeof labels?.earlierFailed === "string" ? labels.earlierFailed : say("kit.bubbles.earlierFailed"),
    tryAgain: typeof labels?.tryAgain === "string" ? labels.tryAgain : say("kit.tryAgain"),
  };
  const nothingEarlier = typeof loadEarlier !== "function" || earlier === "all";
  const items = virtualizer.getVirtualItems();
  return (
    <ScrollBox label={label} className={cx("ui-bubbles", className)} style={style} boxRef={box} onScroll={nearTop} data-ready={ready ? "" : undefined}>
      {earlier === "loading" || earlier === "failed" ? (
        <div className="ui-bubbles-earlier">
          {earlier === "loading" ? (
            <span role="img" aria-label={words.loadingEarlier} className="ui-bubbles-earlier-loading">
              <Icon name="loader-circle" className="ui-spin" />
            </span>
          ) : (
            <>
              <span>{words.earlierFailed}</span>
              <Button variant="ghost" size="sm" onClick={() => load()}>
                {words.tryAgain}
              </Button>
            </>
          )}
        </div>
      ) : null}
      <div className="ui-bubbles-list" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => {
          const message = list[item.index];
          if (!message) return null;
          return (
            <div
              key={item.key}
              data-index={item.index}
              data-key={String(item.key)}
              ref={virtualizer.measureElement}
              className="ui-bubbles-entry"
              data-first={item.index === 0 && nothingEarlier ? "" : undefined}
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <Bubble message={message} place={places[item.index]} now={today} viewLabel={viewLabel} />
            </div>
          );
        })}
      </div>
      {children}
    </ScrollBox>
  );
}

function BubblesSkeleton({ label, count = 6 }: { label?: string; count?: number }) {
  const shown = Number.isFinite(count) ? Math.max(0, Math.min(50, Math.floor(count))) : 6;
  return (
    <div className="ui-chat-scroll ui-bubbles ui-bubbles-skeleton" role="log" aria-label={label} aria-busy="true">
      <div className="ui-chat-scroll-content">
        {Array.from({ length: shown }, (_, index) => {
          const mine = index % 2 === 1;
          return (
            <div key={index} className="ui-bubbles-message" data-mine={mine ? "" : undefined} data-starts="" data-ends="">
              <div className="ui-bubbles-bubble">
                <SkeletonBar vary={mine ? 5 + index : index} />
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export const Bubbles = Object.assign(BubblesView, { Skeleton: BubblesSkeleton });
