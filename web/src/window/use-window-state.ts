import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { keptValue, resort, type Keeps } from "./keeps";
import { SharedStore } from "./shared-store";
import { FALLBACK_STATE, type WindowState, type WindowStateStorage } from "./state";
import { WriteTiming } from "./write-timing";

export interface WindowStateHandle {
  state: WindowState | null;
  update: (change: (state: WindowState) => WindowState) => void;
  sharedValues: SharedStore;
  setShared: (key: string, value: unknown) => void;
  stored: (key: string) => unknown;
}

/**
 * The window state kept in the shell: read once when the window mounts, written whole with
 * coalesced timing. `keeps` is null until every module has reported its table.
 */
export function useWindowState(storage: WindowStateStorage, keeps: Keeps[] | null): WindowStateHandle {
  // The early read has usually come before the window renders: then its first render is the full one.
  const [first] = useState(() => {
    const read = storage.readNow?.();
    return read ? { storage, state: { ...FALLBACK_STATE, ...read } } : null;
  });
  const [state, setState] = useState<WindowState | null>(first?.state ?? null);
  const current = useRef<WindowState | null>(first?.state ?? null);
  const [sharedValues, setSharedValues] = useState(() => new SharedStore(first?.state.shared));
  const timing = useMemo(() => new WriteTiming<WindowState>((value) => storage.write(value)), [storage]);

  useEffect(() => {
    if (first?.storage === storage) return;
    let gone = false;
    storage.read().then(
      (read) => {
        if (gone) return;
        const loaded = { ...FALLBACK_STATE, ...read };
        current.current = loaded;
        setSharedValues(new SharedStore(loaded.shared));
        setState(loaded);
      },
      () => {
        if (gone) return;
        console.error("failed to read window state");
        current.current = FALLBACK_STATE;
        setSharedValues(new SharedStore());
        setState(FALLBACK_STATE);
      },
    );
    return () => {
      gone = true;
    };
  }, [storage, first]);

  useEffect(() => () => timing.flush(), [timing]);

  const update = useCallback(
    (change: (state: WindowState) => WindowState) => {
      const before = current.current;
      if (!before) return;
      const next = change(before);
      if (next === before) return;
      current.current = next;
      setState(next);
      timing.changed(next);
    },
    [timing],
  );

  const keepsRef = useRef(keeps);
  keepsRef.current = keeps;
  const setShared = useCallback(
    (key: string, value: unknown) => {
      sharedValues.set(key, value);
      const tables = keepsRef.current;
      if (!current.current || !tables || !keptValue(tables, key, value)) return;
      update((old) => ({ ...old, shared: { ...old.shared, [key]: value } }));
    },
    [sharedValues, update],
  );

  const stored = useCallback((key: string) => {
    const now = current.current;
    if (!now) return undefined;
    return key in now.shared ? now.shared[key] : now.setAside[key];
  }, []);

  // Stored values move between shared and set aside as the keeps change.
  const loaded = state !== null;
  useEffect(() => {
    const now = current.current;
    if (!keeps || !loaded || !now) return;
    const next = resort(keeps, now.shared, now.setAside, (key) => ({ has: sharedValues.has(key), value: sharedValues.get(key) }));
    if (JSON.stringify(next) === JSON.stringify({ shared: now.shared, setAside: now.setAside })) return;
    for (const key of Object.keys(now.shared)) if (!(key in next.shared)) sharedValues.forget(key);
    for (const [key, value] of Object.entries(next.shared)) if (!(key in now.shared)) sharedValues.set(key, value);
    update((old) => ({ ...old, shared: next.shared, setAside: next.setAside }));
  }, [keeps, loaded, sharedValues, update]);

  return { state, update, sharedValues, setShared, stored };
}
