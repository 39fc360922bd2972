import { afterEach, describe, expect, it, vi } from "vitest";
import { APP_WORDS, currentLanguage, setLanguage } from "../../words";
import { amountWithUnit, comingDay, compactNumberOf, dateOf, dayLabel, daysUntil, fileSizeOf, hasClockTime, longWhen, moneyOf, percentOf, shortWhen, timeOf } from ".";
import { listIn } from "../language";
import { whenItResets } from "../../sdk/protocols";

// The platform puts no-break and narrow no-break spaces in numbers; compare with plain blanks.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

afterEach(() => setLanguage("en", APP_WORDS));

describe("numbers and money", () => {
  it.each([
    ["sv", 12_000, "12 tkr"],
    ["sv", 1_500_000, "1,5 mnkr"],
    ["sv", 2_000_000_000, "2 mdkr"],
    ["sv-SE", 12_000, "12 tkr"],
    ["en", 12_000, "SEK 12K"],
  ])("compact crowns in %s: %d gives %s", (language, value, text) => {
    setLanguage(language, APP_WORDS);
    expect(plain(moneyOf(value, "SEK", { compact: true }))).toBe(text);
  });

  it.each([
    [() => moneyOf(5, "kg"), "5 kg"],
    [() => moneyOf(5, ""), "5"],
    [() => moneyOf(1.239, "kg"), "1.24 kg"],
    [() => moneyOf(12.5, "USD", { digits: 0 }), "$13"],
    [() => moneyOf(3, "usd", { signed: true }), "+$3.00"],
    [() => percentOf(0.123, { digits: 1 }), "12.3%"],
    [() => percentOf(0, { signed: true }), "0%"],
    [() => percentOf(0.05, { signed: true }), "+5%"],
    [() => compactNumberOf(12_000), "12K"],
    [() => compactNumberOf(-12_000, { signed: true }), "-12K"],
    [() => fileSizeOf(1_048_576), "1.0 MB"],
    [() => fileSizeOf(1_572_864), "1.5 MB"],
    [() => fileSizeOf(1_536), "2 kB"],
    [() => fileSizeOf(0), "1 kB"],
    [() => amountWithUnit(3, "sek"), "3 sek"],
    [() => amountWithUnit(3.5, "SEK"), "SEK 4"],
    [() => amountWithUnit(3.456, null), "3.46"],
    [() => amountWithUnit(2, "h"), "2 h"],
  ])("case %#", (make, text) => {
    expect(plain(make())).toBe(text);
  });
});

