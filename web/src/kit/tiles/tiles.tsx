import { memo, useMemo, useRef, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { useWords } from "../../words";
import { dateOfText, dayKey } from "../calendar/dates";
import { IconButton, Button } from "../button";
import { LineChart } from "../charts/charts";
import { cx } from "../classes";
import { calendarDays, dateOf, hasClockTime, longDay, longWhen, moneyOf, plainNumberOf as numberText, timeOf } from "../format";
import { Icon } from "../icon";
import { useChangeCount, useListMotion } from "../motion";
import { usePresence } from "../presence";
import { SkeletonBar, SkeletonFrame, withSkeleton } from "../skeleton";
import { ProgressBar } from "../status/status";
import { useRovingList } from "../lists/roving";
import { useMinuteClock } from "../calendar/clock";

type Styled = { className?: string; style?: CSSProperties };

/** A date given as a Date, a plain day or an ISO text, or a number of milliseconds. */
export function readDate(value: unknown): Date | undefined {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? undefined : value;
  if (typeof value === "number") return Number.isFinite(value) ? new Date(value) : undefined;
  return dateOfText(value);
}

// ---------------------------------------------------------------------------------------------
// StatTile

export interface StatTileProps extends Styled {
  label?: ReactNode;
  value?: ReactNode;
  delta?: ReactNode;
  trend?: readonly { date: string; value: number; estimated?: boolean }[];
  trendAs?: "line" | "filled";
}

function StatTileBase({ label, value, delta, trend = [], trendAs = "line", className, style }: StatTileProps) {
  const word = useWords();
  // Objects (elements) are new on every drawing; only a changed plain value replays the change look.
  const changes = useChangeCount(typeof value === "object" && value !== null ? StatTileBase : value);
  const points = Array.isArray(trend) ? trend : [];
  const filled = trendAs === "filled";
  const labelText = typeof label === "string" || typeof label === "number" ? String(label) : "";
  return (
    <div className={cx("ui-card ui-stat-tile", className)} style={style} data-trend={points.length > 0 ? (filled ? "filled" : "line") : undefined}>
      <span className="ui-stat-label">{label}</span>
      <div className="ui-stat-body">
        <span key={changes} className="ui-stat-value ui-tabular" data-changed={changes > 0 ? "" : undefined}>
          {value}
        </span>
        {delta !== null && delta !== false && delta !== undefined && <span className="ui-stat-delta">{delta}</span>}
        {points.length > 0 && (
          <LineChart
            bare
            className="ui-stat-trend"
            label={word("kit.stat.trend", { label: labelText })}
            height={filled ? 40 : 24}
            series={[{ id: "trend", label: labelText, points: points as { date: string; value: number }[], style: filled ? "filled" : "solid" }]}
          />
        )}
      </div>
    </div>
  );
}

function StatTileSkeleton({
  label,
  delta = false,
  trend = false,
  trendAs = "line",
  className,
  style,
}: { label?: string; delta?: boolean; trend?: boolean; trendAs?: "line" | "filled" } & Styled) {
  return (
    <SkeletonFrame label={label} className={cx("ui-card ui-stat-tile", className)} style={style}>
      {label ? <span className="ui-stat-label">{label}</span> : <SkeletonBar width="40%" />}
      <div className="ui-stat-body">
        <SkeletonBar width="55%" className="ui-stat-value-skeleton" />
        {delta && <SkeletonBar width="30%" />}
        {trend && <div className="ui-skeleton-block ui-stat-trend-skeleton" style={{ height: trendAs === "filled" ? 40 : 24 }} />}
      </div>
    </SkeletonFrame>
  );
}

export const StatTile = withSkeleton(StatTileBase, StatTileSkeleton);

// ---------------------------------------------------------------------------------------------
// Table

export interface TableColumn<Row> {
  key: string;
  header: ReactNode;
  align?: "start" | "end";
  render: (row: Row) => ReactNode;
}

export interface TableProps<Row> extends Styled {
  label: string;
  rows: readonly Row[];
  columns: readonly TableColumn<Row>[];
  getRowId: (row: Row, index: number) => string;
  selectedId?: string | null;
  onSelect?: (id: string) => void;
  onOpen?: (id: string, row: HTMLElement) => void;
  shortcuts?: Record<string, (id: string) => void>;
}

const alignClass = (align: unknown) => (align === "end" ? "ui-table-end" : "ui-table-start");

function cellOf<Row>(column: TableColumn<Row>, row: Row): ReactNode {
  try {
    return typeof column.render === "function" ? column.render(row) : null;
  } catch {
    return null;
  }
}

interface TableRowProps<Row> {
  id: string;
  selected: boolean;
  row: Row;
  columns: readonly TableColumn<Row>[];
  rowProps: Record<string, unknown>;
}

const IN_FLOW = { inFlow: true };

function TableRowBase<Row>({ id, selected, row, columns, rowProps }: TableRowProps<Row>) {
  const ref = useRef<HTMLTableRowElement>(null);
  usePresence(ref, id, IN_FLOW);
  return (
    <tr ref={ref} className="ui-table-row" role="row" aria-selected={selected} {...rowProps}>
      {columns.map((column) => (
        <td key={column.key} role="gridcell" className={alignClass(column.align)}>
          {cellOf(column, row)}
        </td>
      ))}
    </tr>
  );
}

// The row keys' handlers read the list's latest state, so only their plain values decide a redraw;
// an unchanged row is not drawn again when another row arrives.
const sameRowProps = (a: Record<string, unknown>, b: Record<string, unknown>) => {
  // The roving list hands an unchanged row the props it had.
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => (typeof a[key] === "function" && typeof b[key] === "function") || Object.is(a[key], b[key]));
};

