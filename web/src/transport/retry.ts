import type { EngineTransport, Subscription } from "./engine";
import { mergeValue } from "./merge";

export interface RetryOptions {
  answered?: (result: unknown) => void;
  heard?: (params: unknown) => void;
  onError?: (error: unknown) => void;
  onOpen?: () => void;
  onClose?: () => void;
  retryMs?: number;
}

/** Keeps a subscription open: every close or failure leads to a new attempt after the retry time. */
export function subscribeWithRetry(
  transport: EngineTransport,
  method: string,
  params: unknown,
  options: RetryOptions,
): () => void {
  const retryMs = options.retryMs ?? 500;
  let stopped = false;
  let everAnswered = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let current: Subscription | null = null;

  const schedule = () => {
    if (stopped) return;
    timer = setTimeout(attempt, retryMs);
  };
  const closed = () => {
    options.onClose?.();
    schedule();
  };

  function attempt() {
    timer = undefined;
    let answeredThis = false;
    let closedThis = false;
    const buffer: unknown[] = [];
    const onMessage = (message: unknown) => {
      if (stopped) return;
      if (answeredThis) options.heard?.(message);
      else buffer.push(message);
    };
    const onClose = () => {
      closedThis = true;
      current = null;
      // A close that comes before the answer is handled once the answer has been handed over.
      if (stopped || !answeredThis) return;
      closed();
    };
    transport.subscribe(method, params, onMessage, onClose).then(
      (subscription) => {
        if (stopped) {
          subscription.close();
          return;
        }
        if (!closedThis) {
          current = subscription;
          options.onOpen?.();
        }
        everAnswered = true;
        answeredThis = true;
        options.answered?.(subscription.result);
        for (const message of buffer.splice(0)) {
          if (stopped) return;
          options.heard?.(message);
        }
        if (closedThis && !stopped) closed();
      },
      (error: unknown) => {
        if (stopped) return;
        if (!everAnswered && options.onError) {
          options.onError(error);
          return;
        }
        schedule();
      },
    );
  }

  attempt();
  return () => {
    stopped = true;
    clearTimeout(timer);
    current?.close();
    current = null;
  };
}

export interface SnapshotOptions<T> extends Omit<RetryOptions, "answered" | "heard"> {
  onChange?: (value: T) => void;
  onSnapshot?: (value: T) => void;
}

/** A subscription whose answer and messages each carry the whole current value. */
export function watchSnapshots<T = unknown>(
  transport: EngineTransport,
  method: string,
  params: unknown,
  options: SnapshotOptions<T>,
): () => void {
  let text: string | null = null;
  let last: unknown = undefined;
  const take = (value: unknown) => {
    const next = JSON.stringify(value) ?? "undefined";
    if (text === null) {
      text = next;
      last = value;
      options.onSnapshot?.(value as T);
      return;
    }
    if (next === text) return;
    text = next;
    last = mergeValue(last, value);
    options.onChange?.(last as T);
  };
  return subscribeWithRetry(transport, method, params, { ...options, answered: take, heard: take });
}
