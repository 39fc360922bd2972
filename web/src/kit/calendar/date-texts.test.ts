import { afterAll, describe, expect, it, vi } from "vitest";
import { parseDayKey, timeOfText } from "./dates";

// Node reads TZ afresh whenever it changes.
const useZone = (zone: string) => vi.stubEnv("TZ", zone);
afterAll(() => vi.unstubAllEnvs());

// Chile and Cuba move their clocks at midnight, so their midnight is missing on those days.
const ZONES = ["UTC", "Europe/Stockholm", "America/Santiago", "America/Havana", "Pacific/Auckland"];

// The reader as it was before it was written out inline, kept as the reference the fast one must
// agree with (it read every part through small helpers and made a Date for each local text).
const reference = (() => {
  const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  const daysInMonth = (year: number, month: number) =>
    month === 2 && ((year % 4 === 0 && year % 100 !== 0) || year % 400 === 0) ? 29 : MONTH_DAYS[month - 1];
  const digitAt = (text: string, at: number) => {
    const code = text.charCodeAt(at) - 48;
    return code >= 0 && code <= 9 ? code : -1;
  };
  const number = (text: string, from: number, length: number) => {
    let value = 0;
    for (let at = from; at < from + length; at++) {
      const digit = digitAt(text, at);
      if (digit < 0) return -1;
      value = value * 10 + digit;
    }
    return value;
  };
  const dayParts = (text: string): [number, number, number] | undefined => {
    if (text.length < 10 || text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45) return undefined;
    const year = number(text, 0, 4);
    const month = number(text, 5, 2);
    const day = number(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return undefined;
    return [year, month, day];
  };
  const localTime = (year: number, month: number, day: number, hour = 0, minute = 0, second = 0, ms = 0) => {
    const date = new Date(year, month - 1, day, hour, minute, second, ms);
    if (year < 100) date.setFullYear(year);
    return date.getTime();
  };
  const utcDay = (year: number, month: number, day: number) => {
    let time = Date.UTC(year, month - 1, day);
    if (year < 100) time = new Date(time).setUTCFullYear(year);
    return time;
  };
  return (text: unknown): number => {
    if (text instanceof Date) return text.getTime();
    if (typeof text !== "string") return Number.NaN;
    const parts = dayParts(text);
    if (!parts) return Number.NaN;
    if (text.length === 10) return localTime(...parts);
    const separator = text.charCodeAt(10);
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
  };
})();

// A small seeded generator, so a failure names a text that can be read again.
function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1_664_525) + 1_013_904_223) >>> 0;
    return state / 2 ** 32;
  };
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

// Days on and around each zone's clock changes (Stockholm and Auckland at 02:00/03:00, Santiago
// and Havana at midnight), month and year ends, leap days and days that do not exist.
const EDGE_DAYS = [
  "2024-03-31", "2024-10-27", "2024-04-06", "2024-04-07", "2024-09-07", "2024-09-08", "2024-03-10",
  "2024-11-03", "2024-03-09", "2024-11-02", "2024-09-28", "2024-09-29", "2023-03-12", "2023-11-05",
  "2022-09-10", "2022-09-11", "2024-02-29", "2023-02-29", "2100-02-29", "2000-02-29", "2024-12-31",
  "2025-01-01", "1970-01-01", "1969-12-31", "9999-12-31", "0100-03-01", "1900-02-28", "2024-04-31",
  "2024-00-10", "2024-13-01", "2024-06-00", "2024-06-32",
];
const TIMES = ["00:00", "00:30", "00:59", "01:00", "01:30", "02:00", "02:30", "02:59", "03:00", "03:30", "12:00", "23:00", "23:59", "24:00", "23:60"];
const TAILS = [
  "", ":00", ":59", ":60", ":30.5", ":30,25", ":30.123", ":30.123456789", ":30.1234567890", ":30.", ":30.x",
  "Z", "z", ":00Z", ":00.250Z", "+02:00", "-03:30", "+0530", "-1200", "+14", "+24:00", "+02:60", "+2:00",
  "+02:0", "+02:000", "+0200Z", "Zx", ":", ":0", "+", "-", " ", ".5", "Z ", "+02:00:00",
];

