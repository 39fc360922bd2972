export interface Setting {
  type: "boolean" | "text" | "integer" | "choice" | "choices" | "listed";
  default?: unknown;
  pattern?: string;
  min?: number;
  max?: number;
  options?: string[] | string;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const distinct = <T,>(values: T[]) => values.every((value, index) => values.indexOf(value) === index);
const nonBlankTexts = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((item) => typeof item === "string" && item.trim() !== "") && distinct(value);

function options(setting: Setting): string[] {
  return Array.isArray(setting.options) ? setting.options : [];
}

function joined(values: readonly string[], word: "or" | "and"): string {
  if (values.length <= 1) return values.join("");
  return `${values.slice(0, -1).join(", ")} ${word} ${values.at(-1)}`;
}

function fits(setting: Setting, value: unknown): boolean {
  switch (setting.type) {
    case "boolean":
      return typeof value === "boolean";
    case "text":
      if (typeof value !== "string") return false;
      if (setting.pattern === undefined) return true;
      try {
        return new RegExp(`^(?:${setting.pattern})$`, "u").test(value);
      } catch {
        return false;
      }
    case "integer":
      return Number.isInteger(value) && (setting.min === undefined || (value as number) >= setting.min) && (setting.max === undefined || (value as number) <= setting.max);
    case "choice":
      return typeof value === "string" && options(setting).includes(value);
    case "choices":
      return Array.isArray(value) && value.every((item) => typeof item === "string" && options(setting).includes(item)) && distinct(value) && value.length >= (setting.min ?? 0);
    case "listed":
      return isObject(value) && Object.values(value).every(nonBlankTexts);
    default:
      return false;
  }
}

/** What a setting takes, in words. */
export function describeSetting(setting: Setting): string {
  switch (setting.type) {
    case "boolean":
      return "true or false";
    case "text":
      return setting.pattern === undefined ? "text" : `text shaped like "${String(setting.default ?? "")}"`;
    case "integer": {
      const { min, max } = setting;
      const range =
        min !== undefined && max !== undefined ? ` from ${min} to ${max}` : max !== undefined ? ` of ${max} or less` : min !== undefined ? ` of ${min} or more` : "";
      return `a whole number${range}`;
    }
    case "choice":
      return `one of ${joined(options(setting), "or")}`;
    case "choices":
      return `a list of ${joined(options(setting), "and")}, each at most once${setting.min ? `, at least ${setting.min}` : ""}`;
    case "listed":
      return `a pick per connection: for each connection's name, a list of the ids that action ${String(setting.options ?? "")} lists for it`;
    default:
      return "";
  }
}

export function settingDefault(setting: Setting): unknown {
  return setting.type === "listed" ? (setting.default ?? {}) : setting.default;
}

/** Null when the value fits; else the description as a sentence. */
export function settingProblem(setting: Setting, value: unknown): string | null {
  if (fits(setting, value)) return null;
  const text = describeSetting(setting);
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
}

/** The value to use: the default for nothing stored, the stored value when it fits, else a repair. */
export function settingValue(setting: Setting, stored: unknown): unknown {
  if (stored === null || stored === undefined) return settingDefault(setting);
  if (fits(setting, stored)) return stored;
  if (setting.type === "integer" && Number.isInteger(stored)) {
    let repaired = stored as number;
    if (setting.min !== undefined) repaired = Math.max(setting.min, repaired);
    if (setting.max !== undefined) repaired = Math.min(setting.max, repaired);
    return repaired;
  }
  if (setting.type === "choices" && Array.isArray(stored)) {
    const kept = stored.filter((item, index): item is string => typeof item === "string" && options(setting).includes(item) && stored.indexOf(item) === index);
    if (kept.length >= (setting.min ?? 0)) return kept;
  }
  if (setting.type === "listed" && isObject(stored)) {
    const kept: Record<string, string[]> = {};
    for (const [name, list] of Object.entries(stored)) {
      if (!Array.isArray(list)) continue;
      kept[name] = list.filter((item, index): item is string => typeof item === "string" && item.trim() !== "" && list.indexOf(item) === index);
    }
    return kept;
  }
  return settingDefault(setting);
}
