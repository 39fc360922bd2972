import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useWords } from "../../words";
import { cx } from "../classes";
import { useDrag } from "../drag/use-drag";
import { dateOf, timeOf } from "../format";
import { motionOf } from "../motion";
import { useMinuteClock } from "./clock";
import {
  addDays,
  addMinutes,
  atMinute,
  dayIndexOf,
  dayKey,
  isWeekend,
  lastDayOf,
  MINUTES_PER_DAY,
  minutesIntoDay,
  packLanes,
  sameDay,
  sideBySide,
  spansDays,
  startOfDay,
} from "./dates";
import { CalendarItem, calendarGridKeys, GHOST_ID, placeableItems, zeroBox, type CalendarItemData, type CalendarRange } from "./month";

type Styled = { className?: string; style?: CSSProperties };

export interface TimePlace {
  day: number;
  minutes: number;
}

export interface TimeDrag {
  kind: "create" | "move" | "resize";
  allDay: boolean;
  origin: TimePlace;
  at: TimePlace;
  moved: boolean;
  item?: CalendarItemData;
}

export interface TimeGridProps extends Styled {
  label: string;
  days: readonly Date[];
  items: readonly CalendarItemData[];
  renderItem?: (item: CalendarItemData, state: { short: boolean; minutes: number; dragging: boolean }) => ReactNode;
  renderDayHeader?: (day: Date) => ReactNode;
  itemLabel?: (item: CalendarItemData) => string;
  scrollTo?: number | "now";
  returnAfter?: number | false;
  holdScroll?: boolean;
  snapMinutes?: number;
  clickMinutes?: number;
  now?: Date;
  onCreate?: (range: CalendarRange) => void;
  onChange?: (id: string, range: CalendarRange, box: ReturnType<typeof zeroBox>) => void;
  onOpen?: (id: string, element: HTMLElement) => void;
}

const clampMinutes = (minutes: number) => Math.min(MINUTES_PER_DAY, Math.max(0, minutes));

/** Which column holds x: left of all the first, right of them or between two the last. */
export function columnAt(boxes: readonly { left: number; right: number }[], x: number): number {
  if (boxes.length === 0) return 0;
  if (x < boxes[0].left) return 0;
  const at = boxes.findIndex((box) => x >= box.left && x < box.right);
  return at >= 0 ? at : boxes.length - 1;
}

/** The minutes of a pointer's height in a column, clamped to the day. */
export function minutesAt(y: number, top: number, height: number): number {
  if (!(height > 0)) return 0;
  return clampMinutes(((y - top) / height) * MINUTES_PER_DAY);
}

/** What a drag gives on release (or shows while it moves). */
export function dragResult(drag: TimeDrag, days: readonly Date[], snap: number, click: number): CalendarRange {
  const dayAt = (index: number) => startOfDay(days[Math.max(0, Math.min(days.length - 1, index))]);
  const snapped = (place: TimePlace) => atMinute(dayAt(place.day), Math.round(place.minutes / snap) * snap);
  if (drag.kind === "create") {
    if (drag.allDay) {
      const first = Math.min(drag.origin.day, drag.at.day);
      const last = Math.max(drag.origin.day, drag.at.day);
      return { start: dayAt(first), end: addDays(dayAt(last), 1), allDay: true };
    }
    if (!drag.moved) {
      const start = atMinute(dayAt(drag.origin.day), Math.floor(drag.origin.minutes / 30) * 30);
      return { start, end: addMinutes(start, click), allDay: false };
    }
    const a = snapped(drag.origin);
    const b = snapped({ day: drag.origin.day, minutes: drag.at.minutes });
    const start = a.getTime() <= b.getTime() ? a : b;
    const later = a.getTime() <= b.getTime() ? b : a;
    const least = addMinutes(start, snap);
    return { start, end: later.getTime() < least.getTime() ? least : later, allDay: false };
  }
  const item = drag.item!;
  if (drag.kind === "resize") {
    const current = snapped(drag.at);
    const least = addMinutes(item.start, snap);
    return { start: item.start, end: current.getTime() < least.getTime() ? least : current, allDay: item.allDay === true };
  }
  const dayOffset = drag.at.day - drag.origin.day;
  const minuteOffset = spansDays(item) ? 0 : Math.round((drag.at.minutes - drag.origin.minutes) / snap) * snap;
  return {
    start: addMinutes(addDays(item.start, dayOffset), minuteOffset),
    end: addMinutes(addDays(item.end, dayOffset), minuteOffset),
    allDay: item.allDay === true,
  };
}

