import {
  createContext,
  useContext,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type ElementType,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { useWords } from "../../words";
import { IS_MAC, keyLabel } from "../key-text";
import { Button, Kbd } from "../button";
import { addDays, dayKey, startOfDay, startOfWeek } from "../calendar/dates";
import { cx } from "../classes";
import { focusKeyOf } from "../focus-keys";
import { dateOf, plainNumberOf as numberText, shortNumberOf } from "../format";
import { useRovingList } from "../lists/roving";
import { pictureOf, type Picture } from "../pictures/pictures";
import { ShownPicture } from "../pictures/shown-picture";
import { AspectRatio, Text } from "../text/layout";
import { Tooltip } from "../tooltip";
import { readDate, Tick } from "./tiles";

type Styled = { className?: string; style?: CSSProperties };

// ---------------------------------------------------------------------------------------------
// Steps

export interface Step {
  id: string;
  text: ReactNode;
}

export function Steps({
  label,
  steps,
  done,
  onTick,
  at,
  onAt,
  className,
  style,
}: {
  label: string;
  steps: readonly Step[];
  done?: ReadonlySet<string> | readonly string[];
  onTick?: (id: string, done: boolean) => void;
  at?: number | null;
  onAt?: (index: number | null) => void;
} & Styled) {
  const word = useWords();
  const list = (Array.isArray(steps) ? steps : []).filter((step) => step && typeof step === "object");
  const isDone = (id: string) => (done instanceof Set ? done.has(id) : Array.isArray(done) ? done.includes(id) : false);
  const section = useRef<HTMLElement>(null);
  const one = typeof at === "number" ? at : null;
  // The step's section takes the focus when the step changes, unless the focus is already inside;
  // not when it is first drawn, where the person may be typing somewhere else.
  const shownStep = useRef(one);
  useLayoutEffect(() => {
    const element = section.current;
    if (shownStep.current === one) return;
    shownStep.current = one;
    if (one === null || !element) return;
    if (!element.contains(element.ownerDocument.activeElement)) element.focus();
  }, [one]);

  if (one === null) {
    return (
      <ol className={cx("ui-steps", className)} style={style} aria-label={label}>
        {list.map((step, index) => {
          const number = index + 1;
          const ticked = isDone(String(step.id));
          return (
            <li key={String(step.id)} className="ui-steps-step" data-done={ticked ? "" : undefined}>
              <span className="ui-steps-number ui-tabular" aria-hidden="true">
                {numberText(number)}
              </span>
              <Tick
                className="ui-steps-tick"
                done={ticked}
                label={word(onTick ? (ticked ? "kit.steps.markNotDone" : "kit.steps.markDone") : ticked ? "kit.steps.isDone" : "kit.steps.isNotDone", { number })}
                onChange={onTick ? (next) => onTick(String(step.id), next) : undefined}
              />
              <span className="ui-steps-text">{step.text}</span>
            </li>
          );
        })}
      </ol>
    );
  }
  if (!Number.isInteger(one) || one < 0 || one >= list.length) return null;
  const step = list[one];
  const last = one === list.length - 1;
  const position = word("kit.steps.position", { at: one + 1, count: list.length });
  const next = () => {
    if (!last) onAt?.(one + 1);
  };
  const previous = () => {
    if (one > 0) onAt?.(one - 1);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const key = focusKeyOf(event, ["part.leave", "steps.next", "steps.previous"]);
    if (!key) return;
    if ((key === "steps.next" || key === "steps.previous") && event.target !== event.currentTarget && (event.target as Element).closest("input, textarea, select, [contenteditable]")) return;
    event.preventDefault();
    if (key === "part.leave") onAt?.(null);
    else if (key === "steps.next") next();
    else previous();
  };
  return (
    <section ref={section} className={cx("ui-steps-one", className)} style={style} aria-label={position} tabIndex={-1} onKeyDown={onKeyDown}>
      <span className="ui-steps-position" aria-hidden="true">
        {position}
      </span>
      <p className="ui-steps-text" aria-live="polite">
        {step.text}
      </p>
      <div className="ui-steps-buttons">
        <Button variant="secondary" icon="arrow-left" disabled={one === 0} onClick={previous}>
          {word("kit.steps.previous")}
        </Button>
        {last ? (
          <Button
            variant="primary"
            icon="check"
            onClick={() => {
              onTick?.(String(step.id), true);
              onAt?.(null);
            }}
          >
            {word("kit.steps.done")}
          </Button>
        ) : (
          <Button
            variant="primary"
            icon="arrow-right"
            onClick={() => {
              onTick?.(String(step.id), true);
              next();
            }}
          >
            {word("kit.steps.next")}
          </Button>
        )}
      </div>
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Heatmap

export interface HeatmapDay {
  date: string;
  value: number;
}

/** Steps 0 to 4 by the share of the highest value; nothing (and no negative) is step 0. */
export function heatStep(value: number, highest: number): number {
  if (!(value > 0) || !(highest > 0)) return 0;
  return Math.min(4, Math.max(1, Math.ceil((value / highest) * 4)));
}

// Ten years of weeks at most, whatever a module asks for.
const MOST_WEEKS = 520;
const askedWeeks = (weeks: number) => Math.min(MOST_WEEKS, Number.isFinite(weeks) && weeks > 0 ? Math.floor(weeks) : 53);

export const heatmapWeeks = (weeks: number, width: number) => Math.max(1, Math.min(askedWeeks(weeks), Math.floor((width - 32) / 13)));

export function Heatmap({
  label,
  days,
  end,
  weeks = 53,
  weekStart = "monday",
  formatValue = shortNumberOf,
  className,
  style,
}: {
  label: string;
  days: readonly HeatmapDay[];
  end?: Date | string;
  weeks?: number;
  weekStart?: string;
  formatValue?: (value: number) => string;
} & Styled) {
  const word = useWords();
  const figure = useRef<HTMLElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = figure.current;
    if (!element) return;
    const take = (next: number) => {
      if (next > 0) setWidth(next);
    };
    take(element.getBoundingClientRect().width);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => take(entries[entries.length - 1].contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const shown = width === null ? askedWeeks(weeks) : heatmapWeeks(weeks, width);
  const last = startOfDay(readDate(end) ?? new Date());
  const first = addDays(startOfWeek(last, weekStart), -(shown - 1) * 7);
  const sums = new Map<string, number>();
  for (const day of Array.isArray(days) ? days : []) {
    if (!day || typeof day.date !== "string" || typeof day.value !== "number" || !Number.isFinite(day.value)) continue;
    sums.set(day.date, (sums.get(day.date) ?? 0) + day.value);
  }
  const cells: { date: Date; key: string; value: number }[] = [];
  for (let date = first, at = 0; date.getTime() <= last.getTime() && at < 7 * MOST_WEEKS; at++) {
    const key = dayKey(date);
    cells.push({ date, key, value: sums.get(key) ?? 0 });
    date = new Date(first.getFullYear(), first.getMonth(), first.getDate() + at + 1);
  }
  let highest = 0;
  for (const cell of cells) highest = Math.max(highest, cell.value);
  const months: { column: number; name: string }[] = [];
  cells.forEach((cell, at) => {
    const column = Math.floor(at / 7);
    if (cell.date.getDate() === 1) months.push({ column, name: dateOf(cell.date, { month: "short" }) });
  });
  if (cells.length > 0 && cells[0].date.getDate() <= 7 && !months.some((month) => month.column === 0)) {
    months.unshift({ column: 0, name: dateOf(cells[0].date, { month: "short" }) });
  }
  const weekdays = cells.slice(0, 7).map((cell) => dateOf(cell.date, { weekday: "short" }));
  return (
    <figure ref={figure} className={cx("ui-heatmap", className)} style={{ ...style, "--ui-heatmap-weeks": shown } as CSSProperties} aria-label={label}>
      <div className="ui-heatmap-grid">
        {months.map((month) => (
          <span key={`${month.column}-${month.name}`} className="ui-heatmap-month" aria-hidden="true" style={{ gridColumn: month.column + 2, gridRow: 1 }}>
            {month.name}
          </span>
        ))}
        {[0, 2, 4, 6].map((row) =>
          weekdays[row] ? (
            <span key={row} className="ui-heatmap-weekday" aria-hidden="true" style={{ gridColumn: 1, gridRow: row + 2 }}>
              {weekdays[row]}
            </span>
          ) : null,
        )}
        {cells.map((cell, at) => {
          const name = word("kit.heatmap.day", {
            day: dateOf(cell.date, { weekday: "short", month: "short", day: "numeric" }),
            value: cell.value === 0 ? word("kit.heatmap.nothing") : formatValue(cell.value),
          });
          return (
            <Tooltip key={cell.key} label={name}>
              <span
                className="ui-heatmap-day"
                role="img"
                aria-label={name}
                data-step={heatStep(cell.value, highest)}
                style={{ gridColumn: Math.floor(at / 7) + 2, gridRow: (at % 7) + 2 }}
              />
            </Tooltip>
          );
        })}
      </div>
      <figcaption className="ui-heatmap-legend" aria-hidden="true">
        {word("kit.heatmap.less")}
        {[0, 1, 2, 3, 4].map((step) => (
          <span key={step} className="ui-heatmap-day" data-step={step} />
        ))}
        {word("kit.heatmap.more")}
      </figcaption>
    </figure>
  );
}

// ---------------------------------------------------------------------------------------------
// Hero and KeyList

export function Hero({
  label,
  labelHidden = false,
  caption,
  title,
  titleAs = "p",
  tabular = false,
  children,
  actions,
  picture,
  alt = "",
  className,
  style,
}: {
  label: string;
  labelHidden?: boolean;
  caption?: ReactNode;
  title?: ReactNode;
  titleAs?: ElementType;
  tabular?: boolean;
  children?: ReactNode;
  actions?: ReactNode;
  /** An address, or the picture pair that Card takes. */
  picture?: string | Picture | null;
  alt?: string;
} & Styled) {
  const source = typeof picture === "string" && picture !== "" ? picture : null;
  const pair = source === null ? pictureOf(picture) : null;
  return (
    <section className={cx("ui-hero", className)} style={style} aria-label={label} data-picture={source || pair ? "" : undefined}>
      <div className="ui-hero-body">
        <div className="ui-hero-words">
          {!labelHidden && (
            <Text size="sm" tone="neutral">
              {caption ?? label}
            </Text>
          )}
          <Text as={titleAs} size="display" tabular={tabular} className="ui-hero-title">
            {title}
          </Text>
          {children}
          {actions !== undefined && actions !== null && <div className="ui-hero-actions">{actions}</div>}
        </div>
        {(source || pair) && (
          <AspectRatio ratio={4 / 3} className="ui-hero-picture">
            {source ? <img src={source} alt={alt} /> : <ShownPicture picture={pair} alt={alt} />}
          </AspectRatio>
        )}
      </div>
    </section>
  );
}

export function KeyList({ keys, className, style }: { keys: readonly { keys: readonly string[]; description: ReactNode }[] } & Styled) {
  return (
    <dl className={cx("ui-key-list", className)} style={style}>
      {(Array.isArray(keys) ? keys : []).map((entry, at) => (
        <div className="ui-key-row" key={at}>
          <dt>{entry?.description}</dt>
          <dd>
            {(Array.isArray(entry?.keys) ? (entry.keys as readonly unknown[]) : []).map((text, index) => (
              <Kbd key={index}>{typeof text === "string" ? keyLabel(text, IS_MAC) : String(text)}</Kbd>
            ))}
          </dd>
        </div>
      ))}
    </dl>
  );
}

// ---------------------------------------------------------------------------------------------
// DisclosureList

interface DisclosureReach {
  openId: string | null | undefined;
  rowProps: ReturnType<typeof useRovingList>["rowProps"];
}
const DisclosureContext = createContext<DisclosureReach | null>(null);

export function DisclosureList({
  label,
  openId,
  onToggle,
  children,
  className,
  style,
}: { label: string; openId?: string | null; onToggle?: (id: string) => void; children?: ReactNode } & Styled) {
  const ref = useRef<HTMLDivElement>(null);
  const latest = useRef({ openId, onToggle });
  latest.current = { openId, onToggle };
  const roving = useRovingList({
    container: ref,
    onSelect: (id) => latest.current.onToggle?.(id),
    // Folding and unfolding ask for a change only when the row's state must change.
    fold: (id, unfold) => {
      if ((latest.current.openId === id) !== unfold) latest.current.onToggle?.(id);
    },
  });
  return (
    <div ref={ref} className={cx("ui-list ui-reaches-edge", className)} style={style} role="list" aria-label={label} {...roving.containerProps}>
      <DisclosureContext.Provider value={{ openId, rowProps: roving.rowProps }}>{children}</DisclosureContext.Provider>
    </div>
  );
}

export function DisclosureRow({
  id,
  title,
  properties,
  children,
  className,
  style,
}: { id: string; title: ReactNode; properties?: ReactNode; children?: ReactNode } & Styled) {
  const list = useContext(DisclosureContext);
  if (!list) throw new Error("DisclosureRow must be inside a DisclosureList");
  const open = list.openId === id;
  return (
    <div className={cx("ui-disclosure", className)} style={style} role="listitem" data-open={open ? "" : undefined}>
      <div className="ui-list-row" role="button" aria-expanded={open} {...list.rowProps(id)}>
        <span className="ui-list-row-title">{title}</span>
        {properties !== undefined && <span className="ui-list-row-properties">{properties}</span>}
      </div>
      {open && <div className="ui-disclosure-detail">{children}</div>}
    </div>
  );
}
