import type { EngineTransport } from "./engine";
import { mergeValue } from "./merge";
import { subscribeWithRetry } from "./retry";

export type Row = { id: string | number } & Record<string, unknown>;

export interface RowsOptions {
  onChange?: (rows: Row[]) => void;
  onError?: (error: unknown) => void;
  onSnapshot?: (rows: Row[]) => void;
}

interface RowsMessage {
  rows?: Row[];
  order?: { at: number; remove: Array<string | number>; ids: Array<string | number> };
}

/** Rows of a stored collection kept current from "store.subscribe". */
export function watchRows(
  transport: EngineTransport,
  params: { module: string; collection: string; query: unknown },
  options: RowsOptions,
): () => void {
  let shown: Row[] | null = null;
  let ids: Array<string | number> = [];
  let byId = new Map<string | number, Row>();

  const answered = (result: unknown) => {
    const rows = rowsOf(result);
    if (shown === null) {
      shown = rows;
      ids = rows.map((row) => row.id);
      byId = new Map(rows.map((row) => [row.id, row]));
      options.onSnapshot?.(rows);
      return;
    }
    const merged = mergeValue(shown, rows);
    ids = merged.map((row) => row.id);
    byId = new Map(merged.map((row) => [row.id, row]));
    if (merged !== shown) {
      shown = merged;
      options.onChange?.(merged);
    }
  };

  const heard = (message: unknown) => {
    const { rows = [], order } = (message ?? {}) as RowsMessage;
    for (const row of rows) byId.set(row.id, row);
    if (order) {
      const cut = ids.splice(order.at, order.remove.length, ...order.ids);
      const kept = new Set(order.ids);
      for (const id of cut) if (!kept.has(id)) byId.delete(id);
    }
    shown = ids.flatMap((id) => {
      const row = byId.get(id);
      return row ? [row] : [];
    });
    options.onChange?.(shown);
  };

  return subscribeWithRetry(transport, "store.subscribe", params, { answered, heard, onError: options.onError, retryMs: 500 });
}

function rowsOf(result: unknown): Row[] {
  const rows = (result as { rows?: unknown } | null)?.rows;
  return Array.isArray(rows) ? (rows as Row[]) : [];
}
