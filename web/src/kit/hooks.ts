import { useCallback, useEffect, useRef, useState } from "react";
import { useViewWatch } from "./contexts";

const sameList = (a: readonly unknown[] | null, b: readonly unknown[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((item, index) => Object.is(item, b[index])));

export interface Asked<T> {
  answer: T | undefined;
  loading: boolean;
  error: unknown;
  refresh: () => void;
}

/** A fetch keyed by a list: a new key starts a new request; stale answers are dropped. */
export function useAsked<T>(
  key: readonly unknown[] | null | undefined,
  fetch: () => Promise<T>,
  options: { what?: string; failed?: (error: unknown) => void } = {},
): Asked<T> {
  const watch = useViewWatch();
  const [state, setState] = useState<{ answer: T | undefined; loading: boolean; error: unknown }>({
    answer: undefined,
    loading: key !== null && key !== undefined,
    error: undefined,
  });
  const request = useRef(0);
  const lastKey = useRef<readonly unknown[] | null>(null);
  const latest = useRef({ fetch, options, watch });
  latest.current = { fetch, options, watch };

  const start = useCallback((keep: boolean) => {
    const id = ++request.current;
    setState((old) => ({ answer: keep ? old.answer : undefined, loading: true, error: undefined }));
    latest.current.fetch().then(
      (answer) => {
        if (request.current === id) setState({ answer, loading: false, error: undefined });
      },
      (error: unknown) => {
        if (request.current !== id) return;
        setState((old) => ({ answer: keep ? old.answer : undefined, loading: false, error }));
        const reason = error instanceof Error ? error.message : String(error);
        latest.current.watch?.problem("warn", `${latest.current.options.what ?? "a read"} failed: ${reason}`);
        latest.current.options.failed?.(error);
      },
    );
  }, []);

  const current = key ?? null;
  // A new key (element-wise same-value comparison) is a new generation of the request.
  const generation = useRef({ key: null as readonly unknown[] | null, count: 0 });
  if (!sameList(generation.current.key, current)) generation.current = { key: current, count: generation.current.count + 1 };
  const count = generation.current.count;
  useEffect(() => {
    const wanted = generation.current.key;
    lastKey.current = wanted;
    if (wanted === null) {
      request.current++;
      setState({ answer: undefined, loading: false, error: undefined });
      return;
    }
    start(false);
  }, [count, start]);
  useEffect(() => () => void request.current++, []);
  const refresh = useCallback(() => {
    if (lastKey.current !== null) start(true);
  }, [start]);
  return { ...state, refresh };
}

/** Calls the function during rendering whenever the value differs from the one before. */
export function useOnChange<T>(value: T, changed: (next: T, previous: T) => void, equal: (a: T, b: T) => boolean = Object.is) {
  const previous = useRef(value);
  if (!equal(previous.current, value)) {
    const before = previous.current;
    previous.current = value;
    changed(value, before);
  }
}
