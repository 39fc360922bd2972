import { useCallback, useState } from "react";

/**
 * A list shown with a change applied at once while the change is saved: the held copy is dropped
 * when the incoming items change (their basis text differs) or when `drop` is called.
 */
export function useHeldOrder<T extends { id: string }>(incoming: readonly T[], placeOf: (item: T) => string) {
  const basis = incoming.map((item) => `${placeOf(item)}\u0000${item.id}`).join("\n");
  const [held, setHeld] = useState<{ basis: string; order: T[] } | null>(null);
  const order = held && held.basis === basis ? held.order : incoming;
  const hold = useCallback((next: T[]) => setHeld({ basis, order: next }), [basis]);
  /** Drops the held copy, but only the one given (a later hold stays). */
  const drop = useCallback((which?: readonly T[]) => setHeld((now) => (which === undefined || now?.order === which ? null : now)), []);
  return { order, hold, drop };
}
