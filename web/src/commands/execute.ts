import type { Link } from "../layout-format/format";
import { isAppCommand } from "../sdk/app-commands";
import type { ModuleCommands } from "../sdk/command-registry";

/** Nothing when done, a problem text, or a promise of either. */
export type CommandResult = void | string | Promise<void | string>;

/** The window's effects that the executor drives. */
export interface WindowCommands {
  openLink(link: Link, block: string | undefined, whereShown: boolean): string | void;
  toggleLink(link: Link, block: string | undefined): string | void;
  runAction(module: string, action: string, title: string): CommandResult;
  runJob(module: string, job: string, title: string): CommandResult;
  toggleBlock(target: BlockTarget): string | void;
  showBlock(target: BlockTarget): string | void;
  foldBlock(target: BlockTarget): CommandResult;
  focusNextBlock(): void;
  focusTarget(): void;
  switchLayout(name: string): string | void;
  switchTheme(name: string): CommandResult;
  followSystemTheme(): CommandResult;
  previewTheme(name: string | undefined): string | void;
  addConnector(name: string): string | void;
  showConnector(name: string): string | void;
  showBuilder(draft: string | undefined, toggle: boolean): string | void;
  openSettings(section: string | undefined, toggle: boolean): string | void;
  stepTextSize(size: string): void;
  showBundled(service: "builder" | "settings", props: Record<string, unknown> | undefined): CommandResult;
  connectAgent(): void;
  recover(): CommandResult;
  shared(key: string): unknown;
  setShared(key: string, value: unknown): void;
}

export interface BlockTarget {
  id?: string;
  module?: string;
  view?: string;
}

type Say = (key: string, params?: Record<string, unknown>) => string;
type Args = Record<string, unknown>;

function linkOf(args: Args): Link {
  if (typeof args.layout === "string") return { layout: args.layout };
  const link: Link = { module: String(args.module), view: String(args.view) };
  if (args.props !== undefined) link.props = args.props as Record<string, unknown>;
  return link;
}

const blockOf = (args: Args): BlockTarget =>
  typeof args.id === "string" ? { id: args.id } : { module: args.module as string, view: args.view as string };

function setAll(window: WindowCommands, shared: unknown) {
  if (typeof shared !== "object" || shared === null) return;
  for (const [key, value] of Object.entries(shared)) window.setShared(key, value);
}

/** Runs an app command or a registered module command. Arguments are not checked here. */
export function execute(command: string, rawArgs: unknown, window: WindowCommands, modules: ModuleCommands, say: Say): CommandResult {
  if (!isAppCommand(command)) {
    const outcome = modules.run(command, rawArgs);
    return outcome.ran ? (outcome.result as CommandResult) : say("shell.unknownCommand", { command });
  }
  const args = (typeof rawArgs === "object" && rawArgs !== null ? rawArgs : {}) as Args;
  const text = (name: string) => (typeof args[name] === "string" ? (args[name] as string) : undefined);
  switch (command) {
    case "link.open": {
      const problem = window.openLink(linkOf(args), text("block"), args.whereShown === true);
      if (problem) return problem;
      setAll(window, args.shared);
      return;
    }
    case "link.toggle":
      return window.toggleLink(linkOf(args), text("block"));
    case "module.action":
      return window.runAction(String(args.module), String(args.action), text("title") ?? String(args.action));
    case "job.run":
      return window.runJob(String(args.module), String(args.job), text("title") ?? String(args.job));
    case "block.toggle":
      return window.toggleBlock(blockOf(args));
    case "block.show": {
      const problem = window.showBlock(blockOf(args));
      if (problem) return problem;
      setAll(window, args.shared);
      return;
    }
    case "block.fold":
      return window.foldBlock(blockOf(args));
    case "block.next":
      return window.focusNextBlock();
    case "block.focusTarget":
      return window.focusTarget();
    case "layout.switch":
      return window.switchLayout(String(args.name));
    case "theme.switch":
      return window.switchTheme(String(args.name));
    case "theme.followSystem":
      return window.followSystemTheme();
    case "theme.preview":
      return window.previewTheme(text("name"));
    case "connector.add":
      return window.addConnector(String(args.name));
    case "connector.show":
      return window.showConnector(String(args.name));
    case "builder.show":
      if (args.bundled === true) return window.showBundled("builder", text("draft") !== undefined ? { draft: text("draft") } : undefined);
      return window.showBuilder(text("draft"), args.toggle === true);
    case "settings.open":
      if (args.bundled === true) return window.showBundled("settings", text("section") !== undefined ? { section: text("section") } : undefined);
      return window.openSettings(text("section"), args.toggle === true);
    case "agent.connect":
      return window.connectAgent();
    case "shared.toggle":
      return window.setShared(String(args.key), !window.shared(String(args.key)));
    case "shared.set":
      return window.setShared(String(args.key), args.value);
    case "text.size":
      return window.stepTextSize(String(args.size));
    case "app.recover":
      return window.recover();
  }
}
