import { afterEach, describe, expect, it, vi } from "vitest";
import { dateTimeFormat, listFormat, numberFormat, pluralRules } from "./intl";

afterEach(() => vi.restoreAllMocks());

describe("kept formatters", () => {
  it("gives the one made for the same language and options, in any order, and a new one for others", () => {
    const first = numberFormat("sv", { maximumFractionDigits: 2, style: "percent" });
    expect(numberFormat("sv", { style: "percent", maximumFractionDigits: 2 })).toBe(first);
    expect(numberFormat("sv", { style: "percent", maximumFractionDigits: 2, signDisplay: undefined })).toBe(first);
    for (const other of [
      numberFormat("en", { style: "percent", maximumFractionDigits: 2 }),
      numberFormat("sv", { style: "percent", maximumFractionDigits: 1 }),
      numberFormat("sv", { style: "percent", maximumFractionDigits: "2" as unknown as number }),
      numberFormat("sv"),
    ])
      expect(other).not.toBe(first);
    expect(pluralRules("sv")).toBe(pluralRules("sv"));
    expect(listFormat("sv", { type: "conjunction" }).format(["a", "b", "c"])).toBe("a, b och c");
  });

  it("throws for bad options every time, as the constructors do, keeping nothing", () => {
    for (let round = 0; round < 2; round++) {
      expect(() => numberFormat("en", { style: "currency" })).toThrow(TypeError);
      expect(() => dateTimeFormat("en", { timeZone: "Nowhere/At_All" })).toThrow(RangeError);
    }
  });

  it("makes options with values of their own kind afresh, as the constructor reads them", () => {
    let zone = "UTC";
    const named = { toString: () => zone };
    const at = new Date(Date.UTC(2026, 0, 1, 12, 0));
    const options = { hour: "numeric", hourCycle: "h23", timeZone: named } as unknown as Intl.DateTimeFormatOptions;
    expect(dateTimeFormat("en", options).format(at)).toBe("12");
    zone = "Asia/Tokyo";
    expect(dateTimeFormat("en", options).format(at)).toBe("21");
  });

  it("follows the computer to another time zone", () => {
    const here = dateTimeFormat("en", { hour: "numeric" });
    expect(dateTimeFormat("en", { hour: "numeric" })).toBe(here);
    vi.spyOn(Date.prototype, "getTimezoneOffset").mockReturnValue(new Date().getTimezoneOffset() + 60);
    expect(dateTimeFormat("en", { hour: "numeric" })).not.toBe(here);
    expect(dateTimeFormat("en", { hour: "numeric", timeZone: "UTC" })).toBe(dateTimeFormat("en", { hour: "numeric", timeZone: "UTC" }));
  });

  it("keeps a bounded number: one left unused goes, one in use stays", () => {
    const used = numberFormat("en", { minimumIntegerDigits: 1 });
    const unused = numberFormat("en", { minimumIntegerDigits: 2 });
    for (let n = 0; n < 441; n++) {
      numberFormat("en", { maximumSignificantDigits: (n % 21) + 1, minimumIntegerDigits: Math.floor(n / 21) + 1 });
      if (n % 50 === 0) expect(numberFormat("en", { minimumIntegerDigits: 1 })).toBe(used);
    }
    expect(numberFormat("en", { minimumIntegerDigits: 1 })).toBe(used);
    expect(numberFormat("en", { minimumIntegerDigits: 2 })).not.toBe(unused);
  });
});
