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

function localTime(year: number, month: number, day: number, hour: number, minute: number, second: number, ms: number): number {
  if (year >= 100) return new Date(year, month - 1, day, hour, minute, second, ms).getTime();
  // Years below 100 would be read as 19xx: read 400 years on (the same calendar, leap days
  // included, and no clock changes yet) and move the year back.
  const date = new Date(year + 400, month - 1, day, hour, minute, second, ms);
  date.setFullYear(year);
  return date.getTime();
}

// The last UTC midnight worked out: a long series has many times on each day.
let utcKey = -1;
let utcMidnight = 0;

/** The local day of a "yyyy-mm-dd" text, only when it names a real day (2025-02-30 does not). */
export function parseDayKey(text: unknown): Date | undefined {
  if (typeof text !== "string" || text.length !== 10) return undefined;
  const time = timeOfText(text);
  return Number.isNaN(time) ? undefined : new Date(time);
}

// Charts read many thousands of these as they mount, mostly before the engine has optimised
// anything, so the text is read by character codes in this one function: no helper calls, no
// slices, no arrays. A digit is a code minus 48 that is 0 to 9 as an unsigned number; a code is
// only read after checking the length (past the end it is NaN).
/**
 * The time of a date text: a plain day is its local midnight, an ISO 8601 date and time without an
 * offset is local, with "Z" or an offset it is that instant. Anything else is NaN.
 */
export function timeOfText(text: unknown): number {
  if (typeof text !== "string") return text instanceof Date ? text.getTime() : Number.NaN;
  const length = text.length;
  if (length < 10 || text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45) return Number.NaN;
  const y0 = text.charCodeAt(0) - 48;
  const y1 = text.charCodeAt(1) - 48;
  const y2 = text.charCodeAt(2) - 48;
  const y3 = text.charCodeAt(3) - 48;
  const m0 = text.charCodeAt(5) - 48;
  const m1 = text.charCodeAt(6) - 48;
  const d0 = text.charCodeAt(8) - 48;
  const d1 = text.charCodeAt(9) - 48;
  if ((y0 >>> 0) > 9 || (y1 >>> 0) > 9 || (y2 >>> 0) > 9 || (y3 >>> 0) > 9) return Number.NaN;
  if ((m0 >>> 0) > 9 || (m1 >>> 0) > 9 || (d0 >>> 0) > 9 || (d1 >>> 0) > 9) return Number.NaN;
  const year = y0 * 1000 + y1 * 100 + y2 * 10 + y3;
  const month = m0 * 10 + m1;
  const day = d0 * 10 + d1;
  if (month < 1 || month > 12 || day < 1) return Number.NaN;
  if (month === 2 ? day > ((year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28) : day > MONTH_DAYS[month - 1]) {
    return Number.NaN;
  }
  if (length === 10) return localTime(year, month, day, 0, 0, 0, 0);
  const separator = text.charCodeAt(10);
  // "T" or "t", then hh:mm.
  if ((separator !== 84 && separator !== 116) || length < 16 || text.charCodeAt(13) !== 58) return Number.NaN;
  const h0 = text.charCodeAt(11) - 48;
  const h1 = text.charCodeAt(12) - 48;
  const n0 = text.charCodeAt(14) - 48;
  const n1 = text.charCodeAt(15) - 48;
  if ((h0 >>> 0) > 9 || (h1 >>> 0) > 9 || (n0 >>> 0) > 9 || (n1 >>> 0) > 9) return Number.NaN;
  const hour = h0 * 10 + h1;
  const minute = n0 * 10 + n1;
  if (hour > 23 || minute > 59) return Number.NaN;
  let at = 16;
  let second = 0;
  let ms = 0;
  if (length > 16 && text.charCodeAt(16) === 58) {
    if (length < 19) return Number.NaN;
    const s0 = text.charCodeAt(17) - 48;
    const s1 = text.charCodeAt(18) - 48;
    if ((s0 >>> 0) > 9 || (s1 >>> 0) > 9) return Number.NaN;
    second = s0 * 10 + s1;
    if (second > 59) return Number.NaN;
    at = 19;
    const mark = at < length ? text.charCodeAt(at) : 0;
    if (mark === 46 || mark === 44) {
      // Up to nine digits; the first three are the milliseconds.
      at++;
      const first = at;
      let fraction = 0;
      while (at < length) {
        const digit = text.charCodeAt(at) - 48;
        if ((digit >>> 0) > 9) break;
        if (at - first < 3) fraction = fraction * 10 + digit;
        at++;
      }
      const digits = at - first;
      if (digits === 0 || digits > 9) return Number.NaN;
      ms = digits === 1 ? fraction * 100 : digits === 2 ? fraction * 10 : fraction;
    }
  }
  if (at === length) return localTime(year, month, day, hour, minute, second, ms);
  const key = (year * 100 + month) * 100 + day;
  if (key !== utcKey) {
    // Days from 1970-01-01 on the proleptic Gregorian calendar, counted from March so the leap day
    // is the last day of a year.
    const y = month <= 2 ? year - 1 : year;
    const era = Math.floor(y / 400);
    const yearOfEra = y - era * 400;
    const dayOfYear = Math.floor((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5) + day - 1;
    const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
    utcMidnight = (era * 146_097 + dayOfEra - 719_468) * DAY_MS;
    utcKey = key;
  }
  const instant = utcMidnight + ((hour * 60 + minute) * 60 + second) * 1000 + ms;
  const zone = text.charCodeAt(at);
  if ((zone === 90 || zone === 122) && at + 1 === length) return instant;
  if ((zone !== 43 && zone !== 45) || length < at + 3) return Number.NaN;
  const o0 = text.charCodeAt(at + 1) - 48;
  const o1 = text.charCodeAt(at + 2) - 48;
  if ((o0 >>> 0) > 9 || (o1 >>> 0) > 9) return Number.NaN;
  const offsetHours = o0 * 10 + o1;
  // Then nothing, ":mm" or "mm".
  let offsetMinutes = 0;
  const rest = length - at - 3;
  if (rest !== 0) {
    const from = rest === 3 && text.charCodeAt(at + 3) === 58 ? at + 4 : rest === 2 ? at + 3 : -1;
    if (from < 0) return Number.NaN;
    const p0 = text.charCodeAt(from) - 48;
    const p1 = text.charCodeAt(from + 1) - 48;
    if ((p0 >>> 0) > 9 || (p1 >>> 0) > 9) return Number.NaN;
    offsetMinutes = p0 * 10 + p1;
  }
  if (offsetHours > 23 || offsetMinutes > 59) return Number.NaN;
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
