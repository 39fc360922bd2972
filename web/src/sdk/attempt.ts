import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useToast } from "../kit/overlays/toast";
import { failureWords, type EngineTransport } from "../transport";
import { word } from "../words";
import { useCopy, useModuleValue } from "./contexts";
import { thrownMessage } from "./pure";

export async function writeLog(transport: EngineTransport, module: string, view: string, level: string, text: string): Promise<void> {
  try {
    await transport.call("logs.write", { module, view, level, text });
  } catch (failure) {
    console.warn(text, failure);
  }
}

type Attempt = (<T>(fn: () => T | Promise<T>, label?: string, params?: Record<string, unknown>) => Promise<{ answer: T } | null>) & {
  quietly: <T>(fn: () => T | Promise<T>, label?: string) => Promise<{ answer: T } | null>;
};

/** Runs work; a failure is logged, shown as a red toast (not when quiet), and answered with null. */
export function useAttempt(): Attempt {
  const { module, transport } = useModuleValue();
  const copy = useCopy();
  const toast = useToast();
  return useMemo(() => {
    const run = async <T,>(fn: () => T | Promise<T>, label: string | undefined, params: Record<string, unknown> | undefined, loud: boolean) => {
      try {
        return { answer: await fn() };
      } catch (error) {
        const view = label ?? "an action";
        await writeLog(transport, module, view, "warn", `${view} failed: ${thrownMessage(error)}`);
        if (loud) {
          const description = failureWords(error) ?? undefined;
          toast({ title: label ? copy(label, params) : word("sdk.failed"), description, tone: "danger" });
        }
        return null;
      }
    };
    const attempt = (<T,>(fn: () => T | Promise<T>, label?: string, params?: Record<string, unknown>) => run(fn, label, params, true)) as Attempt;
    attempt.quietly = (fn, label) => run(fn, label, undefined, false);
    return attempt;
  }, [module, transport, copy, toast]);
}

/** Work with working and error state; one run at a time unless overlap is asked for. */
export function useRun<A, T>(
  task: (arg: A) => T | Promise<T>,
  options: { overlap?: boolean; quietly?: string; failed?: string; values?: Record<string, unknown> } = {},
) {
  const attempt = useAttempt();
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const running = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const latest = useRef({ task, options });
  latest.current = { task, options };
  const run = useCallback(
    async (arg: A) => {
      const { task: now, options: given } = latest.current;
      if (running.current > 0 && !given.overlap) return null;
      running.current++;
      setWorking(true);
      setError(null);
      let caught: unknown = null;
      const wrapped = async () => {
        try {
          return await now(arg);
        } catch (failure) {
          caught = failure;
          throw failure;
        }
      };
      const result = given.quietly ? await attempt.quietly(wrapped, given.quietly) : await attempt(wrapped, given.failed, given.values);
      running.current--;
      if (!mounted.current) return null;
      if (running.current === 0) setWorking(false);
      if (result === null) setError(caught);
      return result;
    },
    [attempt],
  );
  return { run, working, error };
}

export interface Draft {
  text: string;
  state: "typed" | "saving" | "saved";
  at: string;
}

/** What the person types over a saved text, with saving states. */
export function useDraft(saved: string) {
  const [draft, setDraft] = useState<Draft | null>(null);
  const current = useRef(draft);
  current.current = draft;
  if (draft && draft.state !== "typed") {
    const settled = draft.state === "saved" ? saved !== draft.at : false;
    if (saved === draft.text || settled) {
      setDraft(null);
    }
  }
  const edit = useCallback((text: string) => setDraft({ text, state: "typed", at: saved }), [saved]);
  const keep = useCallback(
    (text: string, save: () => Promise<unknown>) => {
      if (text === saved) {
        setDraft(null);
        return;
      }
      const mine: Draft = { text, state: "saving", at: current.current?.at ?? saved };
      setDraft(mine);
      save().then(
        (result) => setDraft((now) => (now === mine ? { ...mine, state: result === null ? "typed" : "saved" } : now)),
        () => setDraft((now) => (now === mine ? { ...mine, state: "typed" } : now)),
      );
    },
    [saved],
  );
  const drop = useCallback(() => setDraft(null), []);
  return { text: draft ? draft.text : saved, draft, edit, keep, drop };
}