function defaultDayHeader(day: Date) {
  return (
    <>
      <span className="ui-time-weekday">{dateOf(day, { weekday: "short" })}</span> <span className="ui-time-date ui-tabular">{day.getDate()}</span>
    </>
  );
}

/** Keeps "now" in view and comes back to it after the person scrolls away. */
function useFollowNow(scroller: React.RefObject<HTMLDivElement | null>, following: boolean, minute: number, returnAfter: number | false, held: boolean) {
  const away = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const animation = useRef<number | null>(null);
  const latest = useRef({ minute, returnAfter, held });
  latest.current = { minute, returnAfter, held };

  const stopAnimation = () => {
    if (animation.current !== null) cancelAnimationFrame(animation.current);
    animation.current = null;
  };
  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const centreOf = (element: HTMLElement) => (latest.current.minute / MINUTES_PER_DAY) * element.scrollHeight - element.clientHeight / 2;
  const centre = () => {
    const element = scroller.current;
    if (element && !away.current && !latest.current.held) element.scrollTop = centreOf(element);
  };
  const comeBack = () => {
    const element = scroller.current;
    timer.current = null;
    if (!element) return;
    away.current = false;
    const motion = motionOf(element, "--motion-slow");
    const from = element.scrollTop;
    const to = centreOf(element);
    if (!motion.on || motion.duration <= 0) {
      element.scrollTop = to;
      return;
    }
    const begun = performance.now();
    const step = (time: number) => {
      const t = Math.min(1, (time - begun) / motion.duration);
      const eased = 1 - (1 - t) ** 3;
      element.scrollTop = from + (to - from) * eased;
      animation.current = t < 1 ? requestAnimationFrame(step) : null;
    };
    animation.current = requestAnimationFrame(step);
  };
  const startTimer = () => {
    clearTimer();
    const after = latest.current.returnAfter;
    if (after === false || latest.current.held || !(typeof after === "number" && after >= 0)) return;
    timer.current = setTimeout(comeBack, after * 1000);
  };

  useEffect(() => {
    const element = scroller.current;
    if (!following || !element) return;
    away.current = false;
    centre();
    const interacted = () => {
      stopAnimation();
      away.current = true;
      startTimer();
    };
    const kinds = ["wheel", "touchstart", "touchmove", "keydown", "pointerdown"] as const;
    for (const kind of kinds) element.addEventListener(kind, interacted, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => centre());
    observer?.observe(element);
    return () => {
      for (const kind of kinds) element.removeEventListener(kind, interacted);
      observer?.disconnect();
      clearTimer();
      stopAnimation();
    };
    // Started and stopped with following; the rest is read through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [following]);

  useEffect(() => {
    if (following) centre();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [minute, following]);

  useEffect(() => {
    if (!following) return;
    if (held) clearTimer();
    else if (away.current) startTimer();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [held, following]);
}

/** The day and week view: a column per day, all-day items above, items placed by time, dragged to create, move and resize. */
export function TimeGrid({
  label,
  days: dayInput,
  items,
  renderItem,
  renderDayHeader,
  itemLabel,
  scrollTo = 8,
  returnAfter = 60,
  holdScroll = false,
  snapMinutes = 15,
  clickMinutes = 60,
  now,
  onCreate,
  onChange,
  onOpen,
  className,
  style,
}: TimeGridProps) {
  const word = useWords();
  const days = (Array.isArray(dayInput) ? dayInput : []).filter((day) => day instanceof Date && !Number.isNaN(day.getTime())).map(startOfDay);
  const snap = Number.isFinite(snapMinutes) && snapMinutes >= 1 ? snapMinutes : 15;
  const click = Number.isFinite(clickMinutes) && clickMinutes >= 1 ? clickMinutes : 60;
  const following = scrollTo === "now";
  const clock = useMinuteClock(now ?? (following ? undefined : new Date(0)));
  // Without a `now` and without following, no day is marked as today and no now line is drawn.
  const today: Date | null = now instanceof Date && !Number.isNaN(now.getTime()) ? now : following ? clock : null;
  const isToday = (day: Date) => today !== null && sameDay(day, today);
  const view = useRef<HTMLElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<TimeDrag | null>(null);
  const [keyDay, setKeyDay] = useState(0);
  const dragRef = useRef<TimeDrag | null>(null);
  const update = (next: TimeDrag | null) => {
    dragRef.current = next;
    setDrag(next);
  };
  const list = placeableItems<CalendarItemData>(items);
  const movable = (item: CalendarItemData) => item.fixed !== true && onChange !== undefined;

  useFollowNow(scroller, following, today ? today.getHours() * 60 + today.getMinutes() : 0, returnAfter, holdScroll || drag !== null);

  // Showing an hour: minute 60·h sits 8 px below the top, each time the hour asked for changes.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (typeof scrollTo !== "number" || !Number.isFinite(scrollTo) || !element) return;
    element.scrollTop = Math.max(0, ((60 * scrollTo) / MINUTES_PER_DAY) * element.scrollHeight - 8);
  }, [scrollTo]);

  const placeAt = (x: number, y: number, allDay: boolean): TimePlace => {
    const selector = allDay ? ".ui-time-allday-cell" : ".ui-time-day";
    const columns = Array.from(view.current?.querySelectorAll<HTMLElement>(selector) ?? []);
    const boxes = columns.map((column) => column.getBoundingClientRect());
    const day = columnAt(boxes, x);
    const box = boxes[day];
    return { day, minutes: allDay || !box ? 0 : minutesAt(y, box.top, box.height) };
  };

  const drags = useDrag({
    onPress: (point, event) => {
      const target = event.target as Element;
      const itemElement = target.closest<HTMLElement>("[data-item]");
      if (itemElement) {
        const item = list.find((each) => each.id === itemElement.getAttribute("data-item"));
        if (!item || !movable(item)) return false;
        const allDay = itemElement.closest(".ui-time-allday") !== null;
        const place = placeAt(point.x, point.y, allDay);
        const resize = target.closest(".ui-time-resize") !== null;
        update({ kind: resize ? "resize" : "move", allDay, origin: place, at: place, moved: false, item });
        return;
      }
      if (!onCreate) return false;
      const allDay = target.closest(".ui-time-allday-cell") !== null;
      if (!allDay && !target.closest(".ui-time-day")) return false;
      event.preventDefault();
      const place = placeAt(point.x, point.y, allDay);
      update({ kind: "create", allDay, origin: place, at: place, moved: false });
    },
    onMove: (point) => {
      const current = dragRef.current;
      if (!current) return;
      update({ ...current, at: placeAt(point.x, point.y, current.allDay), moved: true });
    },
    onDrop: (point) => {
      const current = dragRef.current;
      if (!current) return;
      const done = { ...current, at: placeAt(point.x, point.y, current.allDay), moved: true };
      const result = dragResult(done, days, snap, click);
      if (done.kind === "create") onCreate?.(result);
      else if (done.item && (result.start.getTime() !== done.item.start.getTime() || result.end.getTime() !== done.item.end.getTime())) {
        onChange?.(done.item.id, result, zeroBox(point.x, point.y));
      }
    },
    onEnd: () => update(null),
  });

  // A click on free time (no drag) creates by the click rule.
  // A press that began on an item and was let go elsewhere makes a click on what both share: no create.
  const pressed = useRef<Element | null>(null);
  const onFreeClick = (allDay: boolean) => (event: MouseEvent<HTMLElement>) => {
    if (!onCreate || (event.target as Element).closest("[data-item]") || pressed.current?.closest("[data-item]")) return;
    const place = placeAt(event.clientX, event.clientY, allDay);
    onCreate(dragResult({ kind: "create", allDay, origin: place, at: place, moved: false }, days, snap, click));
  };

  // Shown: the dragged item at its result, and the ghost while a create has moved.
  let shown = list;
  let ghost: CalendarItemData | null = null;
  if (drag?.moved && drag.item) {
    const result = dragResult(drag, days, snap, click);
    shown = list.map((item) => (item.id === drag.item!.id ? { ...item, ...result } : item));
  } else if (drag?.moved && drag.kind === "create") {
    ghost = { id: GHOST_ID, pinned: true, ...dragResult(drag, days, snap, click) };
  }
  const dragId = drag?.moved && drag.item ? drag.item.id : null;
  const textOf = (item: CalendarItemData) => {
    try {
      return itemLabel ? String(itemLabel(item)) : String(item.title ?? item.id);
    } catch {
      return item.id;
    }
  };

  // The all-day row.
  const firstDay = days[0];
  const lastShown = days[days.length - 1];
  const spanning = [...shown.filter(spansDays), ...(ghost && ghost.allDay ? [ghost] : [])].flatMap((item) => {
    if (!firstDay) return [];
    const from = item.start.getTime() < firstDay.getTime() ? firstDay : startOfDay(item.start);
    const to = lastDayOf(item).getTime() > lastShown.getTime() ? lastShown : lastDayOf(item);
    const first = dayIndexOf(days, from);
    const last = dayIndexOf(days, to);
    return first >= 0 && last >= first ? [{ item, first, last }] : [];
  });
  const { lanes: laneOf, count: laneCount } = packLanes(spanning.map((each) => ({ id: each.item.id, first: each.first, last: each.last, pinned: each.item.pinned === true })));

  // The keyboard path for moving: Shift with the arrows moves a focused item a snap or a day.
  const onItemKey = (item: CalendarItemData) => (event: KeyboardEvent<HTMLElement>) => {
    if (!event.shiftKey || event.metaKey || event.ctrlKey || event.altKey || !movable(item)) return;
    const step = { ArrowUp: [0, -snap], ArrowDown: [0, snap], ArrowLeft: [-1, 0], ArrowRight: [1, 0] }[event.key];
    if (!step) return;
    event.preventDefault();
    event.stopPropagation();
    const [dayStep, minuteStep] = spansDays(item) ? [step[0] + step[1] / snap, 0] : step;
    const box = event.currentTarget.getBoundingClientRect();
    onChange?.(item.id, { start: addMinutes(addDays(item.start, dayStep), minuteStep), end: addMinutes(addDays(item.end, dayStep), minuteStep), allDay: item.allDay === true }, zeroBox(box.left, box.top));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) =>
    calendarGridKeys(event, view.current, "days", (element) => {
      const day = Number(element.getAttribute("data-dayindex"));
      const found = list.find((each) => each.id === element.getAttribute("data-item"));
      if (!found || !Number.isFinite(day)) return null;
      return { day, start: found.start.getTime(), minutes: Number(element.getAttribute("data-minutes")) || 0, week: 0, column: day };
    });

  const hours = Array.from({ length: 23 }, (_, at) => at + 1);
  const nowMinute = today ? today.getHours() * 60 + today.getMinutes() : 0;
  return (
    <section
      ref={view}
      className={cx("ui-time", drag?.moved && "ui-time-dragging", className)}
      aria-label={label}
      style={{ ...style, "--days": days.length } as CSSProperties}
      onPointerDown={(event) => {
        pressed.current = event.target as Element;
        drags.onPointerDown(event);
      }}
      onKeyDown={onKeyDown}
    >
      <div className="ui-time-head">
        <div className="ui-time-gutter" />
        {days.map((day) => (
          <div key={dayKey(day)} className={cx("ui-time-day-head", isToday(day) && "ui-time-today")}>
            <div className="ui-calendar-part">{renderDayHeader ? renderDayHeader(day) : defaultDayHeader(day)}</div>
          </div>
        ))}
      </div>
      <div className="ui-time-allday" style={{ "--lanes": Math.max(1, laneCount) } as CSSProperties}>
        <div className="ui-time-gutter ui-time-allday-label">{word("kit.calendar.allDay")}</div>
        {days.map((day, at) => (
          <div
            key={dayKey(day)}
            className="ui-time-allday-cell"
            data-allday={dayKey(day)}
            style={{ gridColumn: at + 2, gridRow: "1 / -1" }}
            onClick={onFreeClick(true)}
            // The keyboard path for creating: the all-day cells are one tab stop; Enter makes a day.
            {...(onCreate
              ? {
                  role: "button",
                  tabIndex: at === Math.min(keyDay, days.length - 1) ? 0 : -1,
                  "aria-label": dateOf(day, { weekday: "long", month: "long", day: "numeric", year: "numeric" }),
                  onFocus: () => setKeyDay(at),
                  onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
                    if (event.target !== event.currentTarget) return;
                    if ((event.key === "Enter" || event.key === " ") && !event.repeat) {
                      event.preventDefault();
                      onCreate({ start: day, end: addDays(day, 1), allDay: true });
                      return;
                    }
                    const step = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
                    const cells = event.currentTarget.parentElement?.querySelectorAll<HTMLElement>(".ui-time-allday-cell");
                    if (step === undefined || event.shiftKey || event.metaKey || event.ctrlKey || event.altKey || !cells?.[at + step]) return;
                    event.preventDefault();
                    cells[at + step].focus();
                  },
                }
              : {})}
          />
        ))}
        {spanning.map(({ item, first, last }) => {
          const placement = { gridColumn: `${first + 2} / span ${last - first + 1}`, gridRow: (laneOf.get(item.id) ?? 0) + 1 };
          if (item.id === GHOST_ID) return <div key={GHOST_ID} className="ui-time-item ui-time-ghost" aria-hidden="true" style={placement} />;
          return (
            <CalendarItem
              key={item.id}
              item={item}
              base="ui-time-item"
              label={textOf(item)}
              movable={movable(item)}
              dragging={dragId === item.id}
              onOpen={onOpen}
              onKeyDown={onItemKey(item)}
              place={{ dayindex: first, minutes: 0 }}
              style={placement}
            >
              <div className="ui-calendar-part">{renderItem ? renderItem(item, { short: true, minutes: MINUTES_PER_DAY, dragging: dragId === item.id }) : textOf(item)}</div>
            </CalendarItem>
          );
        })}
      </div>
      <div className="ui-time-scroll" ref={scroller}>
        <div className="ui-time-body">
          <div className="ui-time-gutter ui-time-hours" aria-hidden="true">
            {hours.map((hour) => (
              <span key={hour} className="ui-time-hour ui-tabular" style={{ top: `${(hour / 24) * 100}%` }}>
                {timeOf(new Date(2000, 0, 1, hour))}
              </span>
            ))}
          </div>
          {days.map((day, at) => {
            const next = addDays(day, 1);
            const timed = [...shown.filter((item) => !spansDays(item)), ...(ghost && !ghost.allDay ? [ghost] : [])]
              .filter((item) => item.start.getTime() < next.getTime() && item.end.getTime() > day.getTime())
              .map((item) => ({ item, from: minutesIntoDay(item.start, day), to: minutesIntoDay(item.end, day) }));
            const columns = sideBySide(timed.map((each) => ({ id: each.item.id, start: each.from, end: Math.max(each.to, each.from + snap) })));
            return (
              <div
                key={dayKey(day)}
                className={cx("ui-time-day", isWeekend(day) && "ui-calendar-weekend", isToday(day) && "ui-time-today")}
                data-day={dayKey(day)}
                onClick={onFreeClick(false)}
              >
                {timed.map(({ item, from, to }) => {
                  const length = Math.max(to - from, 0);
                  const placement = columns.get(item.id) ?? { left: 0, width: 100 };
                  const box: CSSProperties = {
                    top: `${(from / MINUTES_PER_DAY) * 100}%`,
                    height: `${(Math.max(length, snap) / MINUTES_PER_DAY) * 100}%`,
                    left: `${placement.left}%`,
                    width: `${placement.width}%`,
                  };
                  const short = length <= 45;
                  if (item.id === GHOST_ID) return <div key={GHOST_ID} className="ui-time-item ui-time-ghost" aria-hidden="true" style={box} />;
                  const canMove = movable(item);
                  return (
                    <CalendarItem
                      key={item.id}
                      item={item}
                      base="ui-time-item"
                      label={textOf(item)}
                      movable={canMove}
                      dragging={dragId === item.id}
                      onOpen={onOpen}
                      onKeyDown={onItemKey(item)}
                      place={{ dayindex: at, minutes: from }}
                      className={cx(short && "ui-time-item-short", Math.max(length, snap) < 30 && "ui-time-item-tiny")}
                      style={box}
                    >
                      <div className="ui-calendar-part">{renderItem ? renderItem(item, { short, minutes: length, dragging: dragId === item.id }) : textOf(item)}</div>
                      {canMove && <span className="ui-time-resize" aria-hidden="true" />}
                    </CalendarItem>
                  );
                })}
                {isToday(day) && <div className="ui-time-now" style={{ top: `${(nowMinute / MINUTES_PER_DAY) * 100}%` }} />}
              </div>
            );
          })}
        </div>
      </div>
    </section>
  );
}
