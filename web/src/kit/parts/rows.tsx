// Rows of a kit part: literal rows at once, a stored-rows query kept live through the reach.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { currentLanguage } from "../../words/current";
import { shortNumberOf, shortWhen } from "../format";
import { Text } from "../text";
import type { KitReach } from "./read";
import { dateOfText, type RowsQuery } from "./schemas";

export type Row = Record<string, unknown>;
export interface RowsState {
  rows: Row[] | null;
  failed: boolean;
}

const isObject = (value: unknown): value is Row => typeof value === "object" && value !== null && !Array.isArray(value);

function textOf(value: unknown): string {
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return "";
  }
}

/** A part's rows: none, literal, or a query watched while shown (compared by its JSON text). */
export function useRows(given: unknown, reach: KitReach, arriving: boolean): RowsState {
  const literal = Array.isArray(given) ? (given.filter(isObject) as Row[]) : given === undefined ? [] : null;
  const key = literal === null && isObject(given) ? textOf(given) : "";
  const watch = reach.watch;
  const [state, setState] = useState<{ key: string; rows: Row[] | null; failed: boolean }>({ key: "", rows: null, failed: false });
  useEffect(() => {
    if (key === "" || arriving) return;
    const query = JSON.parse(key) as RowsQuery;
    let live = true;
    if (!watch) {
      setState({ key, rows: null, failed: true });
      return;
    }
    setState({ key, rows: null, failed: false });
    let stop: (() => void) | undefined;
    try {
      stop = watch(
        query,
        (rows) => live && setState({ key, rows: Array.isArray(rows) ? (rows.filter(isObject) as Row[]) : [], failed: false }),
        () => live && setState({ key, rows: null, failed: true }),
      );
    } catch {
      setState({ key, rows: null, failed: true });
    }
    return () => {
      live = false;
      stop?.();
    };
  }, [key, arriving, watch]);
  return useMemo(() => {
    if (literal !== null) return { rows: literal, failed: false };
    if (key === "" || arriving || state.key !== key) return { rows: null, failed: !watch && !arriving && key !== "" };
    return { rows: state.rows, failed: state.failed };
    // The literal list is read from `given` each render; its identity follows `given`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [given, key, arriving, state, watch]);
}

/** The label as words when the rows failed, a skeleton while they wait, else the drawing. */
export function withRows(label: string, state: RowsState, draw: (rows: Row[]) => ReactNode, waiting?: ReactNode): ReactNode {
  if (state.failed) return <p className="ui-kit-words">{label}</p>;
  if (state.rows === null) return waiting ?? <Text.Skeleton label={label} count={3} />;
  return draw(state.rows);
}

export const numberText = shortNumberOf;

// A streaming table draws the same cells again with every chunk; formatting a date is the dear part.
const shownDates = new Map<string, string>();
const LONGEST_DATE_CACHE = 4_096;

function dateText(value: string | number): string | null {
  const key = `${currentLanguage()}|${new Date().toDateString()}|${typeof value}|${value}`;
  const known = shownDates.get(key);
  if (known !== undefined) return known;
  const date = typeof value === "number" ? new Date(value) : dateOfText(value);
  if (!date || Number.isNaN(date.getTime())) return null;
  if (shownDates.size >= LONGEST_DATE_CACHE) shownDates.clear();
  const text = shortWhen(date);
  shownDates.set(key, text);
  return text;
}

/** A cell's text: blank for nothing, numbers and dates in the interface language, objects as JSON. */
export function cellText(value: unknown, format?: "text" | "number" | "date"): string {
  if (value === null || value === undefined) return "";
  if (format === "number" && typeof value === "number") return numberText(value);
  if (format === "date" && (typeof value === "string" || typeof value === "number")) {
    const text = dateText(value);
    if (text !== null) return text;
  }
  if (typeof value === "object") return textOf(value);
  return String(value);
}

/** `Table` and `List` key a row by a text id; the others also by a number id. */
export function rowKey(row: Row, index: number, numbers: boolean): string {
  if (typeof row.id === "string") return row.id;
  if (numbers && typeof row.id === "number") return String(row.id);
  return `row-${index}`;
}

/** A row's date field: text read as `Countdown` reads `to`, a number as a time. */
export function rowDate(value: unknown): Date | null {
  if (typeof value === "number") {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  return typeof value === "string" ? dateOfText(value) : null;
}
