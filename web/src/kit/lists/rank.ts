const isWordChar = (char: string) => /[\p{L}\p{N}]/u.test(char);

/** How well a label matches a trimmed, lower-case query; null when it does not match at all. */
export function labelScore(label: string, query: string): number | null {
  const text = label.toLowerCase();
  if (text === query) return 4_000_000;
  if (text.startsWith(query)) return 3_000_000;
  const first = text.indexOf(query);
  if (first >= 0) {
    for (let at = first; at >= 0; at = text.indexOf(query, at + 1)) {
      if (at === 0 || !isWordChar(text[at - 1])) return 2_000_000 - first;
    }
    return 1_000_000 - first;
  }
  let skipped = 0;
  let from = 0;
  for (const char of query) {
    const found = text.indexOf(char, from);
    if (found < 0) return null;
    skipped += found - from;
    from = found + 1;
  }
  return 500_000 - skipped;
}

/** The items that match the query, best first; ties keep their order. A blank query keeps all. */
export function rankByLabel<T extends { label: string }>(items: readonly T[], query: string): T[] {
  const wanted = query.trim().toLowerCase();
  if (wanted === "") return [...items];
  const scored: Array<{ item: T; score: number; at: number }> = [];
  items.forEach((item, at) => {
    const score = labelScore(typeof item.label === "string" ? item.label : String(item.label ?? ""), wanted);
    if (score !== null) scored.push({ item, score, at });
  });
  scored.sort((a, b) => b.score - a.score || a.at - b.at);
  return scored.map((entry) => entry.item);
}

/** Results ordered by group, the groups by their best-ranked member, each keeping rank order. */
export function groupRanked<T extends { group?: { key: string } }>(ranked: readonly T[]): T[] {
  const groups = new Map<string | undefined, T[]>();
  for (const item of ranked) {
    const key = item.group?.key;
    const members = groups.get(key);
    if (members) members.push(item);
    else groups.set(key, [item]);
  }
  return [...groups.values()].flat();
}
