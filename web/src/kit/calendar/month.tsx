import {
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { useWords } from "../../words";
import { Button, ButtonGroup, IconButton } from "../button";
import { cx } from "../classes";
import { useDrag } from "../drag/use-drag";
import { focusKeyOf, type FocusKey } from "../focus-keys";
import { dateOf } from "../format";
import { Icon } from "../icon";
import { markHandled } from "../key-scope";
import { Popover } from "../overlays/popover";
import { Text } from "../text/layout";
import {
  addDays,
  addMonths,
  dayKey,
  isWeekend,
  lastDayOf,
  minutesIntoDay,
  monthDays,
  packLanes,
  sameDay,
  spansDays,
  startOfDay,
  startOfWeek,
} from "./dates";

type Styled = { className?: string; style?: CSSProperties };

export interface CalendarItemData {
  id: string;
  start: Date;
  end: Date;
  allDay?: boolean;
  fixed?: boolean;
  tint?: string;
  pinned?: boolean;
  [more: string]: unknown;
}

export interface CalendarRange {
  start: Date;
  end: Date;
  allDay: boolean;
}

/** The id of the placeholder that shows a range being created. */
export const GHOST_ID = "\u0000ghost";

const validDate = (value: unknown): value is Date => value instanceof Date && !Number.isNaN(value.getTime());

/** Items that can be placed: an id, and a start and an end that are dates (an end before its start is its start). */
export function placeableItems<T extends CalendarItemData>(items: unknown): T[] {
  return (Array.isArray(items) ? items : []).filter(
    (item): item is T => !!item && typeof item === "object" && typeof item.id === "string" && validDate(item.start) && validDate(item.end),
  ).map((item) => (item.end.getTime() < item.start.getTime() ? { ...item, end: item.start } : item));
}

export const zeroBox = (x: number, y: number) => ({ x, y, width: 0, height: 0, top: y, left: x, right: x, bottom: y });

// ---------------------------------------------------------------------------------------------
// The item button and the grid keys, shared with the time grid

export function CalendarItem({
  item,
  base,
  label,
  movable,
  dragging,
  onOpen,
  onKeyDown,
  place,
  className,
  style,
  children,
}: {
  item: CalendarItemData;
  base: string;
  label: string;
  movable: boolean;
  dragging: boolean;
  onOpen?: (id: string, element: HTMLElement) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  /** Where the view drew it, for the grid keys. */
  place?: Record<string, string | number>;
  children?: ReactNode;
} & Styled) {
  const tint = typeof item.tint === "string" ? ({ "--item-tint": item.tint } as CSSProperties) : undefined;
  const open = (element: HTMLElement) => {
    if (item.id !== GHOST_ID) onOpen?.(item.id, element);
  };
  return (
    <div
      role="button"
      tabIndex={item.id === GHOST_ID ? -1 : 0}
      aria-label={label}
      className={cx(base, dragging && `${base}-dragging`, movable && `${base}-movable`, className)}
      data-item={item.id}
      {...Object.fromEntries(Object.entries(place ?? {}).map(([name, value]) => [`data-${name}`, value]))}
      style={{ ...style, ...tint }}
      onClick={(event: MouseEvent<HTMLElement>) => open(event.currentTarget)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.repeat && (event.key === "Enter" || event.key === " ")) return;
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          open(event.currentTarget);
          return;
        }
        onKeyDown?.(event);
      }}
    >
      {children}
    </div>
  );
}

const GRID_KEYS: FocusKey[] = ["grid.first", "grid.last", "grid.left", "grid.right", "grid.up", "grid.down"];

interface Placed {
  element: HTMLElement;
  day: number;
  start: number;
  minutes: number;
  week: number;
  column: number;
}

/**
 * Moves the focus between the drawn items of a calendar view: "weeks" (month view) steps through
 * items in order and up and down by week rows; "days" (day and week view) up and down within a
 * day and left and right to the nearest day with items.
 */