const TableRow = memo(
  TableRowBase,
  (a, b) => a.id === b.id && a.selected === b.selected && a.row === b.row && a.columns === b.columns && sameRowProps(a.rowProps, b.rowProps),
) as typeof TableRowBase;

// Rows are drawn in blocks of a fixed size: row i always belongs to block i / ROWS_PER_BLOCK, so a
// block whose rows, ids, selection and tab stop are unchanged is passed over whole, and a table that
// grows by a row costs about one block, not every row. The blocks are fragments: the rows stay
// direct children of the body. A row that moves to another block (rows taken out or put in before
// it) is drawn anew there; the roving list and the presence rule follow it by its id.
const ROWS_PER_BLOCK = 32;

interface TableBlockProps<Row> {
  start: number;
  end: number;
  rows: readonly Row[];
  ids: readonly string[];
  columns: readonly TableColumn<Row>[];
  selectedId: string | null | undefined;
  activeId: string | null;
  rowProps: (id: string) => Record<string, unknown>;
}

function TableBlockBase<Row>({ start, end, rows, ids, columns, selectedId, rowProps }: TableBlockProps<Row>) {
  const drawn: ReactNode[] = [];
  for (let index = start; index < end; index += 1) {
    const id = ids[index];
    drawn.push(<TableRow key={id} id={id} selected={selectedId === id} row={rows[index]} columns={columns} rowProps={rowProps(id)} />);
  }
  return <>{drawn}</>;
}

/** Whether a block holds the given id among its rows. */
const holds = (ids: readonly string[], start: number, end: number, id: string | null | undefined) => {
  if (id === null || id === undefined) return false;
  for (let index = start; index < end; index += 1) if (ids[index] === id) return true;
  return false;
};

// The row props' handlers read the list's latest state; only the rows, their ids, the columns and
// where the selection and the tab stop are decide whether a block is drawn again.
function sameBlock<Row>(a: TableBlockProps<Row>, b: TableBlockProps<Row>): boolean {
  if (a.start !== b.start || a.end !== b.end || a.columns !== b.columns) return false;
  for (let index = a.start; index < a.end; index += 1) {
    if (a.rows[index] !== b.rows[index] || a.ids[index] !== b.ids[index]) return false;
  }
  if (a.selectedId !== b.selectedId && (holds(a.ids, a.start, a.end, a.selectedId) || holds(b.ids, b.start, b.end, b.selectedId))) return false;
  if (a.activeId !== b.activeId && (holds(a.ids, a.start, a.end, a.activeId) || holds(b.ids, b.start, b.end, b.activeId))) return false;
  return true;
}

