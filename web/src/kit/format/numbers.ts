import { currentLanguage, languageChain, numberFormat } from "../../words";

export interface NumberOptions {
  digits?: number;
  signed?: boolean;
  compact?: boolean;
}

const CURRENCY_CODE = /^[A-Za-z]{3}$/;

// The platform writes compact Swedish crowns as "12 tn kr"; people read "12 tkr".
const COMPACT_UNITS: Record<string, string> = {
  "sv SEK tn": "tkr",
  "sv SEK mn": "mnkr",
  "sv SEK md": "mdkr",
};

const signOf = (signed?: boolean): Intl.NumberFormatOptions["signDisplay"] => (signed ? "exceptZero" : "negative");

function exactDigits(digits: number | undefined): Intl.NumberFormatOptions {
  return digits === undefined ? {} : { minimumFractionDigits: digits, maximumFractionDigits: digits };
}

function compactUnit(language: string, currency: string, word: string): string | undefined {
  let found: string | undefined;
  for (const tag of languageChain(language)) {
    const entry = COMPACT_UNITS[`${tag} ${currency.toUpperCase()} ${word}`];
    if (entry !== undefined) found = entry;
  }
  return found;
}

/** A sum of money in a currency, or a number with its unit when the unit is no currency code. */
export function moneyOf(value: number, unit: string, options: NumberOptions = {}): string {
  const language = currentLanguage();
  const base: Intl.NumberFormatOptions = { signDisplay: signOf(options.signed) };
  const shape = options.compact ? { ...base, notation: "compact" as const } : { ...base, ...exactDigits(options.digits) };
  if (CURRENCY_CODE.test(unit)) {
    const parts = numberFormat(language, { ...shape, style: "currency", currency: unit }).formatToParts(value);
    if (options.compact) {
      const n = parts.length;
      const [word, space, symbol] = parts.slice(n - 3);
      if (n >= 3 && word.type === "compact" && space.type === "literal" && symbol.type === "currency") {
        const short = compactUnit(language, unit, word.value);
        if (short !== undefined) return [...parts.slice(0, n - 3).map((part) => part.value), short].join("");
      }
    }
    return parts.map((part) => part.value).join("");
  }
  const number = numberFormat(language, {
    ...shape,
    ...(options.compact ? {} : { maximumFractionDigits: options.digits ?? 2 }),
  }).format(value);
  return `${number} ${unit}`.trim();
}

/** A share (1 is 100 %) with exactly the given fraction digits. */
export function percentOf(value: number, options: { digits?: number; signed?: boolean } = {}): string {
  const digits = options.digits ?? 0;
  return numberFormat(currentLanguage(), {
    style: "percent",
    signDisplay: signOf(options.signed),
    ...exactDigits(digits),
  }).format(value);
}

export function compactNumberOf(value: number, options: { signed?: boolean } = {}): string {
  return numberFormat(currentLanguage(), { notation: "compact", signDisplay: signOf(options.signed) }).format(value);
}

const MEGABYTE = 1_048_576;

/** Bytes as kB (rounded, at least 1) below a megabyte, else MB with one decimal. */
export function fileSizeOf(bytes: number): string {
  const language = currentLanguage();
  if (bytes >= MEGABYTE) {
    return numberFormat(language, { style: "unit", unit: "megabyte", unitDisplay: "short", ...exactDigits(1) }).format(bytes / MEGABYTE);
  }
  const kilobytes = Math.max(1, Math.round(bytes / 1024));
  return numberFormat(language, { style: "unit", unit: "kilobyte", unitDisplay: "short" }).format(kilobytes);
}

let currencies: Set<string> | null = null;
function isCurrencyCode(unit: string): boolean {
  currencies ??= new Set(Intl.supportedValuesOf("currency"));
  return currencies.has(unit);
}

/** A number in the current language, as the platform writes it by default. */
export function plainNumberOf(value: number): string {
  return numberFormat(currentLanguage()).format(value);
}

/** A number in the current language with at most two fraction digits. */
export function shortNumberOf(value: number): string {
  return numberFormat(currentLanguage(), { maximumFractionDigits: 2 }).format(value);
}

/** A number with its unit: money without decimals for a currency code, the plain number without a unit. */
export function amountWithUnit(value: number, unit: string | null): string {
  if (unit !== null && isCurrencyCode(unit)) return moneyOf(value, unit, { digits: 0 });
  const number = shortNumberOf(value);
  return unit === null ? number : `${number} ${unit}`;
}