export function calendarGridKeys(
  event: KeyboardEvent<HTMLElement>,
  view: HTMLElement | null,
  mode: "weeks" | "days",
  placeOf: (element: HTMLElement) => Omit<Placed, "element"> | null,
): boolean {
  const from = (event.target as Element).closest?.("[data-item]") as HTMLElement | null;
  if (!view || !from || !view.contains(from)) return false;
  const key = focusKeyOf(event, GRID_KEYS);
  if (!key) return false;
  const placed: Placed[] = [];
  for (const element of Array.from(view.querySelectorAll<HTMLElement>("[data-item]"))) {
    if (element.getAttribute("data-item") === GHOST_ID) continue;
    const place = placeOf(element);
    if (place) placed.push({ element, ...place });
  }
  placed.sort((a, b) => a.day - b.day || a.start - b.start);
  const at = placed.findIndex((each) => each.element === from);
  if (at < 0) return false;
  const here = placed[at];
  let to: Placed | undefined;
  const nearest = (candidates: Placed[], distance: (each: Placed) => number) =>
    candidates.reduce<Placed | undefined>((best, each) => (best === undefined || distance(each) < distance(best) ? each : best), undefined);
  if (key === "grid.first") to = placed[0];
  else if (key === "grid.last") to = placed[placed.length - 1];
  else if (mode === "weeks") {
    if (key === "grid.left") to = placed[at - 1];
    else if (key === "grid.right") to = placed[at + 1];
    else {
      const step = key === "grid.up" ? -1 : 1;
      const weeks = [...new Set(placed.map((each) => each.week))].filter((week) => (step < 0 ? week < here.week : week > here.week));
      if (weeks.length > 0) {
        const week = step < 0 ? Math.max(...weeks) : Math.min(...weeks);
        to = nearest(placed.filter((each) => each.week === week), (each) => Math.abs(each.column - here.column));
      }
    }
  } else if (key === "grid.up" || key === "grid.down") {
    const sameDayItems = placed.filter((each) => each.day === here.day);
    const inDay = sameDayItems.indexOf(here);
    to = sameDayItems[inDay + (key === "grid.up" ? -1 : 1)];
  } else {
    const step = key === "grid.left" ? -1 : 1;
    const days = [...new Set(placed.map((each) => each.day))].filter((day) => (step < 0 ? day < here.day : day > here.day));
    if (days.length > 0) {
      const day = step < 0 ? Math.max(...days) : Math.min(...days);
      to = nearest(placed.filter((each) => each.day === day), (each) => Math.abs(each.minutes - here.minutes));
    }
  }
  event.preventDefault();
  markHandled(event.nativeEvent);
  to?.element.focus();
  return true;
}

// ---------------------------------------------------------------------------------------------
// MonthGrid

type MonthDrag =
  | { kind: "create"; origin: number; current: number; moved: boolean }
  | { kind: "move"; item: CalendarItemData; origin: number; current: number; moved: boolean };

export interface MonthGridProps extends Styled {
  label: string;
  month: Date;
  items: readonly CalendarItemData[];
  renderItem?: (item: CalendarItemData, state: { continues: boolean; dragging: boolean }) => ReactNode;
  renderDayHeader?: (day: Date, inMonth: boolean) => ReactNode;
  itemLabel?: (item: CalendarItemData) => string;
  weekStart?: string;
  lanes?: number;
  now?: Date;
  onCreate?: (range: CalendarRange) => void;
  onChange?: (id: string, range: CalendarRange, box: ReturnType<typeof zeroBox>) => void;
  onOpen?: (id: string, element: HTMLElement) => void;
  onMore?: (day: Date, element: HTMLElement) => void;
}

function defaultDayHeader(day: Date) {
  return <span className="ui-month-date ui-tabular">{day.getDate() === 1 ? dateOf(day, { month: "short", day: "numeric" }) : day.getDate()}</span>;
}

