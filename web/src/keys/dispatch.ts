import type { CommandResult } from "../commands";
import { matchKey } from "./match";
import type { Binding, KeyAction } from "./tables";

/** What key dispatch asks of the window at each press. */
export interface DispatchContext {
  mac: boolean;
  bindings(focusedModule: string | null): Binding[];
  available(action: KeyAction): boolean;
  /** The module a command belongs to (a module command's owner), or null for app commands. */
  moduleOf(command: string): string | null;
  execute(command: string, args: unknown): CommandResult;
  toast(text: string): void;
}

const OPEN_OVERLAYS = "dialog[open], .ui-popup:not([data-leaving]), .ui-popover:not([data-leaving]), :popover-open";

/** The focused element, following the active element into frames. */
export function focusedElement(event: KeyboardEvent, doc: Document): Element | null {
  let active: Element | null = doc.activeElement;
  while (active instanceof HTMLIFrameElement) {
    const inner = active.contentDocument?.activeElement;
    if (!inner) break;
    active = inner;
  }
  const target = event.target instanceof Element ? event.target : null;
  return target && target !== doc.body && target !== doc.documentElement ? target : active;
}

function isTextField(element: Element | null): boolean {
  if (!element) return false;
  if ((element as HTMLElement).isContentEditable || element.tagName === "TEXTAREA") return true;
  if (element.tagName !== "INPUT") return false;
  const type = (element as HTMLInputElement).type;
  return type !== "checkbox" && type !== "radio" && type !== "button" && type !== "submit" && type !== "reset";
}

/** A press the text field keeps: plain typing, and the edit shortcuts. */
export function fieldKeeps(event: KeyboardEvent, mac: boolean): boolean {
  const command = mac ? event.metaKey : event.ctrlKey;
  if (!command && !event.altKey) return !/^F\d+$/.test(event.key) && event.key !== "Escape";
  return command && !event.altKey && ["a", "c", "v", "x", "z"].includes(event.key.toLowerCase());
}

/** While overlays are open, only text size and the commands of the one module that owns them all. */
function overlayAllows(doc: Document, action: KeyAction, moduleOf: (command: string) => string | null): boolean {
  const open = [...doc.querySelectorAll(OPEN_OVERLAYS)];
  if (open.length === 0 || action.command === "text.size") return true;
  const owners = new Set(open.map((element) => element.closest("[data-module]")?.getAttribute("data-module") ?? element.getAttribute("data-module") ?? ""));
  const module = moduleOf(action.command);
  return owners.size === 1 && module !== null && owners.has(module);
}

// A modifier pressed on its own is the start of a chord, never a binding: its press builds none.
const MODIFIERS = new Set(["Control", "Shift", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper", "CapsLock", "Fn"]);

/** The window's one key listener (capture phase): matches the press and runs its command. */
export function installKeyDispatch(win: Window, context: () => DispatchContext | null): () => void {
  const listener = (event: KeyboardEvent) => {
    if (MODIFIERS.has(event.key)) return;
    const now = context();
    if (!now || event.defaultPrevented) return;
    const doc = win.document;
    const focused = focusedElement(event, doc);
    // What a text field keeps is never a command: typing builds no bindings.
    if (isTextField(focused) && fieldKeeps(event, now.mac)) return;
    const module = focused?.closest("[data-module]")?.getAttribute("data-module") ?? null;
    const binding = matchKey(event, now.bindings(module), now.mac);
    if (!binding) return;
    if (!now.available(binding.action)) return;
    if (!overlayAllows(doc, binding.action, now.moduleOf)) return;
    if (event.repeat && binding.action.command !== "text.size") {
      event.preventDefault();
      return;
    }
    const result = now.execute(binding.action.command, binding.action.args);
    if (typeof result === "string") return;
    event.preventDefault();
    event.stopPropagation();
    if (result instanceof Promise) {
      result.then((text) => {
        if (typeof text === "string") now.toast(text);
      });
    }
  };
  win.addEventListener("keydown", listener, true);
  return () => win.removeEventListener("keydown", listener, true);
}
