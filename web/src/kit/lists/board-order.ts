export interface BoardCard {
  id: string;
  column: string;
  title?: string;
  description?: string;
  meta?: string;
}

export interface BoardColumn {
  id: string;
  label: string;
}

export interface BoardMove {
  column: string;
  index: number;
}

export interface Placed {
  id: string;
  column: string;
}

/** Cards placed in known columns: a card of an unknown column goes to the first one. */
export function placeCards(cards: readonly BoardCard[], columns: readonly BoardColumn[]): Placed[] {
  const known = new Set(columns.map((column) => column.id));
  const first = columns[0]?.id ?? "";
  return cards.map((card) => ({ id: card.id, column: known.has(card.column) ? card.column : first }));
}

/** The order with one card taken out and put at an index of a column (counted without it). */
export function applyMove(order: readonly Placed[], id: string, move: BoardMove): Placed[] {
  if (!order.some((card) => card.id === id)) return [...order];
  const rest = order.filter((card) => card.id !== id);
  const inColumn = rest.filter((card) => card.column === move.column);
  const moved = { id, column: move.column };
  const index = Math.max(0, move.index);
  if (index < inColumn.length) {
    const before = rest.indexOf(inColumn[index]);
    return [...rest.slice(0, before), moved, ...rest.slice(before)];
  }
  if (inColumn.length > 0) {
    const after = rest.indexOf(inColumn[inColumn.length - 1]) + 1;
    return [...rest.slice(0, after), moved, ...rest.slice(after)];
  }
  return [...rest, moved];
}

export interface MoveChoice {
  id: string;
  word: "kit.move.top" | "kit.move.up" | "kit.move.down" | "kit.move.bottom" | "kit.move.to";
  column: string;
  index: number;
  label?: string;
}

/** The move menu of the card at position p of a column with n cards. */
export function moveChoices(column: string, p: number, n: number, columns: readonly BoardColumn[], inColumn: (id: string) => number): MoveChoice[] {
  const choices: MoveChoice[] = [];
  if (p > 1) choices.push({ id: "top", word: "kit.move.top", column, index: 0 });
  if (p > 0) choices.push({ id: "up", word: "kit.move.up", column, index: p - 1 });
  if (p < n - 1) choices.push({ id: "down", word: "kit.move.down", column, index: p + 1 });
  if (p < n - 2) choices.push({ id: "bottom", word: "kit.move.bottom", column, index: n - 1 });
  for (const other of columns) {
    if (other.id === column) continue;
    choices.push({ id: `to-${other.id}`, word: "kit.move.to", column: other.id, index: inColumn(other.id), label: other.label });
  }
  return choices;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const distance = (box: Box, x: number, y: number) => Math.hypot(Math.max(box.left - x, 0, x - box.right), Math.max(box.top - y, 0, y - box.bottom));

/**
 * Where a dragged card would land: the column whose card box is nearest (the first on a tie), and
 * the number of that column's other cards whose middle lies above the pointer.
 */
export function dropTarget(columns: ReadonlyArray<{ id: string; box: Box; middles: number[] }>, x: number, y: number): BoardMove | null {
  let best: (typeof columns)[number] | null = null;
  let bestDistance = Infinity;
  for (const column of columns) {
    const d = distance(column.box, x, y);
    if (d < bestDistance) {
      best = column;
      bestDistance = d;
    }
  }
  if (!best) return null;
  return { column: best.id, index: best.middles.filter((middle) => middle < y).length };
}
