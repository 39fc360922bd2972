import type { Bridge, Command } from "../bridge";
import { pageError } from "./errors";
import { callStarted, messageHeard, type Took } from "./observers";

export interface Subscription {
  /** The engine's first answer. */
  readonly result: unknown;
  close(): void;
}

/** The page's one road to the engine: calls and subscriptions through the shell's commands. */
export class EngineTransport {
  private readonly bridge: Promise<Bridge>;
  private shell: { inShell: boolean; label: string } | null = null;

  constructor(bridge: Bridge | Promise<Bridge>) {
    this.bridge = Promise.resolve(bridge);
    this.bridge.then(
      ({ inShell, label }) => void (this.shell = { inShell, label }),
      () => undefined,
    );
  }

  /** What `inShell` gives, once the bridge has come; null before. */
  shellNow(): { inShell: boolean; label: string } | null {
    return this.shell;
  }

  /** Invokes a command through the observer wrapper. */
  async observed(command: Command, args: Record<string, unknown>): Promise<{ result: unknown; took?: Took; id?: unknown }> {
    const done = callStarted();
    let answer: unknown;
    try {
      const bridge = await this.bridge;
      answer = await bridge.invoke(command, args);
    } catch (rejection) {
      for (const finish of done) finish(null);
      throw pageError(rejection);
    }
    const record = (typeof answer === "object" && answer !== null ? answer : {}) as {
      result?: unknown;
      took?: unknown;
      id?: unknown;
    };
    const took = record.took === null || record.took === undefined ? undefined : (record.took as Took);
    for (const finish of done) finish(took);
    return { result: record.result, took, id: record.id };
  }

  /** Invokes a command that bypasses the observers (unsubscribe, window state, window commands). */
  async plain(command: Command, args: Record<string, unknown>): Promise<unknown> {
    const bridge = await this.bridge;
    try {
      return await bridge.invoke(command, args);
    } catch (rejection) {
      throw pageError(rejection);
    }
  }

  async inShell(): Promise<{ inShell: boolean; label: string }> {
    const bridge = await this.bridge;
    return { inShell: bridge.inShell, label: bridge.label };
  }

  async call(method: string, params?: unknown): Promise<unknown> {
    return (await this.observed("engine_call", { method, params })).result;
  }

  async subscribe(
    method: string,
    params: unknown,
    onMessage: (params: unknown) => void,
    onClose: () => void,
  ): Promise<Subscription> {
    const bridge = await this.bridge;
    let open = true;
    const channel = bridge.openChannel((message) => {
      if (!open) return;
      const record = message as { event?: unknown; params?: unknown } | null;
      if (typeof record === "object" && record !== null && record.event === "message") {
        messageHeard();
        onMessage(record.params);
        return;
      }
      open = false;
      channel.close();
      onClose();
    });
    let answer: { result: unknown; id?: unknown };
    try {
      answer = await this.observed("engine_subscribe", { method, params, channel: channel.channel });
    } catch (error) {
      open = false;
      channel.close();
      throw error;
    }
    const id = answer.id;
    return {
      result: answer.result,
      close: () => {
        open = false;
        channel.close();
        this.plain("engine_unsubscribe", { id }).catch(() => console.error("failed to close engine subscription"));
      },
    };
  }
}

export async function runModuleAction(transport: EngineTransport, module: string, action: string, args?: unknown) {
  return (await transport.observed("engine_run_action", { module, action, args })).result;
}

export function openOutsideLink(transport: EngineTransport, url: string): void {
  transport.call("links.open", { url }).catch(() => console.error("failed to open a link outside the app"));
}

/** `cause`: the shell's reason when it could not reach the engine at all. */
export type EngineStatus = { state: "connecting" } | { state: "ready"; version: string } | { state: "unavailable"; cause?: string };

/** Asks "version" until it answers with a text. */
export function watchEngineStatus(
  askVersion: () => Promise<unknown>,
  setStatus: (status: EngineStatus) => void,
  retryMs: number,
): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  setStatus({ state: "connecting" });
  const ask = () => {
    askVersion().then(
      (answer) => {
        if (stopped) return;
        if (typeof answer === "string") setStatus({ state: "ready", version: answer });
        else again();
      },
      (error: unknown) => {
        if (!stopped) again(error instanceof Error && error.message ? error.message : undefined);
      },
    );
  };
  const again = (cause?: string) => {
    setStatus(cause ? { state: "unavailable", cause } : { state: "unavailable" });
    timer = setTimeout(ask, retryMs);
  };
  ask();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
