import { TEXT_SIZES } from "./state";

/** A JSON Schema as module builds give them; only the parts the keeps use are checked. */
export type Schema = Record<string, unknown> | boolean;
export type Keeps = Record<string, Schema>;

export const BUILT_IN_KEEPS: Keeps = {
  textSize: { enum: [...TEXT_SIZES] },
  keyHints: { type: "boolean" },
};

function typeMatches(type: unknown, value: unknown): boolean {
  if (Array.isArray(type)) return type.some((one) => typeMatches(one, value));
  switch (type) {
    case "null":
      return value === null;
    case "boolean":
      return typeof value === "boolean";
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "integer":
      return typeof value === "number" && Number.isInteger(value);
    case "string":
      return typeof value === "string";
    case "array":
      return Array.isArray(value);
    case "object":
      return typeof value === "object" && value !== null && !Array.isArray(value);
    default:
      return true;
  }
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Whether a value satisfies a schema (a practical subset of JSON Schema). */
export function admits(schema: Schema, value: unknown): boolean {
  if (schema === true) return true;
  if (schema === false || typeof schema !== "object" || schema === null) return false;
  const s = schema as Record<string, unknown>;
  if ("type" in s && !typeMatches(s.type, value)) return false;
  if ("const" in s && !same(s.const, value)) return false;
  if (Array.isArray(s.enum) && !s.enum.some((option) => same(option, value))) return false;
  if (typeof value === "number") {
    if (typeof s.minimum === "number" && value < s.minimum) return false;
    if (typeof s.maximum === "number" && value > s.maximum) return false;
  }
  if (typeof value === "string") {
    if (typeof s.maxLength === "number" && value.length > s.maxLength) return false;
    if (typeof s.minLength === "number" && value.length < s.minLength) return false;
  }
  if (Array.isArray(value)) {
    if (s.items !== undefined && !value.every((item) => admits(s.items as Schema, item))) return false;
    if (typeof s.maxItems === "number" && value.length > s.maxItems) return false;
  }
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    const properties = (s.properties ?? {}) as Record<string, Schema>;
    if (Array.isArray(s.required) && !s.required.every((key) => typeof key === "string" && key in record)) return false;
    for (const [key, member] of Object.entries(record)) {
      if (key in properties) {
        if (!admits(properties[key], member)) return false;
      } else if (s.additionalProperties !== undefined && !admits(s.additionalProperties as Schema, member)) return false;
    }
  }
  if (Array.isArray(s.anyOf) && !s.anyOf.some((option) => admits(option as Schema, value))) return false;
  if (Array.isArray(s.oneOf) && s.oneOf.filter((option) => admits(option as Schema, value)).length !== 1) return false;
  if (Array.isArray(s.allOf) && !s.allOf.every((option) => admits(option as Schema, value))) return false;
  return true;
}

/** The schema for a key: an exact key first, else a pattern ending in ".*". */
export function schemaFor(keeps: Keeps[], key: string): Schema | undefined {
  for (const table of keeps) {
    if (key in table && !key.endsWith(".*")) return table[key];
  }
  for (const table of keeps) {
    for (const [pattern, schema] of Object.entries(table)) {
      if (pattern.endsWith(".*") && key.startsWith(pattern.slice(0, -1))) return schema;
    }
  }
  return undefined;
}

export function keptValue(keeps: Keeps[], key: string, value: unknown): boolean {
  const schema = schemaFor(keeps, key);
  return schema !== undefined && admits(schema, value);
}

/** Sorts stored shared values again: admitted ones into shared, the rest set aside. */
export function resort(
  keeps: Keeps[],
  shared: Record<string, unknown>,
  setAside: Record<string, unknown>,
  live: (key: string) => { has: boolean; value: unknown },
): { shared: Record<string, unknown>; setAside: Record<string, unknown> } {
  const all: Record<string, unknown> = { ...setAside };
  for (const key of Object.keys(setAside)) {
    const current = live(key);
    if (current.has && keptValue(keeps, key, current.value)) all[key] = current.value;
  }
  Object.assign(all, shared);
  const next = { shared: {} as Record<string, unknown>, setAside: {} as Record<string, unknown> };
  for (const [key, value] of Object.entries(all)) {
    if (keptValue(keeps, key, value)) next.shared[key] = value;
    else next.setAside[key] = value;
  }
  return next;
}
