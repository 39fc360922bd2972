// React keys for items that module code and agents hand over: an item's own id where it has one
// that no earlier item took, otherwise one made from its place. Repeated or missing ids must not
// make two children share a key, or React may drop or repeat rows.

export function distinctKeys(ids: readonly unknown[]): string[] {
  const taken = new Set<string>();
  return ids.map((id, index) => {
    const own = typeof id === "string" || typeof id === "number" ? String(id) : undefined;
    let key = own ?? `#${index}`;
    for (let n = 0; taken.has(key); n++) key = `${own ?? ""}#${index}.${n}`;
    taken.add(key);
    return key;
  });
}

// The objects of a list that may hold anything, each with its key.
export function withKeys<T extends object>(items: readonly T[], idOf: (item: T) => unknown): Array<[T, string]> {
  const objects = ((Array.isArray(items) ? items : []) as unknown[]).filter((item): item is T => item !== null && typeof item === "object");
  const keys = distinctKeys(objects.map(idOf));
  return objects.map((item, index) => [item, keys[index]!]);
}

// Every entry of a list that may hold anything, each with a key made from its text.
export function withPlaces<T>(items: readonly T[]): Array<[T, string]> {
  const list: readonly T[] = Array.isArray(items) ? items : [];
  const keys = distinctKeys(list.map((item) => (typeof item === "string" || typeof item === "number" ? item : String(item))));
  return list.map((item, index) => [item, keys[index]!]);
}
