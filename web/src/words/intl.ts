// Making an Intl formatter loads and compiles its locale's patterns, which costs far more than
// formatting with it; a page formats the same few shapes over and over (every date of a list, the
// clock each minute). So each shape is made once per language and options and kept.

type Made = Intl.DateTimeFormat | Intl.NumberFormat | Intl.PluralRules | Intl.ListFormat;

// Views choose their own options, so the number kept is bounded; the oldest goes first.
const LIMIT = 200;
const made = new Map<string, Made>();

/**
 * The key of options made only of plain values; null for any other (an object with its own
 * string form, say), which is then made afresh each time, as the constructor reads it.
 */
function keyOf(options: object | undefined): string | null {
  if (options === undefined) return "";
  if (options === null || typeof options !== "object" || Object.getPrototypeOf(options) !== Object.prototype) return null;
  const parts: string[] = [];
  for (const name of Object.keys(options).sort()) {
    const value: unknown = (options as Record<string, unknown>)[name];
    if (value === undefined) continue;
    if (typeof value !== "string" && typeof value !== "number" && typeof value !== "boolean") return null;
    parts.push(`${name}=${typeof value}:${String(value)}`);
  }
  return parts.join("\u0001");
}

function kept<T extends Made>(kind: string, locale: string | undefined, options: object | undefined, make: () => T): T {
  const shape = keyOf(options);
  if (shape === null) return make();
  const key = `${kind}\u0000${locale ?? ""}\u0000${shape}`;
  const found = made.get(key);
  if (found !== undefined) {
    // Kept as the newest, so the shapes in use stay while others come and go.
    made.delete(key);
    made.set(key, found);
    return found as T;
  }
  const fresh = make(); // bad options throw here, as before, and nothing is kept
  if (made.size >= LIMIT) made.delete(made.keys().next().value as string);
  made.set(key, fresh);
  return fresh;
}

/**
 * A date formatter. Without a time zone of its own it is kept per UTC offset of the moment, so a
 * computer moved to another zone gets times in the new one.
 */
export function dateTimeFormat(locale: string | undefined, options?: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const zone = options?.timeZone === undefined ? `@${new Date().getTimezoneOffset()}` : "";
  return kept(`date${zone}`, locale, options, () => new Intl.DateTimeFormat(locale, options));
}

export function numberFormat(locale: string | undefined, options?: Intl.NumberFormatOptions): Intl.NumberFormat {
  return kept("number", locale, options, () => new Intl.NumberFormat(locale, options));
}

export function pluralRules(locale: string | undefined, options?: Intl.PluralRulesOptions): Intl.PluralRules {
  return kept("plural", locale, options, () => new Intl.PluralRules(locale, options));
}

export function listFormat(locale: string | undefined, options?: Intl.ListFormatOptions): Intl.ListFormat {
  return kept("list", locale, options, () => new Intl.ListFormat(locale, options));
}
