import { currentLanguage, dateTimeFormat, word } from "../../words";

export const DAY_MS = 86_400_000;

// Times of day follow the computer's 12- or 24-hour setting; words follow the page's language.
// Read at the first time shown, not when the page's script runs: the first formatter loads the
// locale's data, which the window's first draw does not need.
let hourCycle: { value: Intl.DateTimeFormatOptions["hourCycle"] } | undefined;

function readHourCycle(): Intl.DateTimeFormatOptions["hourCycle"] {
  try {
    return dateTimeFormat(undefined, { hour: "numeric" }).resolvedOptions().hourCycle;
  } catch {
    return undefined;
  }
}

function midnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Whole calendar days from `from` to `to`; a daylight-saving day still counts as one. */
export function calendarDays(from: Date, to: Date): number {
  return Math.round((midnight(to) - midnight(from)) / DAY_MS);
}

const format = (date: Date, options: Intl.DateTimeFormatOptions) => dateTimeFormat(currentLanguage(), options).format(date);

const withYear = (date: Date, now: Date, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormatOptions =>
  date.getFullYear() === now.getFullYear() ? options : { ...options, year: "numeric" };

export function timeOf(date: Date): string {
  hourCycle ??= { value: readHourCycle() };
  return format(date, { hour: "2-digit", minute: "2-digit", hourCycle: hourCycle.value });
}

export function dateOf(date: Date, options: Intl.DateTimeFormatOptions): string {
  return format(date, options);
}

/** Today's time, a weekday within the last week, else month and day. */
export function shortWhen(date: Date, now: Date = new Date()): string {
  const days = calendarDays(date, now);
  if (days === 0) return timeOf(date);
  if (days >= 1 && days <= 6) return format(date, { weekday: "short" });
  return format(date, withYear(date, now, { month: "short", day: "numeric" }));
}

export function daysUntil(date: Date, now: Date = new Date()): number {
  return calendarDays(now, date);
}

export function hasClockTime(date: Date): boolean {
  return date.getHours() !== 0 || date.getMinutes() !== 0 || date.getSeconds() !== 0;
}

export function longDay(date: Date, now: Date = new Date()): string {
  return format(date, withYear(date, now, { weekday: "short", month: "short", day: "numeric" }));
}

export function longWhen(date: Date, now: Date = new Date()): string {
  return `${longDay(date, now)}, ${timeOf(date)}`;
}

/** Today, tomorrow, a weekday this coming week, else month and day. */
export function comingDay(date: Date, now: Date = new Date()): string {
  const until = daysUntil(date, now);
  if (until === 0) return word("kit.today");
  if (until === 1) return word("kit.tomorrow");
  if (until >= 2 && until <= 6) return format(date, { weekday: "short" });
  return format(date, withYear(date, now, { month: "short", day: "numeric" }));
}

/** Today, yesterday, a weekday this past week, else weekday, month and day. */
export function dayLabel(date: Date, now: Date = new Date()): string {
  const days = calendarDays(date, now);
  if (days === 0) return word("kit.today");
  if (days === 1) return word("kit.yesterday");
  if (days >= 2 && days <= 6) return format(date, { weekday: "long" });
  return format(date, withYear(date, now, { weekday: "long", month: "short", day: "numeric" }));
}
