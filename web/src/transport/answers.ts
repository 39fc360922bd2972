import type { EngineTransport } from "./engine";
import { watchSnapshots } from "./retry";
import { stableKey } from "./stable-key";

/** How long an entry outlives its last listener, to ride over remounts. */
export const ANSWER_GRACE_MS = 30_000;

interface Entry<S> {
  shown: S;
  stop: () => void;
  listeners: Set<(shown: S) => void>;
  dropTimer?: ReturnType<typeof setTimeout>;
}

type Starter<R, S> = (request: R, set: (shown: S) => void, previous: S | undefined) => { shown: S; stop: () => void };

/** Shared entries by key, each started on first use and stopped a while after its last listener. */
export class ListenerCache<R, S> {
  private readonly entries = new Map<string, Entry<S>>();

  constructor(
    private readonly keyOf: (request: R) => string,
    private readonly start: Starter<R, S>,
    private readonly graceMs = ANSWER_GRACE_MS,
    private readonly needsRestart: (shown: S) => boolean = () => false,
  ) {}

  listen(request: R, listener: (shown: S) => void): () => void {
    const key = this.keyOf(request);
    let entry = this.entries.get(key);
    if (!entry) entry = this.create(key, request, undefined, new Set());
    else if (entry.listeners.size === 0 && this.needsRestart(entry.shown)) entry = this.restart(key, request);
    clearTimeout(entry.dropTimer);
    entry.dropTimer = undefined;
    entry.listeners.add(listener);
    listener(entry.shown);
    const held = entry;
    return () => {
      // A restart hands the listeners to a new entry; leave from whichever holds them now.
      const now = this.entries.get(key);
      const from = now && now.listeners === held.listeners ? now : held;
      if (!from.listeners.delete(listener) || from.listeners.size > 0) return;
      this.dropLater(key, from);
    };
  }

  private dropLater(key: string, entry: Entry<S>): void {
    clearTimeout(entry.dropTimer);
    entry.dropTimer = setTimeout(() => {
      if (entry.listeners.size > 0 || this.entries.get(key) !== entry) return;
      entry.stop();
      this.entries.delete(key);
    }, this.graceMs);
  }

  shown(request: R): S | undefined {
    return this.entries.get(this.keyOf(request))?.shown;
  }

  restartRequest(request: R): void {
    this.restart(this.keyOf(request), request);
  }

  private restart(key: string, request: R): Entry<S> {
    const old = this.entries.get(key);
    if (!old) return this.create(key, request, undefined, new Set());
    old.stop();
    clearTimeout(old.dropTimer);
    const entry = this.create(key, request, old.shown, old.listeners);
    // An entry asked again during its grace keeps counting down to its drop.
    if (entry.listeners.size === 0) this.dropLater(key, entry);
    for (const listener of entry.listeners) listener(entry.shown);
    return entry;
  }

  private create(key: string, request: R, previous: S | undefined, listeners: Set<(shown: S) => void>): Entry<S> {
    const entry: Entry<S> = { shown: undefined as S, stop: () => undefined, listeners };
    this.entries.set(key, entry);
    const started = this.start(
      request,
      (shown) => {
        if (this.entries.get(key) !== entry) return;
        entry.shown = shown;
        for (const listener of entry.listeners) listener(shown);
      },
      previous,
    );
    entry.shown = started.shown;
    entry.stop = started.stop;
    return entry;
  }
}

export interface AnswerRequest {
  module: string;
  action: string;
  args?: unknown;
}

export interface ShownAnswer {
  answer: unknown;
  loading: boolean;
  error: Error | undefined;
}

const LOADING: ShownAnswer = { answer: undefined, loading: true, error: undefined };

/** Watched action answers, shared by every view that asks the same action with equal arguments. */
export class AnswerCache {
  private readonly cache: ListenerCache<AnswerRequest, ShownAnswer>;

  constructor(transport: EngineTransport, graceMs = ANSWER_GRACE_MS) {
    this.cache = new ListenerCache<AnswerRequest, ShownAnswer>(
      (request) => stableKey([request.module, request.action, request.args]),
      (request, set, previous) => {
        let shown: ShownAnswer = { answer: previous?.answer, loading: true, error: undefined };
        const params: Record<string, unknown> = { module: request.module, action: request.action };
        if (request.args !== undefined) params.args = request.args;
        const stop = watchSnapshots(transport, "modules.watchAnswer", params, {
          onChange: (message) => {
            const record = (message ?? {}) as Record<string, unknown>;
            if ("loading" in record) return;
            if ("answer" in record) shown = { answer: record.answer, loading: false, error: undefined };
            else shown = { answer: shown.answer, loading: false, error: new Error(String(record.error ?? "")) };
            set(shown);
          },
          onError: (error) => {
            shown = { answer: shown.answer, loading: false, error: error instanceof Error ? error : new Error(String(error)) };
            set(shown);
          },
        });
        return { shown, stop };
      },
      graceMs,
      (shown) => shown.error !== undefined && !shown.loading,
    );
  }

  listen(request: AnswerRequest, listener: (shown: ShownAnswer) => void): () => void {
    return this.cache.listen(request, listener);
  }

  askAgain(request: AnswerRequest): void {
    this.cache.restartRequest(request);
  }

  shown(request: AnswerRequest): ShownAnswer {
    return this.cache.shown(request) ?? LOADING;
  }
}
