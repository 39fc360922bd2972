function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function hasId(value: unknown): value is { id: string | number } {
  return isPlainObject(value) && (typeof value.id === "string" || typeof value.id === "number");
}

/** Merges a new value into the last one so that unchanged parts keep their identity. */
export function mergeValue<T>(last: unknown, next: T): T {
  if (Object.is(last, next) || last === undefined) return next;
  if (Array.isArray(last) && Array.isArray(next)) {
    let merged: unknown[];
    if (last.every(hasId) && next.every(hasId)) {
      const byId = new Map(last.map((item) => [item.id, item] as const));
      merged = next.map((item) => mergeValue(byId.get(item.id), item));
    } else {
      merged = next.map((item, index) => mergeValue(last[index], item));
    }
    if (merged.length === last.length && merged.every((item, index) => item === last[index])) return last as T;
    return merged as T;
  }
  if (!isPlainObject(last) || !isPlainObject(next)) return next;
  const merged: Record<string, unknown> = {};
  let same = true;
  let count = 0;
  for (const [key, value] of Object.entries(next)) {
    if (value === undefined) continue;
    count++;
    const member = mergeValue(last[key], value);
    merged[key] = member;
    if (!(key in last) || member !== last[key]) same = false;
  }
  if (same && count === Object.keys(last).length) return last as T;
  return merged as T;
}
