// The state of a part that runs an action or replies.
import { useCallback, useEffect, useRef, useState } from "react";
import { useWords } from "../../words/use-words";

export type ActionState = "ready" | "running" | "done" | "failed";

/** ready → running → done or failed; a failed part can be pressed again. */
export function useActionState() {
  const [state, setState] = useState<ActionState>("ready");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const start = useCallback((work: () => Promise<unknown> | undefined): Promise<unknown> => {
    setState("running");
    let promise: Promise<unknown>;
    try {
      promise = Promise.resolve(work());
    } catch (error) {
      promise = Promise.reject(error);
    }
    promise.then(
      () => live.current && setState("done"),
      () => live.current && setState("failed"),
    );
    return promise;
  }, []);
  return { state, start, locked: state === "running" || state === "done" };
}

export function Failed({ state }: { state: ActionState }) {
  const word = useWords();
  return state === "failed" ? <span className="ui-kit-failed">{word("kit.parts.failed")}</span> : null;
}

