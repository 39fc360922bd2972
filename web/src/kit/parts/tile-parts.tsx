// Kit parts drawn onto the kit's tiles, tables, checklists, timelines and charts.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { currentLanguage } from "../../words/current";
import { AreaChart, LineChart } from "../charts";
import { Text } from "../text";
import { Checklist, Countdown, StatTile, Table, Timeline } from "../tiles";
import { Failed, useActionState } from "./action";
import { useKitLarger } from "./conversation";
import type { KitDrawing, KitReach } from "./read";
import { rowActionReady, runRowAction } from "./row-parts";
import { cellText, numberText, rowDate, rowKey, useRows, withRows, type Row, type RowsState } from "./rows";
import { dateOfText, type KitAction, type RowsQuery } from "./schemas";

type Drawn = { props: Record<string, unknown>; reach: KitReach; arriving: boolean };
const fieldOf = (props: Record<string, unknown>, key: string, fallback: string) => (typeof props[key] === "string" ? (props[key] as string) : fallback);
const textOrNumber = (value: unknown) => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");
const when = <T,>(value: T | undefined, key: string) => (value === undefined ? {} : { [key]: value });

function StatTilePart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const sum = props.sum as { of: RowsQuery; field: string } | undefined;
  const state = useRows(props.count ?? sum?.of ?? [], reach, arriving);
  const shared = { label, ...when(props.delta, "delta"), ...(Array.isArray(props.trend) ? { trend: props.trend as { date: string; value: number }[], trendAs: "filled" as const } : {}) };
  if (props.value !== undefined) return <StatTile {...shared} value={typeof props.value === "number" ? numberText(props.value) : String(props.value)} />;
  return withRows(
    label,
    state,
    (rows) => {
      const value = sum ? rows.reduce((total, row) => total + (typeof row[sum.field] === "number" ? (row[sum.field] as number) : 0), 0) : rows.length;
      return <StatTile {...shared} value={numberText(value)} />;
    },
    <StatTile.Skeleton label={label} delta={props.delta !== undefined} trend={Array.isArray(props.trend)} trendAs="filled" />,
  );
}

type Column = { field: string; label: string; align?: "start" | "end"; format?: "text" | "number" | "date" };

// While a reply streams, its last row's id may still be cut short; one fixed key keeps that row from
// leaving and arriving again as its id grows.
const ARRIVING_ROW = "\u0000arriving";

const sameRow = (a: Row, b: Row) => {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
};

function TablePart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const state = useRows(props.rows, reach, arriving);
  const given = props.columns as Column[];
  // Cells read the language and the day; the same columns on the same day keep the drawn rows.
  const signature = `${currentLanguage()}|${new Date().toDateString()}|${JSON.stringify(given)}`;
  const columns = useMemo(
    () =>
      given.map((column) => ({
        key: column.field,
        header: column.label,
        ...when(column.align, "align"),
        render: (row: Row) => (
          <>
            <span className="ui-kit-cell-label">{column.label}</span>
            <span className={column.format === "number" || column.format === "date" ? "ui-kit-cell-whole" : undefined}>{cellText(row[column.field], column.format)}</span>
          </>
        ),
      })),
    // The signature holds everything the columns are made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [signature],
  );
  // A reading may give an unchanged row as a new object; an unchanged row keeps its old one so it is not drawn again.
  const previous = useRef<Row[]>([]);
  const stable = useMemo(() => {
    if (!state.rows) return state.rows;
    const before = previous.current;
    return state.rows.map((row, index) => (before[index] === row || (before[index] && sameRow(before[index], row)) ? before[index] : row));
  }, [state.rows]);
  useEffect(() => {
    previous.current = stable ?? [];
  }, [stable]);
  return withRows(label, { ...state, rows: stable }, (rows) => (
    <div className="ui-kit-table ui-own-surface">
      <Table<Row>
        label={label}
        rows={rows}
        getRowId={(row, index) => (arriving && index === rows.length - 1 ? ARRIVING_ROW : rowKey(row, index, false))}
        columns={columns}
      />
    </div>
  ));
}

type SeriesProps = { label: string; points?: { date: string; value: number }[]; rows?: RowsQuery; date?: string; value?: string; color?: string; axis?: "second" };

/** Each series' rows, one hook per place; the series list of a chart keeps its length while shown. */
function useSeriesRows(series: SeriesProps[], reach: KitReach, arriving: boolean): RowsState[] {
  const states: RowsState[] = [];
  for (let index = 0; index < 16; index += 1) {
    // A fixed number of places keeps the hooks in order when series are added while streaming.
    // eslint-disable-next-line react-hooks/rules-of-hooks
    states.push(useRows(series[index]?.rows ?? [], reach, arriving));
  }
  return states.slice(0, series.length);
}

