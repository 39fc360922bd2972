// Every date here is a local date of the computer's time zone. A plain day ("2024-01-05") is that
// day's local midnight everywhere in the kit, and only ISO 8601 texts are read: the two web engines
// the page runs in read other date texts differently.

export const MINUTES_PER_DAY = 1440;
const DAY_MS = 86_400_000;

const isValid = (date: Date) => date instanceof Date && !Number.isNaN(date.getTime());

export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** The same clock time n calendar days later; a daylight-saving day is still one day. */
export function addDays(date: Date, n: number): Date {
  return new Date(
    date.getFullYear(),
    date.getMonth(),
    date.getDate() + n,
    date.getHours(),
    date.getMinutes(),
    date.getSeconds(),
    date.getMilliseconds(),
  );
}

// Midnight of the day n days on; a day whose midnight was skipped by daylight saving starts at 01:00.
function dayPlus(date: Date, n: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
}

export function addMinutes(date: Date, n: number): Date {
  return new Date(date.getTime() + n * 60_000);
}

export function atMinute(date: Date, minute: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), 0, minute);
}

/** The first day of the month n months later. */
export function addMonths(date: Date, n: number): Date {
  return new Date(date.getFullYear(), date.getMonth() + n, 1);
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function isWeekend(date: Date): boolean {
  const day = date.getDay();
  return day === 0 || day === 6;
}

const two = (n: number) => String(n).padStart(2, "0");

export function dayKey(date: Date): string {
  if (!isValid(date)) return "";
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function daysInMonth(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return month === 2 && leap ? 29 : MONTH_DAYS[month - 1];
}

// Read by character codes: charts read many thousands of these, and a regular expression with its
// captured texts costs several times more.
const digitAt = (text: string, at: number) => {
  const code = text.charCodeAt(at) - 48;
  return code >= 0 && code <= 9 ? code : -1;
};

function number(text: string, from: number, length: number): number {
  let value = 0;
  for (let at = from; at < from + length; at++) {
    const digit = digitAt(text, at);
    if (digit < 0) return -1;
    value = value * 10 + digit;
  }
  return value;
}

/** Year, month and day of a text that starts "yyyy-mm-dd" and names a real day; undefined otherwise. */
function dayParts(text: string): [number, number, number] | undefined {
  if (text.length < 10 || text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45) return undefined;
  const year = number(text, 0, 4);
  const month = number(text, 5, 2);
  const day = number(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return undefined;
  return [year, month, day];
}

function localTime(year: number, month: number, day: number, hour = 0, minute = 0, second = 0, ms = 0): number {
  const date = new Date(year, month - 1, day, hour, minute, second, ms);
  // Years below 100 would be read as 19xx.
  if (year < 100) date.setFullYear(year);
  return date.getTime();
}

// The last UTC midnight asked for: a long series has many times on each day.
let lastDay = { key: Number.NaN, time: 0 };

function utcDay(year: number, month: number, day: number): number {
  const key = (year * 100 + month) * 100 + day;
  if (key !== lastDay.key) {
    let time = Date.UTC(year, month - 1, day);
    if (year < 100) time = new Date(time).setUTCFullYear(year);
    lastDay = { key, time };
  }
  return lastDay.time;
}

/** The local day of a "yyyy-mm-dd" text, only when it names a real day (2025-02-30 does not). */
export function parseDayKey(text: unknown): Date | undefined {
  if (typeof text !== "string" || text.length !== 10) return undefined;
  const parts = dayParts(text);
  return parts ? new Date(localTime(...parts)) : undefined;
}

/**
 * The time of a date text: a plain day is its local midnight, an ISO 8601 date and time without an
 * offset is local, with "Z" or an offset it is that instant. Anything else is NaN.
 */
export function timeOfText(text: unknown): number {
  if (text instanceof Date) return text.getTime();
  if (typeof text !== "string") return Number.NaN;
  const parts = dayParts(text);
  if (!parts) return Number.NaN;
  if (text.length === 10) return localTime(...parts);
  const separator = text.charCodeAt(10);
  // "T" or "t", then hh:mm.
  if ((separator !== 84 && separator !== 116) || text.length < 16 || text.charCodeAt(13) !== 58) return Number.NaN;
  const hour = number(text, 11, 2);
  const minute = number(text, 14, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return Number.NaN;
  let at = 16;
  let second = 0;
  let ms = 0;
  if (text.charCodeAt(at) === 58) {
    second = number(text, at + 1, 2);
    if (second < 0 || second > 59) return Number.NaN;
    at += 3;
    const mark = text.charCodeAt(at);
    if (mark === 46 || mark === 44) {
      let digits = 0;
      let fraction = 0;
      at++;
      while (digitAt(text, at) >= 0) {
        if (digits < 3) fraction = fraction * 10 + digitAt(text, at);
        digits++;
        at++;
      }
      if (digits === 0 || digits > 9) return Number.NaN;
      ms = fraction * 10 ** (3 - Math.min(3, digits));
    }
  }
  if (at === text.length) return localTime(parts[0], parts[1], parts[2], hour, minute, second, ms);
  const instant = utcDay(parts[0], parts[1], parts[2]) + ((hour * 60 + minute) * 60 + second) * 1000 + ms;
  const zone = text.charCodeAt(at);
  if ((zone === 90 || zone === 122) && at + 1 === text.length) return instant;
  if (zone !== 43 && zone !== 45) return Number.NaN;
  const offsetHours = number(text, at + 1, 2);
  const rest = text.slice(at + 3);
  const offsetMinutes = rest === "" ? 0 : rest.length === 3 && rest[0] === ":" ? number(rest, 1, 2) : rest.length === 2 ? number(rest, 0, 2) : -1;
  if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59) return Number.NaN;
  return instant - (zone === 45 ? -1 : 1) * (offsetHours * 60 + offsetMinutes) * 60_000;
}

/** A date text as a Date (see `timeOfText`); undefined when it is none. */
export function dateOfText(text: unknown): Date | undefined {
  const time = timeOfText(text);
  return Number.isFinite(time) ? new Date(time) : undefined;
}

/** Midnight of the week's first day; weekStart "monday", anything else means Sunday. */
export function startOfWeek(date: Date, weekStart: string = "monday"): Date {
  const first = weekStart === "monday" ? 1 : 0;
  return dayPlus(date, -((date.getDay() - first + 7) % 7));
}

/** The ISO 8601 week number. */
export function weekNumber(date: Date): number {
  if (!isValid(date)) return Number.NaN;
  // Counted on the calendar, in UTC, so no daylight-saving hour can tip a day over.
  const day = Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
  const weekday = (new Date(day).getUTCDay() + 6) % 7;
  const thursday = new Date(day + (3 - weekday) * DAY_MS);
  const january = Date.UTC(thursday.getUTCFullYear(), 0, 1);
  return 1 + Math.floor(Math.round((thursday.getTime() - january) / DAY_MS) / 7);
}

/** n consecutive days, starting with the day of `date`. */
export function daysFrom(date: Date, n: number): Date[] {
  const count = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  return Array.from({ length: count }, (_, at) => dayPlus(date, at));
}

/** Minutes of `date` into `day`: 0 before its midnight, 1440 from the next midnight on. */
export function minutesIntoDay(date: Date, day: Date): number {
  const start = startOfDay(day);
  if (date.getTime() < start.getTime()) return 0;
  if (date.getTime() >= dayPlus(start, 1).getTime()) return MINUTES_PER_DAY;
  return date.getHours() * 60 + date.getMinutes();
}

export interface DatedItem {
  start: Date;
  end: Date;
  allDay?: boolean;
}

/** The last day an item covers: an end exactly at a midnight after its start belongs to the day before. */
export function lastDayOf(item: DatedItem): Date {
  const endDay = startOfDay(item.end);
  if (endDay.getTime() === item.end.getTime() && item.end.getTime() > item.start.getTime()) return dayPlus(endDay, -1);
  return endDay;
}

export function spansDays(item: DatedItem): boolean {
  return item.allDay === true || item.end.getTime() - item.start.getTime() >= DAY_MS;
}

export function dayIndexOf(days: readonly Date[], date: Date): number {
  return days.findIndex((day) => sameDay(day, date));
}

export interface LaneInput {
  id: string;
  first: number;
  last: number;
  pinned?: boolean;
}

export interface Lanes {
  lanes: Map<string, number>;
  count: number;
}

/** Lanes for items over days: pinned first, then earlier, then longer; each in the first free lane. */
export function packLanes(items: readonly LaneInput[]): Lanes {
  const sorted = [...items].sort(
    (a, b) => Number(b.pinned === true) - Number(a.pinned === true) || a.first - b.first || b.last - a.last,
  );
  const ends: number[] = [];
  const lanes = new Map<string, number>();
  for (const item of sorted) {
    let lane = ends.findIndex((end) => end < item.first);
    if (lane < 0) lane = ends.push(item.last) - 1;
    else ends[lane] = item.last;
    lanes.set(item.id, lane);
  }
  return { lanes, count: ends.length };
}

export interface SideInput {
  id: string;
  start: number;
  end: number;
}

export interface SidePlace {
  left: number;
  width: number;
}

/** Overlapping items side by side: clusters of overlapping items, columns within each, in percent. */
export function sideBySide(items: readonly SideInput[]): Map<string, SidePlace> {
  const sorted = [...items].sort((a, b) => a.start - b.start || b.end - a.end);
  const places = new Map<string, SidePlace>();
  let cluster: { id: string; column: number }[] = [];
  let columns: number[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    const width = 100 / Math.max(1, columns.length);
    for (const { id, column } of cluster) places.set(id, { left: column * width, width });
    cluster = [];
    columns = [];
  };
  for (const item of sorted) {
    if (cluster.length > 0 && item.start >= clusterEnd) close();
    if (cluster.length === 0) clusterEnd = -Infinity;
    let column = columns.findIndex((end) => end <= item.start);
    if (column < 0) column = columns.push(item.end) - 1;
    else columns[column] = item.end;
    cluster.push({ id: item.id, column });
    clusterEnd = Math.max(clusterEnd, item.end);
  }
  close();
  return places;
}

/** Whole weeks of days covering the month of `month` (4 to 6 weeks). */
export function monthDays(month: Date, weekStart: string = "monday"): Date[] {
  if (!isValid(month)) return [];
  const first = new Date(month.getFullYear(), month.getMonth(), 1);
  const last = new Date(month.getFullYear(), month.getMonth() + 1, 0);
  const from = startOfWeek(first, weekStart);
  const to = dayPlus(startOfWeek(last, weekStart), 7);
  const count = Math.round((Date.UTC(to.getFullYear(), to.getMonth(), to.getDate()) - Date.UTC(from.getFullYear(), from.getMonth(), from.getDate())) / DAY_MS);
  return daysFrom(from, count);
}
