import { createContext, useContext } from "react";

/** How fast a web page in a frame draws, as its watch script measures it. */
export interface PaceReport {
  frames: number;
  ms: number;
  longFrames: number;
  workMs: number;
  contexts: string[];
  refused: string[];
}

/** How kit components report misuse and pace to the view that hosts them. */
export interface ViewWatch {
  problem(level: "warn" | "error", text: string): void;
  /** The pace a web page in a frame reports, with its origin. */
  paced?(origin: string, pace: PaceReport): void;
  /** In a preview: counts work such as a picture loading as pending until it ends. */
  drawing?<T>(work: Promise<T>): Promise<T>;
}
export const ViewWatchContext = createContext<ViewWatch | null>(null);

export function useViewWatch(): ViewWatch | null {
  return useContext(ViewWatchContext);
}

/** The app's commands as kit components see them: key hints and running. */
export interface CommandReach {
  shown: boolean;
  keyOf(command: string, args?: unknown): string | undefined;
  run(command: string, args?: unknown): void;
}
export const NO_COMMANDS: CommandReach = { shown: false, keyOf: () => undefined, run: () => undefined };
export const CommandContext = createContext<CommandReach>(NO_COMMANDS);

export function useCommands(): CommandReach {
  return useContext(CommandContext);
}