describe("days and times", () => {
  const now = new Date(2025, 5, 18, 15, 30); // a Wednesday

  it.each([
    [new Date(2025, 5, 18, 9, 5), /^09:05|^9:05/],
    [new Date(2025, 5, 16, 9, 5), /^Mon$/],
    [new Date(2025, 5, 20, 9, 5), /^Jun 20$/],
    [new Date(2024, 5, 20, 9, 5), /^Jun 20, 2024$/],
  ])("shortWhen %#", (date, text) => {
    expect(shortWhen(date, now)).toMatch(text);
  });

  it("counts calendar days across a daylight-saving change as whole days", () => {
    expect(daysUntil(new Date(2025, 2, 31, 0, 0), new Date(2025, 2, 29, 23, 0))).toBe(2);
    expect(daysUntil(new Date(2025, 5, 17), now)).toBe(-1);
  });

  it.each([
    [new Date(2025, 5, 18, 20), "Today"],
    [new Date(2025, 5, 19, 8), "Tomorrow"],
    [new Date(2025, 5, 21, 8), "Sat"],
    [new Date(2025, 5, 30, 8), "Jun 30"],
  ])("comingDay %#", (date, text) => {
    expect(comingDay(date, now)).toBe(text);
  });

  it.each([
    [new Date(2025, 5, 18, 1), "Today"],
    [new Date(2025, 5, 17, 8), "Yesterday"],
    [new Date(2025, 5, 14, 8), "Saturday"],
    [new Date(2025, 5, 2, 8), "Monday, Jun 2"],
  ])("dayLabel %#", (date, text) => {
    expect(dayLabel(date, now)).toBe(text);
  });

  it("speaks Swedish for the day words", () => {
    setLanguage("sv", APP_WORDS);
    expect(comingDay(new Date(2025, 5, 19), now)).toBe("Imorgon");
  });

  it("knows local midnight has no clock time", () => {
    expect(hasClockTime(new Date(2025, 5, 18))).toBe(false);
    expect(hasClockTime(new Date(2025, 5, 18, 0, 0, 1))).toBe(true);
  });

  // The first date formatter loads the locale's data: the page's script must not pay for it
  // before the window's first draw, which shows no time.
  it("reads the computer's hour cycle once, when a time is first shown, not when the script runs", async () => {
    const real = Intl.DateTimeFormat;
    const made: Array<[string | string[] | undefined, Intl.DateTimeFormatOptions | undefined]> = [];
    const counting = new Proxy(real, {
      construct: (target, args: [string | undefined, Intl.DateTimeFormatOptions | undefined]) => (made.push(args), Reflect.construct(target, args)),
    });
    Object.defineProperty(Intl, "DateTimeFormat", { value: counting, configurable: true, writable: true });
    try {
      vi.resetModules();
      const fresh = await import("./times");
      expect(made).toEqual([]);
      const shown = [fresh.timeOf(new Date(2025, 5, 16, 21, 5)), fresh.timeOf(new Date(2025, 5, 16, 9, 5))];
      expect(shown).toEqual([timeOf(new Date(2025, 5, 16, 21, 5)), timeOf(new Date(2025, 5, 16, 9, 5))]);
      expect(made.filter(([locale, options]) => locale === undefined && options?.hour === "numeric" && !options.minute)).toHaveLength(1);
    } finally {
      Object.defineProperty(Intl, "DateTimeFormat", { value: real, configurable: true, writable: true });
    }
  });
});

describe("formats in the language of the words shown", () => {
  const now = new Date(2025, 5, 18, 15, 30); // a Wednesday
  const evening = new Date(2025, 5, 16, 21, 5);
  const notLatin = /[\u0600-\u06ff\u0660-\u0669\u06f0-\u06f9]/;

  it("writes English on a computer whose language has no words, with the computer's clock", () => {
    setLanguage("ar-EG", APP_WORDS);
    const texts = [
      timeOf(evening),
      longWhen(evening, now),
      shortWhen(evening, now),
      plain(moneyOf(1234.5, "EGP")),
      percentOf(0.5),
      compactNumberOf(12_000),
      listIn(["a", "b", "c"]),
      whenItResets(new Date(2025, 5, 21, 9, 0), now),
    ];
    for (const text of texts) expect(text).not.toMatch(notLatin);
    expect(shortWhen(evening, now)).toBe("Mon");
    expect(listIn(["a", "b", "c"])).toBe("a, b, and c");
    expect(whenItResets(new Date(2025, 5, 21, 9, 0), now)).toContain("Saturday");
    expect(percentOf(0.5)).toBe("50%");
  });

  it("writes Swedish for Swedish words, with the region's own formats", () => {
    setLanguage("sv-SE", APP_WORDS);
    expect(dateOf(evening, { weekday: "long" })).toBe("måndag");
    expect(plain(new Intl.NumberFormat(currentLanguage()).format(1234.5))).toBe("1 234,5");
    expect(listIn(["a", "b", "c"])).toBe("a, b och c");
    expect(whenItResets(new Date(2025, 5, 21, 9, 0), now)).toContain("lördag");
    setLanguage("en-GB", APP_WORDS);
    expect(dateOf(evening, { day: "numeric", month: "long" })).toBe("16 June");
  });
});
