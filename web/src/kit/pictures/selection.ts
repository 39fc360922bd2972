/**
 * The selection after picking a photo: with Shift and an anchor still in the grid, everything
 * between them (both included) is added; otherwise the photo is toggled. The result is in grid order.
 */
export function pickPhoto(order: readonly string[], selected: readonly string[], anchor: string | null, id: string, shift: boolean): string[] {
  const chosen = new Set(selected);
  const from = anchor === null ? -1 : order.indexOf(anchor);
  const to = order.indexOf(id);
  if (shift && from >= 0 && to >= 0) {
    for (let at = Math.min(from, to); at <= Math.max(from, to); at++) chosen.add(order[at]);
  } else if (chosen.has(id)) chosen.delete(id);
  else chosen.add(id);
  return ordered(order, selected, chosen);
}

/** Picking a group: all of it off when all of it is on, else all of it on. */
export function pickGroup(order: readonly string[], selected: readonly string[], group: readonly string[]): string[] {
  const chosen = new Set(selected);
  const all = group.length > 0 && group.every((id) => chosen.has(id));
  for (const id of group) {
    if (all) chosen.delete(id);
    else chosen.add(id);
  }
  return ordered(order, selected, chosen);
}

// Ids the grid no longer shows stay selected, after the shown ones.
function ordered(order: readonly string[], selected: readonly string[], chosen: Set<string>): string[] {
  const shown = new Set(order);
  return [...order.filter((id) => chosen.has(id)), ...selected.filter((id) => !shown.has(id) && chosen.has(id))];
}

export interface GridEntryHeading {
  kind: "heading";
  key: string;
  group: { key: string; label: string; description?: string };
  ids: string[];
}
export interface GridEntryRow {
  kind: "row";
  key: string;
  ids: string[];
}
export type GridEntry = GridEntryHeading | GridEntryRow;

/** Headings where the group changes and rows of up to `columns` photos. */
export function gridEntries<P extends { id: string }>(
  photos: readonly P[],
  groupOf: (photo: P) => { key: string; label: string; description?: string } | null | undefined,
  columns: number,
): GridEntry[] {
  const entries: GridEntry[] = [];
  const seen = new Map<string, number>();
  let groupKey: string | undefined | null;
  let heading: GridEntryHeading | null = null;
  let row: GridEntryRow | null = null;
  photos.forEach((photo, at) => {
    let group: ReturnType<typeof groupOf>;
    try {
      group = groupOf(photo);
    } catch {
      group = null;
    }
    const key = group && typeof group.key === "string" ? group.key : null;
    if (at === 0 || key !== groupKey) {
      groupKey = key;
      row = null;
      heading = null;
      if (group && key !== null) {
        const count = seen.get(key) ?? 0;
        seen.set(key, count + 1);
        heading = { kind: "heading", key: `group:${key}:${count}`, group: { key, label: String(group.label ?? ""), description: group.description }, ids: [] };
        entries.push(heading);
      }
    }
    (heading as GridEntryHeading | null)?.ids.push(photo.id);
    if (!row || row.ids.length >= columns) {
      row = { kind: "row", key: `row:${photo.id}`, ids: [] };
      entries.push(row);
    }
    row.ids.push(photo.id);
  });
  return entries;
}

/** The photo a row up or down from `id`: same column, or the last of a shorter row. */
export function rowStep(entries: readonly GridEntry[], id: string, step: 1 | -1): string | null {
  const at = entries.findIndex((entry) => entry.kind === "row" && entry.ids.includes(id));
  if (at < 0) return null;
  const column = entries[at].ids.indexOf(id);
  for (let index = at + step; index >= 0 && index < entries.length; index += step) {
    const entry = entries[index];
    if (entry.kind !== "row") continue;
    return entry.ids[Math.min(column, entry.ids.length - 1)];
  }
  return null;
}

/** Columns and tile width of a windowed grid of width W with gap g. */
export function gridColumns(width: number, tile: number, gap: number): { columns: number; tileWidth: number } {
  if (!(width > 0)) return { columns: 1, tileWidth: tile };
  const columns = Math.max(1, Math.floor((width + gap) / (tile + gap)));
  return { columns, tileWidth: (width - gap * (columns - 1)) / columns };
}
