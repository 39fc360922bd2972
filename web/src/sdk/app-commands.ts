import { COMMAND_ARGS, argumentProblems, type AppCommandName } from "./command-schemas";

type Say = (key: string, params?: Record<string, unknown>) => string;

/** The 22 app commands with their descriptions, as views and settings list them. */
export const APP_COMMANDS: ReadonlyArray<{ name: AppCommandName; description: string }> = [
  { name: "link.open", description: "Show a view or a layout in a target block, optionally setting shared values" },
  { name: "link.toggle", description: "Show a view or a layout in a target block, or go back if it is already showing" },
  { name: "module.action", description: "Run a module's action and report its outcome" },
  { name: "job.run", description: "Start a module's job now; its run shows like any other, and one already running is left alone" },
  { name: "block.toggle", description: "Show or hide a layout block, named by its id or by the view it shows" },
  { name: "block.show", description: "Show a layout block and focus it, named by its id or by the view it shows, optionally setting shared values" },
  {
    name: "block.fold",
    description:
      "Fold a resizable block to the narrow form its view draws, or unfold it, named by its id or by the view it shows; kept in the person's layout",
  },
  { name: "block.next", description: "Move focus to the next block" },
  { name: "block.focusTarget", description: "Move focus to the target block" },
  { name: "layout.switch", description: "Show another layout" },
  { name: "theme.switch", description: "Use another theme, and remember it in settings.json" },
  { name: "theme.followSystem", description: "Follow the system's light or dark, and remember it in settings.json" },
  { name: "theme.preview", description: "Show a theme on the window for a moment without remembering it; with no name, go back" },
  { name: "connector.add", description: "Ask the module that provides connectors to add one" },
  { name: "connector.show", description: "Ask the module that provides connectors to show one, by its name" },
  {
    name: "builder.show",
    description:
      "Show the view that provides the builder, optionally with a request typed in for the person to send; bundled shows the app's own in a dialog, past the person's changes; toggle hides it when it shows",
  },
  {
    name: "settings.open",
    description:
      "Open the view that provides settings, optionally at one of its sections; bundled opens the app's own in a dialog, past the person's changes; toggle goes back when it shows",
  },
  { name: "agent.connect", description: "Open the screen that connects or switches the agent" },
  { name: "shared.toggle", description: "Flip a shared boolean" },
  { name: "shared.set", description: "Set a shared value" },
  { name: "text.size", description: "Make the window's text bigger or smaller, or back to the usual size" },
  {
    name: "app.recover",
    description: "Set keys.json and the shown layout's own file aside and show the default layout, as the recovery key Ctrl+Alt+Shift+Esc does",
  },
];

export function isAppCommand(name: unknown): name is AppCommandName {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(COMMAND_ARGS, name);
}

export function commandDescription(name: string): string | undefined {
  return APP_COMMANDS.find((command) => command.name === name)?.description;
}

/** Nothing when the arguments fit the app command; else the sentence that says why not. */
export function checkCommand(command: string, args: unknown, say: Say): string | undefined {
  if (!isAppCommand(command)) return say("sdk.command.none", { command });
  const problems = argumentProblems(COMMAND_ARGS[command], args ?? {});
  if (problems.length === 0) return undefined;
  return say("sdk.command.wrongArguments", { command, details: problems.join("; ") });
}

export interface CommandEntry {
  command: string;
  args?: unknown;
  title?: string;
}

// Commands whose arguments are all optional get an empty object when named bare.
const ALL_OPTIONAL = new Set<string>(["theme.preview", "builder.show", "settings.open"]);

// The one text field that "command:value" fills.
const SINGLE_TEXT: Partial<Record<AppCommandName, string>> = {
  "layout.switch": "name",
  "theme.switch": "name",
  "theme.preview": "name",
  "connector.add": "name",
  "connector.show": "name",
  "builder.show": "draft",
  "settings.open": "section",
  "shared.toggle": "key",
  "shared.set": "key",
  "text.size": "size",
};

/** A binding's command text (`command` or `command:value`) as a command entry, or why it cannot be read. */
export function readCommandText(value: unknown): CommandEntry | { problem: string } {
  if (typeof value !== "string") return value as CommandEntry;
  const colon = value.indexOf(":");
  if (colon < 0) return ALL_OPTIONAL.has(value) ? { command: value, args: {} } : { command: value };
  const name = value.slice(0, colon);
  const rest = value.slice(colon + 1);
  if (!isAppCommand(name)) return { command: name, args: rest };
  const field = SINGLE_TEXT[name];
  if (field === undefined) return { problem: `${name} takes no single value after a colon.` };
  return { command: name, args: { [field]: rest } };
}