function randomText(next: () => number): string {
  const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)];
  let day: string;
  if (next() < 0.5) day = pick(EDGE_DAYS);
  else day = `${pad(Math.floor(next() * 9900) + 100, 4)}-${pad(Math.floor(next() * 14))}-${pad(Math.floor(next() * 33))}`;
  let text = day;
  const shape = next();
  if (shape > 0.15) {
    const time = next() < 0.6 ? pick(TIMES) : `${pad(Math.floor(next() * 25))}:${pad(Math.floor(next() * 61))}`;
    const fraction = next() < 0.2 ? `.${String(Math.floor(next() * 1e6)).slice(0, 1 + Math.floor(next() * 6))}` : "";
    const tail = next() < 0.7 ? pick(TAILS) : `:${pad(Math.floor(next() * 60))}${fraction}${pick(TAILS.slice(11))}`;
    text = `${day}${next() < 0.9 ? "T" : pick(["t", " ", "x"])}${time}${tail}`;
  }
  // Every so often one character changed, dropped or added, anywhere.
  const damage = next();
  if (damage < 0.2) {
    const at = Math.floor(next() * text.length);
    const glyph = pick(["0", "9", "-", ":", "T", "Z", "+", ".", "/", " ", "a", "\u0660", "\uff11"]);
    text = damage < 0.07 ? text.slice(0, at) + glyph + text.slice(at + 1) : damage < 0.14 ? text.slice(0, at) + text.slice(at + 1) : text.slice(0, at) + glyph + text.slice(at);
  }
  return text;
}

describe.each(ZONES)("date texts in %s", (zone) => {
  it("are read exactly as the reference reads them", () => {
    useZone(zone);
    const texts: unknown[] = [
      "2024-01-05", "2024-01-05T10:15", "2024-01-05T10:15:30.250Z", "2024-01-05T10:15:00+02:00",
      "2024-01-05T10:15-0130", "2024-01-05t10:15:30,5z", "2024-01-05T10:15+02", "2024-01-05T10:15:30",
      "2000-01-01T00:00:00.000Z", "2011-12-30T12:00", "1916-05-14T23:30", "Jan 5, 2024", "2024/01/05",
      "", " 2024-01-05", "2024-01-05 ", "2024-01-05T", "2024-01-05T10:1", "2024-01-05T10:15:3",
      "2024-01-05T10:15:30.", "-002024-01-05", "+2024-01-05", "2024-1-5", "２０２４-01-05",
      undefined, null, 20240105, {}, ["2024-01-05"], new Date(Date.UTC(2024, 0, 5)), new Date(Number.NaN),
    ];
    for (const day of EDGE_DAYS) for (const time of TIMES) for (const tail of ["", ":30.5", "Z", "-05:00"]) texts.push(`${day}T${time}${tail}`);
    const next = random(0x5eed + ZONES.indexOf(zone));
    for (let at = 0; at < 20_000; at++) texts.push(randomText(next));
    // Days on a clock change in order, as a series gives them, hour by hour and minute by minute.
    for (const day of EDGE_DAYS.slice(0, 16)) {
      for (let minute = 0; minute < 1440; minute += 7) texts.push(`${day}T${pad(Math.floor(minute / 60))}:${pad(minute % 60)}`);
      for (let minute = 0; minute < 1440; minute += 30) texts.push(`${day}T${pad(Math.floor(minute / 60))}:${pad(minute % 60)}:00.000Z`);
    }
    // Years below 100 were read wrongly before (29 February of year 0 came out as 1 March): they
    // have their own cases below.
    const compared = texts.filter((text) => !(typeof text === "string" && /^00\d\d-/.test(text)));
    const differing = compared.filter((text) => !Object.is(timeOfText(text), reference(text)));
    expect(differing.slice(0, 10)).toEqual([]);
    // The reference must itself have seen every kind of answer: instants, local times and refusals.
    const kinds = new Set(texts.map((text) => (Number.isNaN(reference(text)) ? "none" : typeof text === "string" && /[zZ+-]\d*:?\d*$/.test(text.slice(16)) ? "instant" : "local")));
    expect([...kinds].sort()).toEqual(["instant", "local", "none"]);
  });

  it("reads years below 100 on their own calendar, 29 February of year 0 included", () => {
    useZone(zone);
    const local = (year: number, month: number, day: number, hour = 0, minute = 0) => {
      const date = new Date(0);
      date.setFullYear(year, month - 1, day);
      date.setHours(hour, minute, 0, 0);
      return date.getTime();
    };
    const utc = (year: number, month: number, day: number, hour = 0, minute = 0) => {
      const date = new Date(0);
      date.setUTCFullYear(year, month - 1, day);
      date.setUTCHours(hour, minute, 0, 0);
      return date.getTime();
    };
    for (const [text, time] of [
      ["0000-02-29", local(0, 2, 29)],
      ["0000-02-29T10:30", local(0, 2, 29, 10, 30)],
      ["0000-02-29T10:30Z", utc(0, 2, 29, 10, 30)],
      ["0000-03-01T00:00Z", utc(0, 3, 1)],
      ["0004-02-29T23:59+01:00", utc(4, 2, 29, 22, 59)],
      ["0016-05-14T23:30", local(16, 5, 14, 23, 30)],
      ["0099-12-31T23:59", local(99, 12, 31, 23, 59)],
      ["0001-01-01", local(1, 1, 1)],
    ] as const) {
      expect([text, timeOfText(text)]).toEqual([text, time]);
    }
    expect(timeOfText("0001-02-29")).toBeNaN();
    expect(parseDayKey("0000-02-29")?.getDate()).toBe(29);
  });
});
