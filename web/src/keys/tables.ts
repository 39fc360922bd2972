import { bindingObject, checkCommand, commandDescription, isAppCommand, readCommandText } from "../commands";
import { isRecoveryKey, keyLabel, normalKey, RECOVERY_KEY } from "../kit/key-text";

type Say = (key: string, params?: Record<string, unknown>) => string;

export interface KeyAction {
  command: string;
  args?: unknown;
  title?: string;
}

export interface KeySource {
  from: string;
  table: Record<string, unknown> | null | undefined;
  /** A binding's title put into words (a module translates its own under keys.<key>.title). */
  title?: (key: string, title: string | undefined) => string | undefined;
}

export interface Binding {
  key: string;
  action: KeyAction;
  from: string;
}

/** The app's own keys, lowest in precedence. */
export function builtInKeys(say: Say): Record<string, unknown> {
  return {
    f6: { command: "block.next", title: say("shell.key.nextBlock") },
    "mod+=": { command: "text.size", args: { size: "bigger" }, title: say("shell.key.bigger") },
    "mod+plus": { command: "text.size", args: { size: "bigger" }, title: say("shell.key.bigger") },
    "mod+-": { command: "text.size", args: { size: "smaller" }, title: say("shell.key.smaller") },
    "mod+0": { command: "text.size", args: { size: "usual" }, title: say("shell.key.usual") },
  };
}

export interface SourceInputs {
  say: Say;
  modules: ReadonlyArray<{ id: string; keys?: unknown; words?: (key: string) => string | undefined }>;
  layoutName: string;
  layoutKeys?: unknown;
  keysJson: Record<string, unknown>;
  /** The module whose view holds the focus; its `mod:<id>` section applies. */
  focusedModule?: string | null;
}

const tableOf = (value: unknown) => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null);

/** Key sources from lowest to highest precedence. */
export function keySources(inputs: SourceInputs): KeySource[] {
  const sources: KeySource[] = [{ from: "app", table: builtInKeys(inputs.say) }];
  for (const module of inputs.modules) {
    sources.push({
      from: module.id,
      table: tableOf(module.keys),
      title: (key, title) => module.words?.(`keys.${key}.title`) ?? title,
    });
  }
  sources.push({ from: `layout:${inputs.layoutName}`, table: tableOf(inputs.layoutKeys) });
  sources.push({ from: "keys.json", table: tableOf(inputs.keysJson.global) });
  sources.push({ from: "keys.json", table: tableOf(inputs.keysJson[`layout:${inputs.layoutName}`]) });
  if (inputs.focusedModule) sources.push({ from: "keys.json", table: tableOf(inputs.keysJson[`mod:${inputs.focusedModule}`]) });
  return sources;
}

/** A binding value as an action, or null when it cannot be read or its app-command arguments do not fit. */
export function readBinding(value: unknown, say: Say): KeyAction | null {
  if (typeof value !== "string" && !bindingObject().safeParse(value).success) return null;
  const read = readCommandText(value);
  if ("problem" in read) return null;
  if (isAppCommand(read.command) && checkCommand(read.command, read.args, say) !== undefined) return null;
  const action: KeyAction = { command: read.command };
  if (read.args !== undefined) action.args = read.args;
  if (read.title !== undefined) action.title = read.title;
  return action;
}

type Reader = (value: unknown) => KeyAction | null;

/**
 * `readBinding` that reads each value once: the same tables are read again for titles and for each
 * module's own section, and a check costs a schema parse. Each read gives an action of its own.
 */
export function bindingReader(say: Say): Reader {
  // Texts by value, objects by identity: the reader lives for one table build.
  const read = new Map<unknown, KeyAction | null>();
  return (value) => {
    if (typeof value !== "string" && (typeof value !== "object" || value === null)) return readBinding(value, say);
    if (!read.has(value)) read.set(value, readBinding(value, say));
    const action = read.get(value)!;
    return action ? { ...action } : null;
  };
}

/** The bindings of the sources: later ones override, null unbinds, bad ones are skipped. */
export function bindingsOf(sources: readonly KeySource[], say: Say, read: Reader = bindingReader(say)): Binding[] {
  const list: Binding[] = [];
  for (const source of sources) {
    for (const [text, value] of Object.entries(source.table ?? {})) {
      const key = normalKey(text);
      if (key === null || isRecoveryKey(key)) continue;
      const at = list.findIndex((binding) => binding.key === key);
      if (value === null) {
        if (at >= 0) list.splice(at, 1);
        continue;
      }
      const action = read(value);
      if (!action) continue;
      if (source.title) {
        const title = source.title(text, action.title);
        if (title !== undefined) action.title = title;
      }
      if (at >= 0) list.splice(at, 1);
      list.push({ key, action, from: source.from });
    }
  }
  return list;
}

/** The identity of a command for hints: its name, plus the JSON of arguments that have entries. */
export function commandIdentity(command: string, args?: unknown): string {
  const hasEntries = typeof args === "object" && args !== null ? Object.keys(args).length > 0 : args !== undefined;
  return hasEntries ? `${command} ${JSON.stringify(args)}` : command;
}

export interface ListedKey {
  key: string;
  command: string;
  args?: unknown;
  from: string;
  description: string;
}

/** The keys settings views list: available bindings and the recovery chord, the app's own last. */
export function listedKeys(sources: readonly KeySource[], available: (action: KeyAction) => boolean, say: Say, read: Reader = bindingReader(say)): ListedKey[] {
  const bindings = bindingsOf(sources, say, read);
  bindings.push({ key: RECOVERY_KEY, action: { command: "app.recover", title: say("shell.key.recover") }, from: "app" });
  const kept = bindings.filter((binding) => available(binding.action));
  const ordered = [...kept.filter((binding) => binding.from !== "app"), ...kept.filter((binding) => binding.from === "app")];
  // The first title any source gives a command, in the sources' order.
  let titles: Map<string, string> | undefined;
  const anyTitle = (action: KeyAction) => {
    if (!titles) {
      titles = new Map();
      for (const source of sources) {
        for (const value of Object.values(source.table ?? {})) {
          const other = value === null ? null : read(value);
          if (!other?.title) continue;
          const identity = commandIdentity(other.command, other.args);
          if (!titles.has(identity)) titles.set(identity, other.title);
        }
      }
    }
    return titles.get(commandIdentity(action.command, action.args));
  };
  return ordered.map(({ key, action, from }) => {
    const entry: ListedKey = {
      key,
      command: action.command,
      from,
      description: action.title ?? anyTitle(action) ?? commandDescription(action.command) ?? action.command,
    };
    if (action.args !== undefined) entry.args = action.args;
    return entry;
  });
}

/** Command identity → label of the first key bound to it. */
export function keyHints(bindings: readonly Binding[], mac: boolean): Map<string, string> {
  const hints = new Map<string, string>();
  for (const binding of bindings) {
    const identity = commandIdentity(binding.action.command, binding.action.args);
    if (!hints.has(identity)) hints.set(identity, keyLabel(binding.key, mac));
  }
  return hints;
}