/** The month as weeks of days with lanes of items; drag on days to create, drag items to move them. */
export function MonthGrid({
  label,
  month,
  items,
  renderItem,
  renderDayHeader,
  itemLabel,
  weekStart = "monday",
  lanes: laneCount = 3,
  now,
  onCreate,
  onChange,
  onOpen,
  onMore,
  className,
  style,
}: MonthGridProps) {
  const word = useWords();
  const lanes = Number.isFinite(laneCount) && laneCount >= 0 ? Math.floor(laneCount) : 3;
  const view = useRef<HTMLElement>(null);
  const shownMonth = validDate(month) ? month : new Date();
  const days = monthDays(shownMonth, weekStart);
  const weeks = Array.from({ length: days.length / 7 }, (_, week) => days.slice(week * 7, week * 7 + 7));
  const today = validDate(now) ? now : new Date();
  const [drag, setDrag] = useState<MonthDrag | null>(null);
  const dragRef = useRef<MonthDrag | null>(null);
  const update = (next: MonthDrag | null) => {
    dragRef.current = next;
    setDrag(next);
  };
  const list = placeableItems<CalendarItemData>(items);
  const movable = (item: CalendarItemData) => item.fixed !== true && onChange !== undefined && item.id !== GHOST_ID;

  const createRange = (a: number, b: number): CalendarRange => {
    const first = Math.min(a, b);
    const last = Math.max(a, b);
    return { start: startOfDay(days[first]), end: addDays(startOfDay(days[last]), 1), allDay: true };
  };
  const moveRange = (item: CalendarItemData, offset: number): CalendarRange => ({
    start: addDays(item.start, offset),
    end: addDays(item.end, offset),
    allDay: item.allDay === true,
  });

  // Shown: the dragged item at its new range, and the ghost while a create has moved.
  let shown: CalendarItemData[] = list;
  if (drag?.kind === "move" && drag.moved) {
    shown = list.map((item) => (item.id === drag.item.id ? { ...item, ...moveRange(drag.item, drag.current - drag.origin) } : item));
  } else if (drag?.kind === "create" && drag.moved) {
    shown = [...list, { id: GHOST_ID, pinned: true, ...createRange(drag.origin, drag.current) }];
  }

  const cellAt = (x: number, y: number): number | null => {
    const cells = Array.from(view.current?.querySelectorAll<HTMLElement>(".ui-month-cell") ?? []);
    const at = cells.findIndex((cell) => {
      const box = cell.getBoundingClientRect();
      return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
    });
    return at >= 0 ? at : null;
  };

  const drags = useDrag({
    onPress: (point, event) => {
      const target = event.target as Element;
      if (target.closest(".ui-month-more, .ui-popup")) return false;
      const itemElement = target.closest<HTMLElement>("[data-item]");
      const cell = cellAt(point.x, point.y);
      if (itemElement) {
        const item = list.find((each) => each.id === itemElement.getAttribute("data-item"));
        if (!item || !movable(item)) return false;
        const startCell = days.findIndex((day) => sameDay(day, item.start));
        const origin = cell ?? (startCell >= 0 ? startCell : 0);
        update({ kind: "move", item, origin, current: origin, moved: false });
        return;
      }
      if (!onCreate || cell === null) return false;
      event.preventDefault();
      update({ kind: "create", origin: cell, current: cell, moved: false });
    },
    onMove: (point) => {
      const now = dragRef.current;
      if (!now) return;
      update({ ...now, current: cellAt(point.x, point.y) ?? now.current, moved: true });
    },
    onDrop: (point) => {
      const now = dragRef.current;
      if (!now) return;
      const current = cellAt(point.x, point.y) ?? now.current;
      if (now.kind === "create") onCreate?.(createRange(now.origin, current));
      else if (current !== now.origin) onChange?.(now.item.id, moveRange(now.item, current - now.origin), zeroBox(point.x, point.y));
    },
    onEnd: () => update(null),
  });

  // A click on a day (no drag) creates a one-day item there.
  // A press that began on an item and was let go elsewhere makes a click on what both share: no create.
  const pressed = useRef<Element | null>(null);
  const onCellClick = (at: number) => (event: MouseEvent<HTMLElement>) => {
    if (!onCreate || (event.target as Element).closest("[data-item], .ui-month-more") || pressed.current?.closest("[data-item], .ui-month-more")) return;
    onCreate(createRange(at, at));
  };

  // The keyboard path: Enter on a day's number creates; Shift with the arrows moves a focused item.
  const [focusDay, setFocusDay] = useState<number | null>(null);
  const dayButtons = useRef(new Map<number, HTMLElement>());
  const tabDay = (() => {
    if (focusDay !== null && focusDay < days.length) return focusDay;
    const todayAt = days.findIndex((day) => sameDay(day, today) && day.getMonth() === shownMonth.getMonth());
    if (todayAt >= 0) return todayAt;
    return Math.max(0, days.findIndex((day) => day.getMonth() === shownMonth.getMonth()));
  })();
  const onDayKey = (at: number) => (event: KeyboardEvent<HTMLElement>) => {
    const key = focusKeyOf(event, ["grid.left", "grid.right", "grid.up", "grid.down", "grid.first", "grid.last"]);
    if (!key) return;
    const row = Math.floor(at / 7) * 7;
    const to = {
      "grid.left": at - 1,
      "grid.right": at + 1,
      "grid.up": at - 7,
      "grid.down": at + 7,
      "grid.first": row,
      "grid.last": row + 6,
    }[key as "grid.left"];
    if (to < 0 || to >= days.length) return;
    event.preventDefault();
    markHandled(event.nativeEvent);
    setFocusDay(to);
    dayButtons.current.get(to)?.focus();
  };
  const onItemKey = (item: CalendarItemData) => (event: KeyboardEvent<HTMLElement>) => {
    if (event.shiftKey && !event.metaKey && !event.ctrlKey && !event.altKey && movable(item)) {
      const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }[event.key];
      if (step !== undefined) {
        event.preventDefault();
        markHandled(event.nativeEvent);
        const box = event.currentTarget.getBoundingClientRect();
        onChange?.(item.id, moveRange(item, step), zeroBox(box.left, box.top));
        return;
      }
    }
    calendarGridKeys(event, view.current, "weeks", (element) => {
      const week = Number(element.getAttribute("data-week"));
      const column = Number(element.getAttribute("data-column"));
      const found = list.find((each) => each.id === element.getAttribute("data-item"));
      if (!found || !Number.isFinite(week)) return null;
      return { day: week * 7 + column, start: found.start.getTime(), minutes: minutesIntoDay(found.start, found.start), week, column };
    });
  };

  const dayOf = (day: Date, inMonth: boolean) => {
    const header = renderDayHeader ? renderDayHeader(day, inMonth) : defaultDayHeader(day);
    return header;
  };

  const dragging = drag !== null && drag.moved;
  return (
    <section
      ref={view}
      className={cx("ui-month", dragging && "ui-month-dragging", className)}
      aria-label={label}
      style={{ ...style, "--weeks": weeks.length, "--lanes": lanes } as CSSProperties}
      onPointerDown={(event) => {
        pressed.current = event.target as Element;
        drags.onPointerDown(event);
      }}
    >
      <div className="ui-month-weekdays" aria-hidden="true">
        {weeks[0]?.map((day) => (
          <span key={dayKey(day)}>{dateOf(day, { weekday: "short" })}</span>
        ))}
      </div>
      {weeks.map((week, w) => {
        const first = startOfDay(week[0]);
        const next = addDays(first, 7);
        const inWeek = shown.filter((item) => item.start.getTime() < next.getTime() && lastDayOf(item).getTime() >= first.getTime());
        const columnOf = (date: Date) => week.findIndex((day) => sameDay(day, date));
        const placed = inWeek.map((item) => {
          const started = item.start.getTime() < first.getTime();
          const endsAfter = lastDayOf(item).getTime() >= next.getTime();
          const firstColumn = started ? 0 : Math.max(0, columnOf(item.start));
          const lastColumn = endsAfter ? 6 : Math.max(firstColumn, columnOf(lastDayOf(item)));
          return { item, first: firstColumn, last: lastColumn, continues: started || endsAfter };
        });
        const { lanes: laneOf } = packLanes(placed.map((each) => ({ id: each.item.id, first: each.first, last: each.last, pinned: each.item.pinned === true || each.item.id === GHOST_ID })));
        const hidden = new Array<number>(7).fill(0);
        for (const each of placed) {
          if ((laneOf.get(each.item.id) ?? 0) < lanes) continue;
          for (let column = each.first; column <= each.last; column++) hidden[column]++;
        }
        return (
          <div className="ui-month-week" key={dayKey(first)}>
            {week.map((day, column) => {
              const at = w * 7 + column;
              const inMonth = day.getMonth() === shownMonth.getMonth();
              return (
                <div
                  key={dayKey(day)}
                  className={cx("ui-month-cell", !inMonth && "ui-month-outside", isWeekend(day) && "ui-calendar-weekend", sameDay(day, today) && "ui-month-today")}
                  data-day={dayKey(day)}
                  style={{ gridColumn: column + 1 }}
                  onClick={onCellClick(at)}
                >
                  {onCreate ? (
                    <span
                      ref={(element) => {
                        if (element) dayButtons.current.set(at, element);
                        else dayButtons.current.delete(at);
                      }}
                      className="ui-month-day-key"
                      role="button"
                      tabIndex={at === tabDay ? 0 : -1}
                      // The name holds what the key shows ("Jun 1" on the first), so it can be spoken to.
                      aria-label={dateOf(day, { weekday: "long", month: day.getDate() === 1 && !renderDayHeader ? "short" : "long", day: "numeric", year: "numeric" })}
                      onFocus={() => setFocusDay(at)}
                      onKeyDown={(event) => {
                        if ((event.key === "Enter" || event.key === " ") && !event.repeat && event.target === event.currentTarget) {
                          event.preventDefault();
                          onCreate(createRange(at, at));
                          return;
                        }
                        onDayKey(at)(event);
                      }}
                    >
                      {dayOf(day, inMonth)}
                    </span>
                  ) : (
                    dayOf(day, inMonth)
                  )}
                </div>
              );
            })}
            {placed.map(({ item, first: firstColumn, last: lastColumn, continues }) => {
              const lane = laneOf.get(item.id) ?? 0;
              if (lane >= lanes) return null;
              const isDragged = drag?.kind === "move" && drag.moved && drag.item.id === item.id;
              if (item.id === GHOST_ID) {
                return <div key={GHOST_ID} className="ui-month-ghost" aria-hidden="true" style={{ gridRow: lane + 2, gridColumn: `${firstColumn + 1} / ${lastColumn + 2}` }} />;
              }
              let text: string;
              try {
                text = itemLabel ? String(itemLabel(item)) : String(item.title ?? item.id);
              } catch {
                text = item.id;
              }
              return (
                <CalendarItem
                  key={item.id}
                  item={item}
                  base="ui-month-item"
                  label={text}
                  movable={movable(item)}
                  dragging={isDragged}
                  onOpen={onOpen}
                  onKeyDown={onItemKey(item)}
                  place={{ week: w, column: firstColumn }}
                  className={cx(spansDays(item) && "ui-month-item-span", continues && "ui-month-item-continues")}
                  style={{ gridRow: lane + 2, gridColumn: `${firstColumn + 1} / ${lastColumn + 2}` }}
                >
                  <div className="ui-calendar-part">{renderItem ? renderItem(item, { continues, dragging: isDragged }) : text}</div>
                </CalendarItem>
              );
            })}
            {hidden.map((count, column) =>
              count > 0 ? (
                <button
                  key={`more-${column}`}
                  type="button"
                  className="ui-month-more"
                  style={{ gridRow: lanes + 2, gridColumn: column + 1 }}
                  onPointerDown={(event) => event.stopPropagation()}
                  onClick={(event) => {
                    event.stopPropagation();
                    onMore?.(week[column], event.currentTarget);
                  }}
                >
                  {word("kit.calendar.more", { count })}
                </button>
              ) : null,
            )}
          </div>
        );
      })}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// MiniMonth, DatePicker and CalendarHeader

export function MiniMonth({
  value,
  onChange,
  weekStart = "monday",
  today: todayGiven,
  className,
  style,
}: { value?: Date | null; onChange: (day: Date) => void; weekStart?: string; today?: Date } & Styled) {
  const word = useWords();
  const today = validDate(todayGiven) ? todayGiven : new Date();
  const chosen = validDate(value) ? value : null;
  const [shown, setShown] = useState(() => addMonths(chosen ?? today, 0));
  const [focused, setFocused] = useState<Date | null>(null);
  const grid = useRef<HTMLDivElement>(null);
  const wantFocus = useRef(false);
  const days = monthDays(shown, weekStart);
  const inShown = (day: Date | null) => day !== null && days.some((each) => sameDay(each, day));
  const stop = inShown(focused) ? focused! : inShown(chosen) ? chosen! : new Date(shown.getFullYear(), shown.getMonth(), 1);

  useLayoutEffect(() => {
    if (!wantFocus.current || !focused) return;
    wantFocus.current = false;
    grid.current?.querySelector<HTMLElement>(`[data-day="${dayKey(focused)}"]`)?.focus();
  });

  const moveTo = (day: Date) => {
    wantFocus.current = true;
    setFocused(day);
    if (day.getMonth() !== shown.getMonth() || day.getFullYear() !== shown.getFullYear()) setShown(addMonths(day, 0));
  };
  const sameDayOfMonth = (from: Date, months: number) => {
    const first = addMonths(from, months);
    const last = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
    return new Date(first.getFullYear(), first.getMonth(), Math.min(from.getDate(), last));
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const key = focusKeyOf(event, ["grid.left", "grid.right", "grid.up", "grid.down", "grid.first", "grid.last", "grid.pageUp", "grid.pageDown"]);
    if (!key) return;
    event.preventDefault();
    markHandled(event.nativeEvent);
    const from = stop;
    const week = startOfWeek(from, weekStart);
    const to =
      key === "grid.left" ? addDays(from, -1)
      : key === "grid.right" ? addDays(from, 1)
      : key === "grid.up" ? addDays(from, -7)
      : key === "grid.down" ? addDays(from, 7)
      : key === "grid.first" ? week
      : key === "grid.last" ? addDays(week, 6)
      : sameDayOfMonth(from, key === "grid.pageUp" ? -1 : 1);
    moveTo(startOfDay(to));
  };
  return (
    <div className={cx("ui-minimonth", className)} style={style}>
      <div className="ui-minimonth-head">
        <span className="ui-minimonth-title">{dateOf(shown, { month: "long", year: "numeric" })}</span>
        <IconButton variant="ghost" size="sm" icon="chevron-left" label={word("kit.calendar.previousMonth")} onClick={() => setShown(addMonths(shown, -1))} />
        <IconButton variant="ghost" size="sm" icon="chevron-right" label={word("kit.calendar.nextMonth")} onClick={() => setShown(addMonths(shown, 1))} />
      </div>
      <div className="ui-minimonth-grid" ref={grid} onKeyDown={onKeyDown}>
        {days.slice(0, 7).map((day) => (
          <span key={`w${day.getDay()}`} className="ui-minimonth-weekday" aria-hidden="true">
            {dateOf(day, { weekday: "narrow" })}
          </span>
        ))}
        {days.map((day) => (
          <button
            key={dayKey(day)}
            type="button"
            className={cx("ui-minimonth-day ui-tabular", day.getMonth() !== shown.getMonth() && "ui-minimonth-outside", sameDay(day, today) && "ui-minimonth-today")}
            aria-label={dateOf(day, { weekday: "long", month: "long", day: "numeric", year: "numeric" })}
            aria-pressed={chosen !== null && sameDay(day, chosen)}
            data-day={dayKey(day)}
            tabIndex={sameDay(day, stop) ? 0 : -1}
            onFocus={() => setFocused(day)}
            onClick={() => onChange(day)}
          >
            {day.getDate()}
          </button>
        ))}
      </div>
    </div>
  );
}

export function DatePicker({
  label,
  value,
  onChange,
  weekStart = "monday",
  children,
  className,
  style,
}: { label: string; value?: Date | null; onChange: (day: Date) => void; weekStart?: string; children?: ReactNode } & Styled) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const chosen = validDate(value) ? value : null;
  return (
    <>
      <Button
        ref={button}
        variant="ghost"
        size="sm"
        className={cx("ui-datepicker", className)}
        style={style}
        aria-label={label}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((now) => !now)}
      >
        {children ?? (chosen ? dateOf(chosen, { month: "short", day: "numeric" }) : null)}
      </Button>
      {open && button.current && (
        <Popover anchor={button.current} label={label} onClose={() => setOpen(false)}>
          <MiniMonth
            value={chosen}
            weekStart={weekStart}
            onChange={(day) => {
              setOpen(false);
              // The chosen day's button goes away with the popover: the focus goes back to the picker.
              button.current?.focus();
              onChange(day);
            }}
          />
        </Popover>
      )}
    </>
  );
}

