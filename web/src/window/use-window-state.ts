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
  /** Whether every member has been read; until then set-aside values are not known. */
  complete: boolean;
}

// How long a window that draws no frame (a hidden start) waits before it reads the members it draws
// without.
const LATER_READ_UNSEEN_MS = 500;

// Whether a sort of the stored values changes nothing: set-aside values are moved, never changed.
function sameSort(next: ReturnType<typeof resort>, now: Pick<WindowState, "shared" | "setAside">): boolean {
  const keys = Object.keys(next.setAside);
  if (keys.length !== Object.keys(now.setAside).length) return false;
  if (!keys.every((key) => Object.hasOwn(now.setAside, key) && Object.is(next.setAside[key], now.setAside[key]))) return false;
  return JSON.stringify(next.shared) === JSON.stringify(now.shared);
}

/**
 * The window state kept in the shell: read once when the window mounts, written whole with
 * coalesced timing. `keeps` is null until every module has reported its table. A storage that
 * reads the members the window draws without later is asked for them once the window has drawn;
 * changes made before they came are written once they have.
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
  const [complete, setComplete] = useState(() => !storage.readLater);
  const completeRef = useRef(complete);
  // A change made before every member was read: written once they have been.
  const held = useRef(false);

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
        completeRef.current = true;
        setComplete(true);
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

  const loaded = state !== null;
  useEffect(() => {
    const readLater = storage.readLater;
    if (!loaded || completeRef.current || !readLater) return;
    let gone = false;
    let asked = false;
    const take = () => {
      if (gone || asked) return;
      asked = true;
      readLater.call(storage).then(
        (later) => {
          const now = current.current;
          if (gone || !now) return;
          const setAside = later && typeof later.setAside === "object" && later.setAside !== null ? later.setAside : null;
          if (!setAside) {
            console.error("failed to read window state");
            return;
          }
          const whole = { ...now, setAside };
          current.current = whole;
          completeRef.current = true;
          setState(whole);
          setComplete(true);
          if (held.current) {
            held.current = false;
            timing.changed(whole);
          }
        },
        // The changes stay unwritten: writing without the values not read would lose them.
        () => void (gone || console.error("failed to read window state")),
      );
    };
    // After the window's first frame, which does not wait for these; a hidden window draws no
    // frames, so it asks a little later all the same (its changes wait for the answer).
    const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => void setTimeout(take, 0)) : null;
    const unseen = setTimeout(take, LATER_READ_UNSEEN_MS);
    if (frame === null) take();
    return () => {
      gone = true;
      if (frame !== null) cancelAnimationFrame(frame);
      clearTimeout(unseen);
    };
  }, [loaded, storage, timing]);

  const update = useCallback(
    (change: (state: WindowState) => WindowState) => {
      const before = current.current;
      if (!before) return;
      const next = change(before);
      if (next === before) return;
      current.current = next;
      setState(next);
      if (completeRef.current) timing.changed(next);
      else held.current = true;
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

  // Stored values move between shared and set aside as the keeps change, once all are known.
  useEffect(() => {
    const now = current.current;
    if (!keeps || !loaded || !complete || !now) return;
    const next = resort(keeps, now.shared, now.setAside, (key) => ({ has: sharedValues.has(key), value: sharedValues.get(key) }));
    if (sameSort(next, now)) return;
    for (const key of Object.keys(now.shared)) if (!(key in next.shared)) sharedValues.forget(key);
    for (const [key, value] of Object.entries(next.shared)) if (!(key in now.shared)) sharedValues.set(key, value);
    update((old) => ({ ...old, shared: next.shared, setAside: next.setAside }));
  }, [keeps, loaded, complete, sharedValues, update]);

  return { state, update, sharedValues, setShared, stored, complete };
}