function ChartPart({ props, reach, arriving, area }: Drawn & { area: boolean }) {
  const larger = useKitLarger();
  const label = String(props.label);
  const series = (props.series as SeriesProps[]).slice(0, 16);
  const states = useSeriesRows(series, reach, arriving);
  if (states.some((state, index) => series[index].rows && state.failed)) return <p className="ui-kit-words">{label}</p>;
  if (states.some((state, index) => series[index].rows && state.rows === null)) return <Text.Skeleton label={label} count={3} />;
  const shown = series.map((each, index) => {
    const dateField = each.date ?? "date";
    const valueField = each.value ?? "value";
    const points =
      each.points ??
      (states[index].rows ?? []).flatMap((row) => (typeof row[dateField] === "string" && typeof row[valueField] === "number" ? [{ date: row[dateField] as string, value: row[valueField] as number }] : []));
    return { id: `series-${index}`, label: each.label, points, ...when(each.color, "color"), ...when(each.axis, "axis") };
  });
  const shared = { label, series: shown, ...when(props.height as number | undefined, "height") };
  const chart = area ? <AreaChart {...shared} {...when(props.stack as "sum" | undefined, "stack")} /> : <LineChart {...shared} />;
  if (larger) return chart;
  return (
    <div className="ui-kit-chart ui-own-surface">
      <p className="ui-kit-chart-label">{label}</p>
      {chart}
    </div>
  );
}

function ChecklistPart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const state = useRows(props.rows, reach, arriving);
  const action = useActionState();
  const [ticked, setTicked] = useState<Record<string, boolean>>({});
  const check = props.check as KitAction | undefined;
  const move = props.move as KitAction | undefined;
  const literal = Array.isArray(props.rows);
  const canCheck = rowActionReady(check, reach, arriving, state.rows);
  const canMove = rowActionReady(move, reach, arriving, state.rows);
  const titleField = fieldOf(props, "title", "title");
  const doneField = fieldOf(props, "done", "done");
  const dueField = fieldOf(props, "due", "due");
  return withRows(label, state, (rows) => {
    const byKey = new Map(rows.map((row, index) => [rowKey(row, index, true), row]));
    const steps = rows.map((row, index) => {
      const id = rowKey(row, index, true);
      const due = rowDate(row[dueField]);
      return { id, title: textOrNumber(row[titleField]), done: literal && id in ticked ? ticked[id] : row[doneField] === true, ...(due ? { due } : {}) };
    });
    const onCheck =
      canCheck && check
        ? (id: string, done: boolean) => {
            if (literal) setTicked((current) => ({ ...current, [id]: done }));
            void action.start(() => runRowAction(reach, check, byKey.get(id)!, { done })).catch(() => {
              if (literal) setTicked((current) => ({ ...current, [id]: !done }));
            });
          }
        : undefined;
    const onMove = canMove && move ? (id: string, index: number) => action.start(() => runRowAction(reach, move, byKey.get(id)!, { index })) : undefined;
    return (
      <>
        <Checklist label={label} steps={steps} {...(onCheck ? { onCheck } : {})} {...(onMove ? { onMove } : {})} />
        <Failed state={action.state} />
      </>
    );
  });
}

function TimelinePart({ props, reach, arriving }: Drawn) {
  const label = String(props.label);
  const state = useRows(props.rows, reach, arriving);
  const dateField = fieldOf(props, "date", "date");
  const titleField = fieldOf(props, "title", "title");
  const descriptionField = fieldOf(props, "description", "description");
  return withRows(label, state, (rows) => {
    const events = rows.flatMap((row, index) => {
      const date = rowDate(row[dateField]);
      if (!date) return [];
      const about = typeof row[descriptionField] === "string" ? (row[descriptionField] as string) : undefined;
      return [{ id: rowKey(row, index, true), date, title: textOrNumber(row[titleField]), ...when(about, "description") }];
    });
    return <Timeline label={label} events={events} {...when(props.order as "newest" | undefined, "order")} {...when(props.by as "month" | undefined, "by")} />;
  });
}

export const TILE_DRAWS: Record<string, (props: Record<string, unknown>, drawing: KitDrawing) => ReactNode> = {
  StatTile: (props, { reach, arriving }) => <StatTilePart props={props} reach={reach} arriving={arriving} />,
  Table: (props, { reach, arriving }) => <TablePart props={props} reach={reach} arriving={arriving} />,
  LineChart: (props, { reach, arriving }) => <ChartPart props={props} reach={reach} arriving={arriving} area={false} />,
  AreaChart: (props, { reach, arriving }) => <ChartPart props={props} reach={reach} arriving={arriving} area />,
  Checklist: (props, { reach, arriving }) => <ChecklistPart props={props} reach={reach} arriving={arriving} />,
  Timeline: (props, { reach, arriving }) => <TimelinePart props={props} reach={reach} arriving={arriving} />,
  Countdown: (props) => <Countdown label={String(props.label)} to={dateOfText(String(props.to)) ?? new Date(NaN)} />,
};