export function CalendarHeader({
  title,
  subtitle,
  date,
  onDate,
  onStep,
  weekStart = "monday",
  children,
  className,
  style,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  date?: Date | null;
  onDate: (day: Date) => void;
  onStep: (step: -1 | 1) => void;
  weekStart?: string;
  children?: ReactNode;
} & Styled) {
  const word = useWords();
  return (
    <header className={cx("ui-calendar-header ui-reaches-edge", className)} style={style}>
      <div className="ui-calendar-header-title">
        <Text as="h1" size="xl" weight="semibold" truncate>
          {title}
        </Text>
        {subtitle !== undefined && subtitle !== null && (
          <Text size="sm" tone="neutral" tabular truncate>
            {subtitle}
          </Text>
        )}
      </div>
      <div className="ui-calendar-header-tools">
        {children}
        <DatePicker label={word("kit.calendar.goToDate")} value={date} onChange={onDate} weekStart={weekStart}>
          <Icon name="calendar" />
        </DatePicker>
        <ButtonGroup label={word("kit.calendar.steps")}>
          <IconButton variant="secondary" size="sm" icon="chevron-left" label={word("kit.calendar.earlier")} onClick={() => onStep(-1)} />
          <Button variant="secondary" size="sm" onClick={() => onDate(startOfDay(new Date()))}>
            {word("kit.today")}
          </Button>
          <IconButton variant="secondary" size="sm" icon="chevron-right" label={word("kit.calendar.later")} onClick={() => onStep(1)} />
        </ButtonGroup>
      </div>
    </header>
  );
}
