import type { EngineTransport } from "../transport";
import type { ViewConsole } from "./loader";

function errorText(error: Error): string {
  const stack = error.stack ?? `${error.name}: ${error.message}`;
  return stack
    .split("\n")
    .filter((line) => {
      const trimmed = line.trimStart();
      return !trimmed.startsWith("at ") || trimmed.includes("blob:");
    })
    .join("\n");
}

/** The values of a console call as one log text. */
export function logText(values: readonly unknown[]): string {
  return values
    .map((value) => {
      if (typeof value === "string") return value;
      if (value instanceof Error) return errorText(value);
      try {
        const json = JSON.stringify(value);
        return json === undefined ? String(value) : json;
      } catch {
        return String(value);
      }
    })
    .join(" ");
}

export function writeViewLog(transport: EngineTransport, module: string, viewLabel: string, level: string, values: readonly unknown[]): void {
  transport.call("logs.write", { module, view: viewLabel, level, text: logText(values) }).catch(() => undefined);
}

/** A console for view code: the page's console, and the engine's log. */
export function viewConsole(transport: EngineTransport, module: string, viewLabel: string, base: Console = console): ViewConsole {
  const method = (name: "log" | "info" | "debug" | "warn" | "error", level: string) => (...values: unknown[]) => {
    base[name](...values);
    writeViewLog(transport, module, viewLabel, level, values);
  };
  return { log: method("log", "log"), info: method("info", "log"), debug: method("debug", "log"), warn: method("warn", "warn"), error: method("error", "error") };
}
