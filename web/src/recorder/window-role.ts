import { argumentProblems, COMMAND_ARGS, isAppCommand } from "../commands";
import { errorMessage, subscribeWithRetry, type EngineTransport } from "../transport";
import type { Snapshot } from "./recorder";

export const WINDOW_ROLE_RETRY_MS = 1_000;
/** After a command, the window gets two frames, or this long, to show its effect. */
export const SHOW_WAIT_MS = 250;

type Say = (key: string, params?: Record<string, unknown>) => string;
export type Executor = (command: string, args: unknown) => unknown;

export interface WindowRoleWorld {
  /** Two animation frames or `SHOW_WAIT_MS`, whichever comes first. */
  shown(): Promise<void>;
  say: Say;
}

export function twoFramesOrLater(win: Window = window): Promise<void> {
  return new Promise((resolve) => {
    const timer = win.setTimeout(resolve, SHOW_WAIT_MS);
    win.requestAnimationFrame(() =>
      win.requestAnimationFrame(() => {
        win.clearTimeout(timer);
        resolve();
      }),
    );
  });
}

/** The problem a request's command gives before it runs, or nothing. */
export function commandProblem(command: unknown, args: unknown, say: Say): string | undefined {
  if (typeof command !== "string" || command.trim() === "") return say("shell.unknownCommand", { command: JSON.stringify(command ?? null) });
  if (!isAppCommand(command)) return undefined;
  const problems = argumentProblems(COMMAND_ARGS[command], args ?? {});
  if (problems.length === 0) return undefined;
  return say("sdk.command.wrongArguments", { command, details: problems.join("; ") });
}

/** Runs one command and tells its problem text, or null once the window had its moment to show it. */
export async function runForEngine(command: unknown, args: unknown, execute: Executor, world: WindowRoleWorld): Promise<string | null> {
  const problem = commandProblem(command, args, world.say);
  if (problem !== undefined) return problem;
  let outcome: unknown;
  try {
    outcome = await execute(command as string, args ?? {});
  } catch (error) {
    outcome = errorMessage(error);
  }
  await world.shown();
  return typeof outcome === "string" ? outcome : null;
}

/**
 * Attaches the window to the engine under the role "window": the engine asks for the recorder's
 * snapshot ("performance") or runs commands ("command"). Gives the way to stop.
 */
export function attachWindow(transport: EngineTransport, execute: Executor, snapshot: () => Snapshot, world: WindowRoleWorld): () => void {
  let stopped = false;
  let stopSubscription: (() => void) | null = null;
  const answer = (params: Record<string, unknown>) =>
    // Around the call observers: answering is no part of what the person's interaction cost.
    transport.plain("engine_call", { method: "shell.answer", params }).catch((error: unknown) => console.error("failed to answer the engine", error));

  const handle = (event: unknown) => {
    if (stopped || typeof event !== "object" || event === null || Array.isArray(event)) return;
    const request = event as { kind?: unknown; id?: unknown; command?: unknown; args?: unknown };
    if (request.id === undefined || request.id === null) return;
    const id = request.id;
    if (request.kind === "performance") {
      void answer({ id, result: snapshot() });
    } else if (request.kind === "command") {
      void runForEngine(request.command, request.args, execute, world).then((problem) => {
        if (!stopped) void answer(problem === null ? { id, result: null } : { id, problem });
      });
    }
  };

  void transport.inShell().then(({ inShell }) => {
    if (stopped) return;
    stopSubscription = subscribeWithRetry(transport, "shell.attach", { role: "window", browser: !inShell }, { heard: handle, retryMs: WINDOW_ROLE_RETRY_MS });
  });
  return () => {
    stopped = true;
    stopSubscription?.();
  };
}
