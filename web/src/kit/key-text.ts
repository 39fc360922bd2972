export type Modifier = "mod" | "cmd" | "ctrl" | "alt" | "shift";

export const MODIFIERS: readonly Modifier[] = ["mod", "cmd", "ctrl", "alt", "shift"];
export const SYMBOLS = new Set(["\\", ",", ".", "/", ";", "'", "[", "]", "=", "-", "`"]);
const NAMED = new Set([
  ...Array.from({ length: 20 }, (_, index) => `f${index + 1}`),
  "escape", "enter", "tab", "space", "backspace", "delete", "home", "end", "pageup", "pagedown",
  "arrowup", "arrowdown", "arrowleft", "arrowright", "plus",
]);

export interface KeyText {
  key: string;
  modifiers: Modifier[];
}

/** A key text read: the key and its modifiers in normal order, or null when it is no key. */
export function readKey(text: string): KeyText | null {
  let clean = text.trim().toLowerCase();
  if (clean === "+") clean = "plus";
  else if (clean.endsWith("++")) clean = `${clean.slice(0, -1)}plus`;
  const parts = clean.split("+");
  const key = parts.pop() ?? "";
  if (!/^[a-z0-9]$/.test(key) && !NAMED.has(key) && !SYMBOLS.has(key)) return null;
  const held = new Set<Modifier>();
  for (const part of parts) {
    if (!(MODIFIERS as readonly string[]).includes(part)) return null;
    held.add(part as Modifier);
  }
  return { key, modifiers: MODIFIERS.filter((modifier) => held.has(modifier)) };
}

/** The normal form: modifiers in the order mod, cmd, ctrl, alt, shift, then the key. */
export function normalKey(text: string): string | null {
  const read = readKey(text);
  return read ? [...read.modifiers, read.key].join("+") : null;
}

/** The chord that always recovers; no key table may take it. */
export const RECOVERY_KEY = "ctrl+alt+shift+escape";
export const isRecoveryKey = (normal: string) => normal === RECOVERY_KEY || normal === "mod+alt+shift+escape";

const ARROWS: Record<string, string> = { arrowup: "↑", arrowdown: "↓", arrowleft: "←", arrowright: "→" };

function keyName(key: string): string {
  if (key === "plus") return "+";
  if (key === "escape") return "Esc";
  if (key === "pageup") return "Page Up";
  if (key === "pagedown") return "Page Down";
  if (ARROWS[key]) return ARROWS[key];
  if (key.length === 1) return key.toUpperCase();
  return key[0].toUpperCase() + key.slice(1);
}

/** How a key shows on buttons: macOS symbols, elsewhere words joined by "+". */
export function keyLabel(text: string, mac: boolean): string {
  const read = readKey(text);
  if (!read) return text;
  const has = (modifier: Modifier) => read.modifiers.includes(modifier);
  if (mac) {
    const symbols = [has("ctrl") ? "⌃" : "", has("alt") ? "⌥" : "", has("shift") ? "⇧" : "", has("mod") || has("cmd") ? "⌘" : ""];
    return symbols.join("") + keyName(read.key);
  }
  const words = [has("mod") || has("ctrl") ? "Ctrl" : "", has("alt") ? "Alt" : "", has("shift") ? "Shift" : "", has("cmd") ? "Meta" : ""];
  return [...words.filter(Boolean), keyName(read.key)].join("+");
}

export const IS_MAC = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);
