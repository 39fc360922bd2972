import { validates } from "../sdk/schema";
import { TEXT_SIZES } from "./state";

/** A JSON Schema as module builds give them. */
export type Schema = Record<string, unknown> | boolean;
export type Keeps = Record<string, Schema>;

export const BUILT_IN_KEEPS: Keeps = {
  textSize: { enum: [...TEXT_SIZES] },
  keyHints: { type: "boolean" },
};

/** Whether a value satisfies a schema; validators are made once per schema object. */
export function admits(schema: Schema, value: unknown): boolean {
  return validates(schema, value);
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