const TableBlock = memo(TableBlockBase, sameBlock) as typeof TableBlockBase;

/** Rows in columns; one tab stop over the rows, moved by the list keys (a grid of rows and cells). */
export function Table<Row>({ label, rows, columns, getRowId, selectedId, onSelect, onOpen, shortcuts, className, style }: TableProps<Row>) {
  const ref = useRef<HTMLTableElement>(null);
  const roving = useRovingList({ container: ref, onSelect, onOpen, shortcuts });
  useListMotion(ref, ":scope > tbody > [data-ui-row-id]");
  const list = Array.isArray(rows) ? rows : [];
  const shown = useMemo(() => (Array.isArray(columns) ? columns : []).filter((column) => column && typeof column === "object"), [columns]);
  const seen = new Set<string>();
  const ids = list.map((row, index) => {
    let id: string;
    try {
      id = String(getRowId(row, index));
    } catch {
      id = `row-${index}`;
    }
    // Two rows with one id would share a tab stop; the later one gets its place instead.
    if (seen.has(id)) id = `${id}\u0000${index}`;
    seen.add(id);
    return id;
  });
  const blocks: ReactNode[] = [];
  for (let start = 0; start < list.length; start += ROWS_PER_BLOCK) {
    const end = Math.min(list.length, start + ROWS_PER_BLOCK);
    blocks.push(
      <TableBlock<Row>
        key={start}
        start={start}
        end={end}
        rows={list}
        ids={ids}
        columns={shown}
        selectedId={selectedId}
        activeId={roving.activeId}
        rowProps={roving.rowProps}
      />,
    );
  }
  return (
    <table
      ref={ref}
      className={cx("ui-table ui-reaches-edge", className)}
      style={style}
      role="grid"
      aria-label={label}
      tabIndex={-1}
      data-ui-settled=""
      {...roving.containerProps}
    >
      <thead>
        <tr role="row">
          {shown.map((column) => (
            <th key={column.key} scope="col" role="columnheader" className={alignClass(column.align)}>
              {column.header}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>{blocks}</tbody>
    </table>
  );
}

// ---------------------------------------------------------------------------------------------
// Tick

export function Tick({
  done,
  label,
  disabled,
  onChange,
  className,
  style,
}: { done: boolean; label: string; disabled?: boolean; onChange?: (done: boolean) => void } & Styled) {
  const icon = done ? <Icon name="check" /> : null;
  if (!onChange) {
    return (
      <span className={cx("ui-tick", className)} style={style} role="img" aria-label={label} data-done={done ? "" : undefined}>
        {icon}
      </span>
    );
  }
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <button
      type="button"
      className={cx("ui-tick", className)}
      style={style}
      aria-pressed={done}
      aria-label={label}
      data-done={done ? "" : undefined}
      disabled={disabled}
      onClick={(event: MouseEvent) => {
        event.stopPropagation();
        onChange(!done);
      }}
      onKeyDown={stop}
      onPointerDown={stop}
    >
      {icon}
    </button>
  );
}

// ---------------------------------------------------------------------------------------------
// Countdown

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

export interface CountdownAmount {
  count: number | null;
  unit: "days" | "hours" | "minutes" | "today" | "now";
  past: boolean;
}

/** Hours or minutes (or now) for a time of day within a day, else whole calendar days (or today). */
export function countdownOf(to: Date, now: Date): CountdownAmount {
  const timed = hasClockTime(to);
  const gap = to.getTime() - now.getTime();
  const days = calendarDays(now, to);
  const past = timed ? gap < 0 : days < 0;
  if (timed && Math.abs(gap) < 24 * HOUR_MS) {
    const away = Math.abs(gap);
    if (away >= HOUR_MS) return { count: Math.floor(away / HOUR_MS), unit: "hours", past };
    if (away >= MINUTE_MS) return { count: Math.floor(away / MINUTE_MS), unit: "minutes", past };
    return { count: null, unit: "now", past };
  }
  if (days === 0) return { count: null, unit: "today", past };
  return { count: Math.abs(days), unit: "days", past };
}

const endDay = (date: Date) => dateOf(date, { day: "numeric", month: "short", year: "numeric" });

export function Countdown({ label, to, from, now, className, style }: { label: string; to: Date | string; from?: Date | string; now?: Date } & Styled) {
  const word = useWords();
  const clock = useMinuteClock(now);
  const target = readDate(to);
  if (!target) {
    return <section className={cx("ui-countdown", className)} style={style} aria-label={label} />;
  }
  const amount = countdownOf(target, clock);
  const timed = hasClockTime(target);
  const start = readDate(from);
  let progress: ReactNode = null;
  if (start && clock.getTime() >= start.getTime() && clock.getTime() < target.getTime()) {
    const max = Math.max(1, calendarDays(start, target));
    const value = Math.min(max, 1 + calendarDays(start, clock));
    progress = (
      <ProgressBar
        label={word("kit.countdown.along")}
        labelHidden
        value={value}
        max={max}
        valueText={word("kit.countdown.day", { count: value, total: max })}
        ends={{ start: endDay(start), end: endDay(target) }}
      />
    );
  }
  return (
    <section className={cx("ui-countdown", className)} style={style} aria-label={label}>
      <span className="ui-countdown-amount">
        {amount.count === null ? (
          <span className="ui-countdown-number">{word(amount.unit === "now" ? "kit.countdown.now" : "kit.today")}</span>
        ) : (
          <>
            <span className="ui-countdown-number ui-tabular">{numberText(amount.count)}</span>{" "}
            <span className="ui-countdown-unit">{word(`kit.countdown.${amount.unit}`, { count: amount.count })}</span>
          </>
        )}
      </span>
      <p className="ui-countdown-line">
        <span className="ui-countdown-what">{word(amount.past ? "kit.countdown.since" : "kit.countdown.until", { label })}</span>{" "}
        <time className="ui-countdown-when" dateTime={timed ? target.toISOString() : dayKey(target)}>
          {timed ? longWhen(target, clock) : longDay(target, clock)}
        </time>
      </p>
      {progress}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Timeline

export interface TimelineEvent {
  id: string;
  date: Date | string;
  title: ReactNode;
  description?: ReactNode;
  tone?: string;
}

export function Timeline({
  label,
  events,
  order = "newest",
  by = "month",
  now,
  className,
  style,
}: { label: string; events: readonly TimelineEvent[]; order?: "newest" | "oldest"; by?: "month" | "day"; now?: Date } & Styled) {
  useWords();
  const today = now instanceof Date && !Number.isNaN(now.getTime()) ? now : new Date();
  const dated = (Array.isArray(events) ? events : [])
    .map((event) => ({ event, date: readDate(event?.date) }))
    .filter((each): each is { event: TimelineEvent; date: Date } => each.date !== undefined)
    .sort((a, b) => (order === "oldest" ? a.date.getTime() - b.date.getTime() : b.date.getTime() - a.date.getTime()));
  const keyOf = (date: Date) => (by === "day" ? dayKey(date) : `${date.getFullYear()}-${date.getMonth()}`);
  const groups: { key: string; date: Date; items: typeof dated }[] = [];
  for (const each of dated) {
    const key = keyOf(each.date);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.items.push(each);
    else groups.push({ key, date: each.date, items: [each] });
  }
  const groupName = (date: Date) =>
    by === "day"
      ? longDay(date, today)
      : dateOf(date, date.getFullYear() === today.getFullYear() ? { month: "long" } : { month: "long", year: "numeric" });
  const whenOf = (date: Date) => {
    if (by === "day") return hasClockTime(date) ? timeOf(date) : null;
    const day = dateOf(date, { weekday: "short", day: "numeric" });
    return hasClockTime(date) ? `${day}, ${timeOf(date)}` : day;
  };
  return (
    <section className={cx("ui-timeline", className)} style={style} aria-label={label}>
      {groups.map((group, at) => {
        const name = groupName(group.date);
        return (
          <div className="ui-timeline-group" key={`${group.key}-${at}`}>
            <h3 className="ui-timeline-group-name">{name}</h3>
            <ol className="ui-timeline-events" aria-label={name}>
              {group.items.map(({ event, date }, index) => {
                const when = whenOf(date);
                return (
                  <li className="ui-timeline-event" key={`${String(event.id)}-${index}`} data-tone={typeof event.tone === "string" ? event.tone : "neutral"}>
                    <span className="ui-timeline-dot" aria-hidden="true" />
                    <div className="ui-timeline-head">
                      <span className="ui-timeline-title">{event.title}</span>
                      {when !== null && (
                        <time className="ui-timeline-when" dateTime={dayKey(date)}>
                          {when}
                        </time>
                      )}
                    </div>
                    {event.description !== undefined && event.description !== null && (
                      <p className="ui-timeline-description">{event.description}</p>
                    )}
                  </li>
                );
              })}
            </ol>
          </div>
        );
      })}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Money

export function Money({
  amount,
  currency,
  compact,
  digits,
  className,
  style,
}: { amount: number; currency: string; compact?: boolean; digits?: number } & Styled) {
  useWords();
  const value = typeof amount === "number" && Number.isFinite(amount) ? amount : 0;
  let text: string;
  try {
    text = moneyOf(value, typeof currency === "string" ? currency : "", { compact, digits });
  } catch {
    text = numberText(value);
  }
  return (
    <span className={cx("ui-money ui-tabular", className)} style={style} data-tone={value < 0 ? "danger" : undefined}>
      {text}
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Pagination

/** The pages shown: all up to 7; else the ends and the neighbours, a lone missing page filled in, wider gaps as null. */
export function paginationPages(page: number, pages: number): (number | null)[] {
  const count = Number.isFinite(pages) ? Math.max(0, Math.floor(pages)) : 0;
  if (count <= 7) return Array.from({ length: count }, (_, at) => at + 1);
  const current = Math.min(count, Math.max(1, Math.floor(Number.isFinite(page) ? page : 1)));
  const kept = [...new Set([1, current - 1, current, current + 1, count])].filter((each) => each >= 1 && each <= count).sort((a, b) => a - b);
  const shown: (number | null)[] = [];
  for (const each of kept) {
    const last = shown[shown.length - 1];
    if (typeof last === "number" && each - last === 2) shown.push(last + 1);
    else if (typeof last === "number" && each - last > 2) shown.push(null);
    shown.push(each);
  }
  return shown;
}

export function Pagination({
  label,
  page,
  pages,
  onPage,
  className,
  style,
}: { label: string; page: number; pages: number; onPage: (page: number) => void } & Styled) {
  const word = useWords();
  const list = paginationPages(page, pages);
  const last = list.length === 0 ? 1 : (list[list.length - 1] as number);
  return (
    <nav className={cx("ui-pagination", className)} style={style} aria-label={label}>
      <IconButton icon="chevron-left" label={word("kit.pagination.previous")} disabled={!(page > 1)} onClick={() => onPage(page - 1)} />
      <ol className="ui-pagination-pages">
        {list.map((each, at) =>
          each === null ? (
            <li key={`gap-${at}`} className="ui-pagination-gap" aria-hidden="true">
              …
            </li>
          ) : (
            <li key={each}>
              <Button
                variant="ghost"
                size="sm"
                className="ui-pagination-page"
                aria-label={word("kit.pagination.page", { page: each })}
                aria-current={each === page ? "page" : undefined}
                onClick={() => onPage(each)}
              >
                {numberText(each)}
              </Button>
            </li>
          ),
        )}
      </ol>
      <IconButton icon="chevron-right" label={word("kit.pagination.next")} disabled={!(page < last)} onClick={() => onPage(page + 1)} />
    </nav>
  );
}

